// The selection rules: which copies get ticked for the next file action. Every tick goes through
// TFileItem::SetSelected; a rule that ticks stops at the first item that did not take the state
// it asked for (the user refused to tick a master file), keeping what it changed until then. Every
// rule that picks copies leaves one copy of each group unticked (TOneCopyStaysUnticked); the
// direct ticks (select all, the given rows, the master files) are the user's own and stay as asked.
#include "engine/results/kvnSelectionRules.h"

#include "core/kvnDialog.h"
#include "core/kvnPaths.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanSources.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <QHash>
#include <QSet>

namespace {

// The empty-folder mode lists folders, not copies of one content.
constexpr quint8 kEmptyFoldersMode = 14;

// Ordinal comparison with only the letters a to z folded.
int compareAsciiNoCase(const QString& a, const QString& b)
{
    // The common length is compared first; when it is equal the shorter string goes first, so "ab"
    // comes before "abc".
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Folding goes up to the capitals, and that places the characters between the two letter
        // ranges: "_" (95) sorts after "b", which is compared as "B" (66). Folding down would
        // reverse the two.
        ushort x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'a' && x <= 'z')
            x -= 32;
        if (y >= 'a' && y <= 'z')
            y -= 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Needs only operator<, so dates, sizes and bit rates share it; two values neither of which is
// less count as equal.
template <typename T> int compareValues(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Cuts at the last dot only: "a.tar.gz" gives "a.tar". A name that starts with its only dot, such
// as ".jpg", has an empty stem.
QString ruleStemOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// The dot belongs to the result, as the list in isLosslessSong expects. A name without a dot gives
// an empty string, so all such names share one extension.
QString ruleExtensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// The item lies in the folder: its folder is the folder itself, or with sub-folders any folder
// below it by whole components. Case-sensitive, as Linux names are.
bool inFolder(const TFileItem* item, const QString& folder, bool withSubfolders)
{
    const QString wanted = kvn::fs::normalizeSeparators(folder);
    return item->Path() == wanted || (withSubfolders && IsFolderOrBelow(item->Path(), wanted));
}

// Ticks or unticks; false when the item did not take the state (the stop rule).
bool request(PFileItem item, bool ticked)
{
    // SetSelected reports nothing here, so the flag is read back to learn whether the state was
    // taken. Rules that loop over items must end on false, or a refusal would be followed by more
    // ticks.
    TFileItem::SetSelected(item, ticked);
    return item->fSelected == ticked;
}

// The pointer is borrowed from the item's extra data, which keeps the ownership. Null when the
// item has no extra data or no picture in it.
TItemBase* pictureItemOf(const TFileItem* item)
{
    const TFileItemExtra* extra = item->ExtraIfAny();
    return extra ? extra->PhotoScannerItem.get() : nullptr;
}

// The picture-library item of the item, when the mode's scanner still lists it.
TItemBase* listedPictureItem(const TScanEngine& engine, const TFileItem* item)
{
    TScannerPictureBase* scanner = engine.PhotoScanner();
    TItemBase* picture = pictureItemOf(item);
    if (!scanner || !picture)
        return nullptr;
    // The match is by address, not by content. The search is linear and runs once for each item a
    // rule asks about, so its cost grows with items times listed pictures.
    for (const auto& listed : scanner->FItems()) {
        if (listed.get() == picture)
            return picture;
    }
    return nullptr;
}

// The closing backslash makes a prefix test respect whole components: "A\1\" is no prefix of
// "A\10\", while "A\1" would be one of "A\10".
QString withBackslash(const QString& id)
{
    return id.endsWith(QLatin1Char('\\')) ? id : id + QLatin1Char('\\');
}

bool albumMatches(const TItemBase* picture, const QString& album, bool withSubAlbums)
{
    const auto folder = picture->FFolder();
    if (!folder)
        return false;
    const QString id = withBackslash(folder->FId());
    const QString wanted = withBackslash(album);
    // An id starts with itself, so the album matches along with its sub-albums. A picture without
    // a folder has already been answered with false.
    return withSubAlbums ? id.startsWith(wanted, Qt::CaseInsensitive) : id == wanted;
}

// Songs stored without loss, by their extension. An .m4a or .mka may hold either kind; those
// count by their bit rate.
bool isLosslessSong(const QString& name)
{
    static const QStringList lossless = {QStringLiteral(".flac"), QStringLiteral(".wav"),  QStringLiteral(".ape"),
                                         QStringLiteral(".wv"),   QStringLiteral(".aiff"), QStringLiteral(".aif"),
                                         QStringLiteral(".tta"),  QStringLiteral(".dsf"),  QStringLiteral(".dff")};
    const QString ext = ruleExtensionOf(name);
    return std::any_of(lossless.begin(), lossless.end(),
                       [&](const QString& e) { return ext.compare(e, Qt::CaseInsensitive) == 0; });
}

// The bit rate of the song's tags in kbit/s; -1 when it has none or it is not a number.
int songBitRate(const TFileItem* item)
{
    const TMusicTagsInfo* tags = item->MusicTags();
    if (!tags)
        return -1;
    bool ok = false;
    // remove() edits in place, so it works on a copy and the stored tag keeps its text. "320 kbps"
    // becomes 320; a text such as "VBR" fails the conversion and gives -1.
    const int rate = QString(tags->BitRate).remove(QStringLiteral(" kbps")).trimmed().toInt(&ok);
    return ok ? rate : -1;
}

} // namespace

// Notes which live items are ticked now, so it has to be made before the rule sorts or changes
// anything. It holds item addresses, not row numbers, so a sort of the list in between does no
// harm.
TOneCopyStaysUnticked::TOneCopyStaysUnticked(TScanEngine& engine)
    : fEngine(engine), fActive(engine.CompareMode() != kEmptyFoldersMode)
{
    if (!fActive)
        return;
    for (const TFileItem* item : engine.Files()) {
        if (item->fSelected && !item->fProcessed)
            fTickedBefore.insert(item);
    }
}

// Runs on every way out of a rule, early returns after a refused tick included, so a rule that
// stopped halfway is put right as well. Groups are gathered from the flags as they stand now, not
// from what the rule meant to do.
TOneCopyStaysUnticked::~TOneCopyStaysUnticked()
{
    if (!fActive)
        return;
    struct TGroup
    {
        // The copy to untick should the group turn out to have every live copy ticked.
        PFileItem untick = nullptr;
        bool keepsOne = false;
    };
    QHash<quint32, TGroup> groups;
    for (PFileItem item : fEngine.Files()) {
        if (item->fProcessed)
            continue;
        TGroup& group = groups[item->DupGroup];
        // The candidate is replaced at most once, by the first copy ticked before the rule. With B
        // and C ticked by the rule and A earlier, in the order B, A, C, the candidate goes from B
        // to A and stays there.
        if (!item->fSelected)
            group.keepsOne = true;
        else if (!group.untick || (!fTickedBefore.contains(group.untick) && fTickedBefore.contains(item)))
            group.untick = item;
    }
    // A second pass is needed because an unticked copy may come last in the list; only now is
    // keepsOne final for each group.
    for (const TGroup& group : std::as_const(groups)) {
        if (!group.keepsOne && group.untick)
            TFileItem::SetSelected(group.untick, false);
    }
}

// The mode decides which fields count, then the select method decides their direction. The item
// that sorts first in its group is the one AutoSelect leaves unticked, so a negative result means
// "rather keep Left".
int TAutoSelectComp::Compare(const TFileItem* Left, const TFileItem* Right) const
{
    // This has to come before everything else: AutoSelect detects a new group by a change of
    // number between neighbours and needs each group in one run.
    if (Left->DupGroup != Right->DupGroup)
        return Left->DupGroup < Right->DupGroup ? -1 : 1;
    // Methods other than newest and oldest answer 0 here, which leaves the items in the order the
    // list had before the stable sort.
    auto byDate = [&](auto l, auto r) {
        const int c = compareValues(l, r);
        if (fSelectMethod == smSelectAllLeaveNewest)
            return -c;
        return fSelectMethod == smSelectAllLeaveOldest ? c : 0;
    };
    if (fMode == 4 || fMode == 12) {
        const TEmailInfo* l = Left->Emails();
        const TEmailInfo* r = Right->Emails();
        return byDate(l ? l->ReceivedDate : QDateTime(), r ? r->ReceivedDate : QDateTime());
    }
    if (fMode == 5 || fMode == 13)
        return byDate(Left->Modified, Right->Modified);
    if (fMode == 14) {
        // Folders of the same date are ordered by path whatever the method, so the result does not
        // hang on the earlier order of the list.
        if (Left->Modified == Right->Modified)
            return compareAsciiNoCase(Left->Path(), Right->Path());
        return byDate(Left->Modified, Right->Modified);
    }
    // Compared ahead of the select method: an item with MediaInfo 1 is kept before one with 0,
    // even if the latter is older, newer or the better song.
    if (Left->MediaInfo != Right->MediaInfo)
        return Left->MediaInfo > Right->MediaInfo ? -1 : 1;
    if (fSelectMethod == smSelectAllLeaveBestSong) {
        // Only songs of equal quality go on to the name comparison.
        if (const int c = CompareSongQuality(Left, Right))
            return c;
        return CompareOriginalName(Left, Right);
    }
    if (fSelectMethod == smSelectAllLeaveOriginalName)
        return CompareOriginalName(Left, Right);
    if (Left->Modified == Right->Modified)
        return compareAsciiNoCase(Left->Path() + Left->Name, Right->Path() + Right->Name);
    // Every method not handled above sorts oldest first; only smSelectAllLeaveNewest turns the
    // order round.
    const int older = compareValues(Left->Modified, Right->Modified);
    return fSelectMethod == smSelectAllLeaveNewest ? -older : older;
}

// The kind of file outranks the bit rate: a .flac without tags goes before an .mp3 of 320 kbps.
// Within one kind the higher rate goes first, and a song without a readable rate (-1) goes last.
int TAutoSelectComp::CompareSongQuality(const TFileItem* Left, const TFileItem* Right)
{
    const bool l = isLosslessSong(Left->Name), r = isLosslessSong(Right->Name);
    if (l != r)
        return l ? -1 : 1;
    // The sign is turned because the higher rate must come first: 320 against 128 compares as 1
    // and is returned as -1.
    return -compareValues(songBitRate(Left), songBitRate(Right));
}

// Looks at the stems without extensions, in three steps: equal stems go by date, a stem contained
// in the other goes first, and unrelated stems go by date again. Equal dates are settled by path,
// so different files do not tie.
int TAutoSelectComp::CompareOriginalName(const TFileItem* Left, const TFileItem* Right) const
{
    const QString l = ruleStemOf(Left->Name);
    const QString r = ruleStemOf(Right->Name);
    // "photo.jpg" and "Photo.png" end up here. This must precede the containment tests, since
    // equal stems contain each other and would answer 1 in both directions.
    if (compareAsciiNoCase(l, r) == 0) {
        if (Left->Modified == Right->Modified)
            return compareAsciiNoCase(Left->Path(), Right->Path());
        return compareValues(Left->Modified, Right->Modified);
    }
    // The name that holds the other one ("photo (2)" holds "photo") is the copy.
    if (l.contains(r, Qt::CaseInsensitive))
        return 1;
    // An empty stem is contained in every other, so ".jpg" goes before "photo.jpg".
    if (r.contains(l, Qt::CaseInsensitive))
        return -1;
    if (Left->Modified == Right->Modified)
        return compareAsciiNoCase(Left->Path() + Left->Name, Right->Path() + Right->Name);
    return compareValues(Left->Modified, Right->Modified);
}

// Sorts the list so that the copy to keep leads its group, then walks it once, unticking each
// leader and ticking the rest. The list itself is reordered, so row numbers taken before the call
// no longer name the same items.
void TScanEngine::AutoSelect(TSelectMethod ASelectMethod)
{
    if (fFiles.IsEmpty())
        return;
    const TOneCopyStaysUnticked guard(*this);
    {
        const TAutoSelectComp comparer(fFiles, ASelectMethod, fCompareMode);
        fFiles.StableSort([&](PFileItem a, PFileItem b) { return comparer.Compare(a, b) < 0; });
    }
    // The kept item of the first group is its first live one: a copy deleted already keeps
    // nothing, and keeping it would tick every live copy of that group.
    qsizetype first = 0;
    while (first < fFiles.Count() && fFiles[first]->fProcessed)
        ++first;
    if (first == fFiles.Count())
        return;
    quint32 group = fFiles[first]->DupGroup;
    // The first group's kept copy may have been ticked before (a loaded list): it is unticked as
    // every later group's kept copy is.
    if (ASelectMethod != smSelectAll)
        TFileItem::SetSelected(fFiles[first], false);
    for (qsizetype i = ASelectMethod == smSelectAll ? first : first + 1; i < fFiles.Count(); ++i) {
        PFileItem item = fFiles[i];
        if (item->fProcessed)
            continue;
        // Traced with live items of groups 1, 1, 1, 2, 2 and a method that leaves one: the first
        // is unticked, two are ticked, the change to group 2 unticks its first, and the last is
        // ticked.
        if (item->DupGroup == group) {
            if (!request(item, true))
                return;
        } else {
            // Processed items were skipped above, so the leader of a new group is a live copy.
            // Without setting the new number here, the next item of this group would be taken for
            // another leader.
            group = item->DupGroup;
            TFileItem::SetSelected(item, false);
        }
    }
}

// In master mode this sets both states: master items are unticked, all others ticked. Outside it
// every live item is ticked, whole groups included, as no guard is made here.
void TScanEngine::SelectAll()
{
    const bool masterMode = Settings.IsMasterMode();
    for (PFileItem item : fFiles) {
        if (!item->fProcessed && !request(item, masterMode ? !item->Master : true))
            return;
    }
}

void TScanEngine::SelectItems(const QVector<qsizetype>& items)
{
    const bool masterMode = Settings.IsMasterMode();
    for (qsizetype index : items) {
        // Row numbers that no longer fit the list and processed items are passed over; they do not
        // end the loop as a refused tick does.
        if (!fFiles.ValidIndex(index) || fFiles[index]->fProcessed)
            continue;
        if (!request(fFiles[index], masterMode ? !fFiles[index]->Master : true))
            return;
    }
}

namespace {

// Asks first, then ticks exactly the master items with the master warning off for the while.
template <typename ForEach> void selectMasterItems(ForEach forEach)
{
    if (TDialog::Message(QStringLiteral("Are you sure you want to select master files?"), mtConfirmation,
                         {mbYes, mbNo}) != mrYes)
        return;
    // The former value is put back afterwards, not simply true, so a warning that was off already
    // stays off.
    const bool warning = MasterSelectWarning;
    MasterSelectWarning = false;
    // Processed items answer true, so they are left alone without ending the loop. Items that are
    // not masters are unticked by the same call.
    forEach([](PFileItem item) { return item->fProcessed || request(item, item->Master); });
    MasterSelectWarning = warning;
}

} // namespace

void TScanEngine::SelectMaster()
{
    selectMasterItems([&](auto tick) {
        for (PFileItem item : fFiles) {
            if (!tick(item))
                return;
        }
    });
}

void TScanEngine::SelectMaster(const QVector<qsizetype>& items)
{
    // Checked before the question, so that no dialog appears when there are no rows to act on.
    if (items.isEmpty())
        return;
    selectMasterItems([&](auto tick) {
        for (qsizetype index : items) {
            if (fFiles.ValidIndex(index) && !tick(fFiles[index]))
                return;
        }
    });
}

// Takes in processed items too and goes on to the end whatever a single item does, unlike the
// rules that tick.
void TScanEngine::UnSelectAll()
{
    for (PFileItem item : fFiles)
        TFileItem::SetSelected(item, false);
}

void TScanEngine::UnSelectItems(const QVector<qsizetype>& items)
{
    for (qsizetype index : items) {
        if (fFiles.ValidIndex(index))
            TFileItem::SetSelected(fFiles[index], false);
    }
}

// A group with nothing ticked would become fully ticked; the guard then unticks its first live
// copy. In a group of two with only A ticked, A and B simply change places.
void TScanEngine::ReverseSelection()
{
    const TOneCopyStaysUnticked guard(*this);
    for (PFileItem item : fFiles) {
        if (!item->fProcessed && !request(item, !item->fSelected))
            return;
    }
}

void TScanEngine::SelectAllButFolder(int ItemIndex, bool Recursive)
{
    if (!ItemValid(ItemIndex))
        return;
    const PFileItem item = fFiles[ItemIndex];
    // In mode 6 the place of an item is its album id, not its path. An item whose picture is no
    // longer listed, or has no album, changes nothing.
    if (fCompareMode != 6) {
        SelectAllButFolder(item->Path(), Recursive);
        return;
    }
    if (TItemBase* picture = listedPictureItem(*this, item); picture && picture->FFolder())
        SelectAllButFolder(picture->FFolder()->FId(), Recursive);
}

void TScanEngine::SelectAllButFolder(const QString& AFolder, bool Recursive)
{
    const TOneCopyStaysUnticked guard(*this);
    for (PFileItem item : fFiles) {
        if (fCompareMode != 6) {
            if (inFolder(item, AFolder, Recursive))
                TFileItem::SetSelected(item, false);
            continue;
        }
        const TItemBase* picture = listedPictureItem(*this, item);
        if (picture && albumMatches(picture, AFolder, Recursive) && !request(item, true))
            return;
    }
}

// Works in two passes, because whether a group holds the chosen type is known only after the whole
// list was seen. With a.jpg and a.png in group 1, b.png and c.png in group 2 and .jpg chosen, only
// a.png is ticked; group 2 ends unticked.
void TScanEngine::SelectAllButFileType(int ItemIndex)
{
    const TOneCopyStaysUnticked guard(*this);
    if (!ItemValid(ItemIndex))
        return;
    const QString extension = ruleExtensionOf(fFiles[ItemIndex]->Name);
    QSet<quint32> groups;
    for (PFileItem item : fFiles) {
        TFileItem::SetSelected(item, false);
        if (ruleExtensionOf(item->Name) == extension)
            groups.insert(item->DupGroup);
    }
    for (PFileItem item : fFiles) {
        if (groups.contains(item->DupGroup) && ruleExtensionOf(item->Name) != extension && !request(item, true))
            return;
    }
}

// Items of other groups keep their ticks. The chosen copy is unticked even if it was ticked
// before, which gives the group its remaining copy without help from the guard.
void TScanEngine::SelectAllInGroupButThisOne(int ItemIndex)
{
    const TOneCopyStaysUnticked guard(*this);
    if (!ItemValid(ItemIndex))
        return;
    const PFileItem chosen = fFiles[ItemIndex];
    for (PFileItem item : fFiles) {
        if (item->fProcessed || item->DupGroup != chosen->DupGroup)
            continue;
        if (item == chosen)
            TFileItem::SetSelected(item, false);
        else if (!request(item, true))
            return;
    }
}

// Adds to the ticks already there and never removes one itself. If all three copies of a group lie
// in the folder, all three get ticked and the guard takes one back.
void TScanEngine::SelectDuplicatesInSameFolder(const QString& AFolder, bool ASelectInSubFolders)
{
    const TOneCopyStaysUnticked guard(*this);
    for (PFileItem item : fFiles) {
        if (!item->fSelected && !item->fProcessed && inFolder(item, AFolder, ASelectInSubFolders) &&
            !request(item, true))
            return;
    }
}

void SelectDuplicatesOnSameDevice(TScanEngine& engine, int ItemIndex)
{
    const TOneCopyStaysUnticked guard(engine);
    if (!engine.ItemValid(ItemIndex))
        return;
    // One stat per folder: a result list holds many items per folder.
    QHash<QString, std::optional<quint64>> deviceOf;
    auto device = [&](const TFileItem* item) {
        const QString folder = item->Path();
        auto it = deviceOf.constFind(folder);
        if (it == deviceOf.constEnd()) {
            // Links are followed, so a folder reached through a symbolic link counts by the file
            // system it leads to.
            auto st = kvn::fs::statPath(folder, kvn::fs::Follow::Yes);
            // A failed stat is remembered as an empty value, so the folder is not asked again for
            // each of its items.
            it = deviceOf.insert(folder, st ? std::optional<quint64>(st->device) : std::nullopt);
        }
        return *it;
    };
    const std::optional<quint64> wanted = device(engine.Files()[ItemIndex]);
    // Without the device of the chosen folder there is nothing to compare with. The check also
    // keeps two unknown folders from matching, as two empty optionals are equal.
    if (!wanted)
        return;
    for (PFileItem item : engine.Files()) {
        // The cheap flag tests come first, so no folder is looked up merely for items that are
        // ticked or processed.
        if (!item->fSelected && !item->fProcessed && device(item) == wanted && !request(item, true))
            return;
    }
}

void TScanEngine::SelectDuplicatesInSameAlbum(const QString& AlbumID, bool SelectInSubAlbums)
{
    const TOneCopyStaysUnticked guard(*this);
    if (fCompareMode != 6)
        return;
    // Like the folder rule it only adds ticks. The flags are tested before the picture lookup,
    // which searches the scanner's whole list.
    for (PFileItem item : fFiles) {
        if (item->fSelected || item->fProcessed)
            continue;
        const TItemBase* picture = listedPictureItem(*this, item);
        if (picture && albumMatches(picture, AlbumID, SelectInSubAlbums) && !request(item, true))
            return;
    }
}

// The first pass unticks everything and finds the top rate of each group, the second ticks. Rates
// of 128, 320 and 320 tick both 320s, or with invert the 128. Groups whose known rates are all
// equal get no ticks. An unreadable rate ends the first pass with an error, before anything is
// ticked.
kvn::Status TScanEngine::SelectHighestBitRateInGroup(bool invert)
{
    const TOneCopyStaysUnticked guard(*this);
    // -1: no tags; such items are never ticked.
    std::vector<int> rates(size_t(fFiles.Count()), -1);
    QHash<quint32, int> highest;
    QSet<quint32> mixed;
    for (qsizetype i = 0; i < fFiles.Count(); ++i) {
        PFileItem item = fFiles[i];
        TFileItem::SetSelected(item, false);
        const TMusicTagsInfo* tags = item->MusicTags();
        if (!tags)
            continue;
        // A blank rate counts as 0 and takes part, unlike the -1 of an item without tags: beside a
        // song of 128 it makes the group mixed and is ticked with invert.
        int rate = 0;
        if (!tags->BitRate.trimmed().isEmpty()) {
            bool ok = false;
            rate = QString(tags->BitRate).remove(QStringLiteral(" kbps")).toInt(&ok);
            if (!ok)
                return kvn::Error{EINVAL,
                                  QStringLiteral("'%1' is not a valid integer value").arg(tags->BitRate)};
        }
        rates[size_t(i)] = rate;
        const auto seen = highest.constFind(item->DupGroup);
        if (seen == highest.constEnd()) {
            highest.insert(item->DupGroup, rate);
            continue;
        }
        // Comparing with the top rate so far is enough to find any difference: until the first
        // differing item, that top is the rate all earlier ones share.
        if (rate != *seen)
            mixed.insert(item->DupGroup);
        if (rate > *seen)
            highest[item->DupGroup] = rate;
    }
    for (qsizetype i = 0; i < fFiles.Count(); ++i) {
        PFileItem item = fFiles[i];
        const int rate = rates[size_t(i)];
        if (rate < 0 || !mixed.contains(item->DupGroup))
            continue;
        const int top = highest.value(item->DupGroup);
        const bool wanted = invert ? rate < top : rate == top;
        // A refused tick ends the rule but is no error; the caller gets the same success as after
        // a full run.
        if (wanted && !request(item, true))
            return {};
    }
    return {};
}

// The same two passes as for the bit rate, by size. Sizes 10, 10 and 7 tick both 10s; a group of
// one size only is left unticked, as no copy is larger than another.
void TScanEngine::SelectLargestSizeInGroup()
{
    const TOneCopyStaysUnticked guard(*this);
    QHash<quint32, qint64> largest;
    QSet<quint32> mixed;
    for (PFileItem item : fFiles) {
        TFileItem::SetSelected(item, false);
        const auto seen = largest.constFind(item->DupGroup);
        if (seen == largest.constEnd()) {
            largest.insert(item->DupGroup, item->Size);
            continue;
        }
        if (item->Size != *seen)
            mixed.insert(item->DupGroup);
        if (item->Size > *seen)
            largest[item->DupGroup] = item->Size;
    }
    for (PFileItem item : fFiles) {
        if (mixed.contains(item->DupGroup) && item->Size == largest.value(item->DupGroup) &&
            !request(item, true))
            return;
    }
}

// Ticks the copies outside the given media in groups that have a copy inside it, and unticks all
// other items. All bits asked for must be set: with media 3, an item with MediaInfo 1 counts as
// outside.
void TScanEngine::SelectMediaDuplicates(quint8 media)
{
    const TOneCopyStaysUnticked guard(*this);
    QSet<quint32> groups;
    for (PFileItem item : fFiles) {
        if ((item->MediaInfo & media) == media)
            groups.insert(item->DupGroup);
    }
    for (PFileItem item : fFiles) {
        const bool outside = (item->MediaInfo & media) != media;
        if (!request(item, outside && groups.contains(item->DupGroup)))
            return;
    }
}

// Keeps one live copy per pair of folder and group and ticks the other live ones. With two copies
// of a group in /a/ and one in /b/, only one of the two in /a/ is ticked.
void TScanEngine::LeaveNewestOldestInEachFolder(bool aIsNewest)
{
    const TOneCopyStaysUnticked guard(*this);
    const bool mailDates =
        fCompareMode == 4 || fCompareMode == 5 || fCompareMode == 12 || fCompareMode == 13;
    const bool pictureDates = fCompareMode == 6 || fCompareMode == 8;
    auto folderOf = [&](const TFileItem* item) {
        if (fCompareMode == 6) {
            if (const auto* picture = dynamic_cast<const TItemPictureBase*>(pictureItemOf(item))) {
                // The slash stays at the end; a path without any slash gives an empty folder,
                // since -1 + 1 leaves nothing to take.
                const QString file = picture->FFilePath();
                return file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
            }
        }
        return item->Path();
    };
    // Milliseconds: values closer than that count as equal and the earlier survivor stays.
    auto dateOf = [&](const TFileItem* item) -> qint64 {
        // An item without mail data gets 0, the start of 1970, and so ranks as older than any
        // later date. Pictures below are treated alike.
        if (mailDates)
            return item->Emails() ? item->Emails()->ReceivedDate.toMSecsSinceEpoch() : 0;
        if (pictureDates) {
            const TItemBase* picture = pictureItemOf(item);
            return picture ? picture->FDate().toMSecsSinceEpoch() : 0;
        }
        // The division brings this value to the same millisecond scale as the other two branches.
        return item->Modified / 1'000'000;
    };
    QHash<QString, PFileItem> survivors;
    for (PFileItem item : fFiles) {
        if (item->fProcessed)
            continue;
        // The separator keeps folder and number apart: without it, folder "/a/1" with group 2 and
        // folder "/a/" with group 12 would both give "/a/12".
        const QString key = folderOf(item) + QStringLiteral("**_") + QString::number(item->DupGroup);
        auto it = survivors.find(key);
        if (it == survivors.end())
            survivors.insert(key, item);
        else if (aIsNewest ? dateOf(item) > dateOf(*it) : dateOf(item) < dateOf(*it))
            *it = item;
    }
    QSet<PFileItem> kept(survivors.cbegin(), survivors.cend());
    // Sets both states, so a survivor that was ticked earlier is unticked here.
    for (PFileItem item : fFiles) {
        if (!item->fProcessed && !request(item, !kept.contains(item)))
            return;
    }
}

// Ticks the live items whose picture carries the same tag as that of aItem and returns their rows,
// aItem's own among them if it is live and in the list. The result is empty for no item or one
// without a picture of the expected type. The rows hold only until the list is sorted or changed.
QVector<int> TScanEngine::SelectDependentIPhotoItems(PFileItem aItem)
{
    QVector<int> result;
    const auto* own = aItem ? dynamic_cast<const TItemPictureBase*>(pictureItemOf(aItem)) : nullptr;
    if (!own)
        return result;
    for (qsizetype i = 0; i < fFiles.Count(); ++i) {
        PFileItem item = fFiles[i];
        // A dynamic_cast of a null pointer gives null, so items without a picture are passed over
        // by the test below.
        const auto* picture = dynamic_cast<const TItemPictureBase*>(pictureItemOf(item));
        if (item->fProcessed || !picture || picture->Tag() != own->Tag())
            continue;
        TFileItem::SetSelected(item, true);
        result.append(int(i));
    }
    return result;
}
