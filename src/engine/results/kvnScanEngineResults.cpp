// Result-list maintenance: clearing resolved items, removal, category hiding, counting.
#include "core/kvnUtils.h"
#include "engine/results/kvnSelectionRules.h"
#include "engine/results/kvnSpaceFreed.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnScanSources.h"
#include "engine/plugins/kvnScannerPlugin.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr quint8 kModeMail = 4;
constexpr quint8 kModeContacts = 5;
constexpr quint8 kModeOutlookMail = 12;
constexpr quint8 kModeOutlookContacts = 13;

bool isMailOrContactMode(quint8 mode)
{
    return mode == kModeMail || mode == kModeContacts || mode == kModeOutlookMail || mode == kModeOutlookContacts;
}

// Counts, over a set of indexes, how many are below a given index (a Fenwick tree): the shift of a
// scanner index after the removal of the items below it.
class TIndexShift
{
public:
    // Positions in the tree start at 1, hence the extra slot. A negative size counts as 0, and an
    // index at or past the size is not recorded.
    explicit TIndexShift(int size) : m_tree(size_t(std::max(size, 0)) + 1, 0) {}
    void Add(int index)
    {
        // The expression i & (~i + 1) is the lowest set bit of i, so each step goes to the next
        // slot whose range covers the index. With size 10, Add(4) raises slots 5, 6 and 8.
        for (size_t i = size_t(index) + 1; i < m_tree.size(); i += i & (~i + 1))
            ++m_tree[i];
    }
    // How many added indexes are below `index`.
    int Below(int index) const
    {
        int count = 0;
        // Taking off the lowest set bit walks the ranges that together cover the indexes 0 to
        // index - 1. After Add(4), Below(5) reads slots 5 and 4 and gives 1, while Below(4) reads
        // slot 4 alone and gives 0: the index itself is not counted.
        for (size_t i = std::min(size_t(std::max(index, 0)), m_tree.size() - 1); i > 0; i -= i & (~i + 1))
            count += m_tree[i];
        return count;
    }

private:
    std::vector<int> m_tree;
};

// The extension with its dot, as the file-name routines take it: from the last "." on; empty
// when the name has none.
QString extensionOf(const QString& name)
{
    // Only the last dot counts: "a.tar.gz" gives ".gz", and a name that starts with its only dot
    // is an extension as a whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// Changes a to z only and leaves other letters as they are, so the result depends on no locale.
// The text is taken by value, so the caller's string stays unchanged.
QString upperAscii(QString text)
{
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return text;
}

// An item without the extra block or without a library item counts as not deleted. ExtraIfAny() is
// used so that asking makes no block.
bool pictureItemDeleted(const TFileItem* item)
{
    const TFileItemExtra* extra = item->ExtraIfAny();
    return extra && extra->PhotoScannerItem && extra->PhotoScannerItem->FIsDeleted();
}

// The root folder is already "/" and must not become "//", which no path would start with.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// Applies one test to the visible list and both hidden ones and returns how many items went in
// total. The items are freed here, so a pointer to one that matched must not be used afterwards.
template <typename Pred>
qsizetype TScanEngine::RemoveFromAllLists(Pred pred)
{
    const auto removing = [&](PFileItem item) {
        if (!pred(item))
            return false;
        // RemoveIf deletes the item as soon as this returns true, so the selection has to be
        // dropped first or it would point to freed memory.
        if (fSelectedItem == item)
            fSelectedItem = nullptr;
        return true;
    };
    return fFiles.RemoveIf(removing) + fFilesHiddenByFilter.RemoveIf(removing)
           + fFilesHiddenByCategory.RemoveIf(removing);
}

// Works in two sweeps: first the items already dealt with go, then those whose group has shrunk
// below two members, since a lone item is no longer a duplicate of anything. The summary is made
// anew at the end, from what is left.
void TScanEngine::CleanResolved()
{
    // A call that arrives while a cleanup is under way returns at once, so each way out below has
    // to reset the flag.
    if (fCleanup)
        return;
    fCleanup = true;
    const bool pictureMode = fCompareMode == 6 || fCompareMode == 8;
    // Taken before anything is removed, so it is an upper bound for the group numbers that remain
    // and the counters below can be indexed without a check.
    quint32 highestGroup = 0;
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        for (PFileItem item : *list)
            highestGroup = std::max(highestGroup, item->DupGroup);
    }
    const qsizetype deleted = RemoveFromAllLists(
        [&](PFileItem item) { return item->fProcessed || (pictureMode && pictureItemDeleted(item)); });
    // With nothing removed no group has shrunk, so the second sweep and the new summary are
    // skipped.
    if (deleted == 0) {
        fCleanup = false;
        return;
    }
    // Group numbers index the counters directly: a highest group of 7 needs the slots 0 to 7.
    std::vector<quint32> members(size_t(highestGroup) + 1, 0);
    // Hidden items count as members too. A group with one visible and one hidden item has two and
    // stays; counting the visible list alone would break it up.
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        for (PFileItem item : *list)
            ++members[item->DupGroup];
    }
    RemoveFromAllLists([&](PFileItem item) { return members[item->DupGroup] < 2; });
    RecalcSummary();
    fCleanup = false;
}

// The lists own their items, so clearing them frees every result. The selected item and the
// figures derived from the old result have to be reset along with them.
void TScanEngine::ClearResults()
{
    fFiles.Clear();
    fFilesHiddenByFilter.Clear();
    fFilesHiddenByCategory.Clear();
    fSelectedItem = nullptr;
    fLastSortColumn = -1;
    fLastSortCount = 0;
    fLastSortOrder = soAsc;
    fSummaryInfo = TScanEngineSummaryInfo{};
    // What the last scan could not read belongs to its result.
    fUnreadFiles = 0;
    fUnreadFolders = 0;
    fStopped = false;
    TScanProgress::Instance().Reset();
}

// Removes from the visible list each item with the same extension as the given row, whatever the
// case of its ASCII letters. A row without an extension takes all the names without one. Hidden
// items stay where they are.
void TScanEngine::RemoveByExtension(int AIndex)
{
    if (!fFiles.ValidIndex(AIndex))
        return;
    // Copied before the sweep, because the row it comes from is itself among the items freed.
    const QString extension = upperAscii(extensionOf(fFiles[AIndex]->Name));
    TScannerPictureBase* pictures = PhotoScanner();
    fFiles.RemoveIf([&](PFileItem item) {
        if (upperAscii(extensionOf(item->Name)) != extension)
            return false;
        const TFileItemExtra* extra = item->ExtraIfAny();
        // The library item is shared with the scanner: unless it is taken off the scanner's list
        // too, it would stay there after its result item is gone.
        if (pictures && extra && extra->PhotoScannerItem)
            pictures->MutableItems().removeOne(extra->PhotoScannerItem);
        if (fSelectedItem == item)
            fSelectedItem = nullptr;
        return true;
    });
}

void TScanEngine::RemoveByFolderImpl(int AIndex, bool withSubfolders)
{
    if (!fFiles.ValidIndex(AIndex))
        return;
    // Folder identity on Linux is case-sensitive, and the trailing "/" on both sides makes the
    // "or below" test compare whole components (/data does not cover /database).
    const QString folder = withSlash(fFiles[AIndex]->Path());
    // The folder text and its id are kept as copies, since the row they come from is freed during
    // the sweep.
    const TFolderId folderId = fFiles[AIndex]->PathId;
    // Equal ids settle the folder itself without comparing text; the prefix test runs only when
    // subfolders are wanted. With the root folder the prefix is "/", which covers every absolute
    // path.
    const auto matches = [&](const TFileItem* item) {
        return item->PathId == folderId || (withSubfolders && withSlash(item->Path()).startsWith(folder));
    };
    // Has to run before the sweep below: it reads the scanner indexes from the items that the
    // sweep frees.
    if (isMailOrContactMode(fCompareMode) && fCurrentPlugin)
        RemoveFromMailScanner(matches);
    fFiles.RemoveIf([&](PFileItem item) {
        const bool match = matches(item);
        if (match && fSelectedItem == item)
            fSelectedItem = nullptr;
        return match;
    });
}

void TScanEngine::RemoveFromMailScanner(const std::function<bool(const TFileItem*)>& matches)
{
    // The scanner drops each removed item from its own list, so every later scanner index moves down
    // by one per removed item below it. Items are removed from the last to the first, each with its
    // index as it stands at that moment; the survivors' indexes are then shifted once, by the number
    // of removed indexes below theirs.
    TIndexShift removed(fCurrentPlugin->GetCount());
    std::vector<int> original;
    for (qsizetype i = fFiles.Count() - 1; i >= 0; --i) {
        const TFileItem* item = fFiles[i];
        const TEmailInfo* mail = item->Emails();
        if (!mail || !matches(item))
            continue;
        // The list need not be in scanner order, so the stored index is reduced by the removals
        // already made below it. If 3 goes first and 7 second, the calls are RemoveItem(3) and
        // RemoveItem(6).
        fCurrentPlugin->RemoveItem(mail->OutlookIndex - removed.Below(mail->OutlookIndex));
        // Records the index as it was before any removal, the same numbering that the stored
        // indexes still use.
        removed.Add(mail->OutlookIndex);
    }
    // The matching items are still in the list and are passed over, as they are about to be freed.
    // After the removal of 3 and 7, a survivor at 9 moves to 7.
    for (PFileItem item : fFiles) {
        if (TEmailInfo* mail = item->Emails(); mail && !matches(item))
            mail->OutlookIndex -= removed.Below(mail->OutlookIndex);
    }
}

// With ASetOnly the choice is only stored and the lists stay as they are, until a later call
// applies it.
void TScanEngine::SetCategoryFilter(TFilterCategory AFilter, bool ASetOnly)
{
    fCurrentCategoryFilter = AFilter;
    if (ASetOnly)
        return;
    // Undoes the previous category first, or its hidden items could not come back under the new
    // one. They are appended at the end in reverse order, so an earlier sort order of the visible
    // list does not survive.
    fFilesHiddenByCategory.MoveAllTo(fFiles);
    if (AFilter == fcAllFiles)
        return;
    const auto other = [AFilter](PFileItem item) { return item->Category != AFilter; };
    fFiles.MoveIfTo(fFilesHiddenByCategory, other);
    fFilesHiddenByFilter.MoveIfTo(fFilesHiddenByCategory, other);
}

// Hides the visible items that the predicate rejects. The old text or size filter is undone first,
// so that each call starts from the full result rather than narrowing the last one.
void TScanEngine::FilterResultsBy(const TSearchPredicate& accepts)
{
    fFilesHiddenByFilter.MoveAllTo(fFiles);
    // The category goes first, so the predicate, which needs a full path built for each item, is
    // asked only about the items of that category.
    SetCategoryFilter(fCurrentCategoryFilter, false);
    fFiles.MoveIfTo(fFilesHiddenByFilter, [&](PFileItem item) {
        return !accepts(item->FullPath(), item->Size, item->ModifiedMSecs(), item->DupGroup);
    });
}

void TScanEngine::CloseFilterResults()
{
    fFilesHiddenByFilter.MoveAllTo(fFiles);
    // The items just brought back have not been checked against a category that was stored with
    // ASetOnly, so the category is applied again.
    SetCategoryFilter(fCurrentCategoryFilter, false);
}

// Decides by the last extension alone, without regard to the case of ASCII letters: "photo.Jpg" is
// looked up as ".JPG". Names with no extension, or one not in the table, are fcOther.
TFilterCategory TScanEngine::DetectCategory(const QString& AFileName)
{
    static const struct
    {
        TFilterCategory category;
        const char* masks;
    } kTable[] = {
        {fcArchives, "*.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;*.TAR;"
                     "*.GZ;*.UHA;*.ZIP;"},
        {fcDocuments, "*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;"
                      "*.PPTX;*.DOC;*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;"},
        {fcMusic, "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;"
                  "*.RA;"},
        {fcPictures, "*.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;*.TIFF;*.EPS;"
                     "*.CLP;*.CRW;*.CR2;*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;*.WMF;*.DNG;"},
        {fcVideo, "*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;"
                  "*.DIVX;*.M2TS;"},
    };
    // The extensions of the masks, upper case, each packed into a number, sorted; where two rows
    // name one extension the first row's category counts. Made once: the walk asks once per file.
    struct TEntry
    {
        // One byte per character, the first one highest: ".7Z" becomes 0x2E375A. Eight characters
        // fit, and as each key starts with a dot, extensions of different length cannot collide.
        quint64 key;
        TFilterCategory category;
        bool operator<(const TEntry& other) const { return key < other.key; }
    };
    static const std::vector<TEntry> kEntries = [] {
        std::vector<TEntry> entries;
        for (const auto& row : kTable) {
            // Each mask must end with ";", the last one of a row included: the search for the end
            // relies on finding it.
            for (const char* mask = row.masks; *mask;) {
                const char* end = std::strchr(mask, ';');
                // Every mask is "*" plus the extension from its dot on.
                quint64 key = 0;
                for (const char* c = mask + 1; c < end; ++c)
                    key = (key << 8) | quint8(*c);
                // ".MP2" stands in both the music and the video row; the music row comes first, so
                // the later entry is left out.
                if (std::none_of(entries.begin(), entries.end(), [&](const TEntry& e) { return e.key == key; }))
                    entries.push_back({key, row.category});
                mask = end + 1;
            }
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }();
    const qsizetype dot = AFileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype length = dot < 0 ? 0 : AFileName.size() - dot;
    // The longest extension in the table is ".MP3PRO"; anything longer or not ASCII is no match.
    if (length == 0 || length > qsizetype(sizeof(quint64)))
        return fcOther;
    quint64 key = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = AFileName[dot + i].unicode();
        if (c >= 128)
            return fcOther;
        // Folds to upper case just as the table is written, so that both sides yield the same key.
        key = (key << 8) | quint8(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    // The category in the probe plays no part, as entries compare by key alone. The search gives
    // the first key not below the probe, so equality still has to be checked.
    const auto found = std::lower_bound(kEntries.begin(), kEntries.end(), TEntry{key, fcOther});
    return found != kEntries.end() && found->key == key ? found->category : fcOther;
}

// Gives the category's share of the bytes not yet dealt with, over the visible and hidden items
// alike: 300 of 1200 bytes give 25.0. Found tells a category that has only empty files from one
// that has no items, as both give 0.
double TScanEngine::GetStatsByCategory(TFilterCategory AFilter, bool& Found) const
{
    Found = false;
    qint64 total = 0, inCategory = 0;
    // The bytes of a file with several names lie on the disk once. Items acted on (deleted,
    // moved, replaced by a link) are no longer part of what is left to fix.
    TFilesMet met;
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        for (PFileItem item : *list) {
            if (item->fProcessed)
                continue;
            // A further name of a file already met adds no bytes, yet it still shows that the
            // category occurs.
            if (!met.FirstName(item)) {
                Found = Found || item->Category == AFilter;
                continue;
            }
            total += item->Size;
            if (item->Category == AFilter) {
                inCategory += item->Size;
                Found = true;
            }
        }
    }
    return total > 0 ? 100.0 * double(inCategory) / double(total) : 0.0;
}

void TScanEngine::CalcGroupStats(int AIndex, int& SelCount, int& TotalCount) const
{
    SelCount = 0;
    TotalCount = 0;
    // Without an item in focus the figures are the whole result's, and the duplicates found are
    // the copies beside the one item each group keeps, as the summary above the list counts them.
    const bool whole = !fFiles.ValidIndex(AIndex);
    const quint32 group = whole ? 0 : fFiles[AIndex]->DupGroup;
    std::vector<bool> groupSeen;
    for (PFileItem item : fFiles) {
        // Items acted on have left their group.
        if ((whole ? item->DupGroup != 0 : item->DupGroup == group) && !item->fProcessed) {
            ++TotalCount;
            SelCount += item->fSelected ? 1 : 0;
            if (whole) {
                // Growing to at least twice the size keeps the number of reallocations low when
                // group numbers rise one by one.
                if (item->DupGroup >= groupSeen.size())
                    groupSeen.resize(std::max<size_t>(size_t(item->DupGroup) + 1, groupSeen.size() * 2));
                if (!groupSeen[item->DupGroup]) {
                    groupSeen[item->DupGroup] = true;
                    // Takes back the count for the first item met of each group: groups of 3 and 2
                    // items give 5 - 2 = 3 duplicates. A tick on that first item still counts in
                    // SelCount.
                    --TotalCount;
                }
            }
        }
    }
}

// Both counts cover the visible list only, while the size in the text comes from the ticked
// summary, which is handed the hidden lists as well.
QString TScanEngine::GetSelectedInfo(int& SelCount, int& ActiveCount) const
{
    SelCount = 0;
    ActiveCount = 0;
    for (PFileItem item : fFiles) {
        SelCount += item->fSelected ? 1 : 0;
        ActiveCount += item->fProcessed ? 0 : 1;
    }
    return QStringLiteral("%1 / %2").arg(SelCount).arg(FormatFileSize(TickedSummary().SpaceFreed));
}

// Unlike GetSelectedInfo, this adds up the plain sizes of the ticked items, not the space freed.
// Invalid indexes are skipped, and an index given twice counts twice.
QString TScanEngine::GetSelectedInfoItems(qsizetype& SelCount, qsizetype& ActiveCount,
                                          const QVector<qsizetype>& items) const
{
    SelCount = 0;
    ActiveCount = 0;
    qint64 selectedSize = 0;
    for (qsizetype index : items) {
        if (!fFiles.ValidIndex(index))
            continue;
        const PFileItem item = fFiles[index];
        if (item->fSelected) {
            ++SelCount;
            selectedSize += item->Size;
        }
        ActiveCount += item->fProcessed ? 0 : 1;
    }
    return QStringLiteral("%1 / %2").arg(SelCount).arg(FormatFileSize(selectedSize));
}

TTickedSummary TScanEngine::TickedSummary() const
{
    return SummarizeTicked(fFiles, {&fFilesHiddenByFilter, &fFilesHiddenByCategory});
}

TTickedSummary TScanEngine::TickedSummaryOf(const std::vector<PFileItem>& items) const
{
    return SummarizeTickedItems(fFiles, items, {&fFilesHiddenByFilter, &fFilesHiddenByCategory});
}

// Returns the first visible item of the group that is neither ticked nor processed, so the list's
// current order decides, and the result may be AItem itself. Null means that no such item is
// visible. The list keeps ownership.
PFileItem TScanEngine::OriginalItem(const TFileItem* AItem) const
{
    if (!AItem || fFiles.IsEmpty())
        return nullptr;
    for (PFileItem item : fFiles) {
        if (item->DupGroup == AItem->DupGroup && !item->fSelected && !item->fProcessed)
            return item;
    }
    return nullptr;
}

// Reads one mail or contact row anew from the plug-in. In other modes, or without a plug-in, there
// is nothing to read and the call succeeds.
kvn::Status TScanEngine::UpdateItem(int AIndex)
{
    if (!fFiles.ValidIndex(AIndex))
        return kvn::Error{0, QStringLiteral("UpdateGrid: invalid row index specified")};
    if (!isMailOrContactMode(fCompareMode) || !fCurrentPlugin)
        return {};
    TFileItem* item = fFiles[AIndex];
    TFileItemExtra& extra = item->Extra();
    if (!extra.Emails)
        extra.Emails = std::make_unique<TEmailInfo>();
    TExportData data;
    // The scanner is asked by the stored index, which therefore has to match its own list;
    // RemoveFromMailScanner shifts the indexes for this reason.
    fCurrentPlugin->ExportItem(extra.Emails->OutlookIndex, data);
    item->SetPath(data.Path);
    item->Size = data.Size;
    // Items keep nanoseconds while QDateTime gives milliseconds: 1500 ms are stored as
    // 1,500,000,000. An invalid date becomes 0.
    item->Modified = data.DateTime.isValid() ? data.DateTime.toMSecsSinceEpoch() * 1'000'000 : 0;
    TEmailInfo& mail = *extra.Emails;
    // The mail modes leave the item's name as it was and refresh the subject instead; only
    // contacts take a new name.
    if (fCompareMode == kModeMail || fCompareMode == kModeOutlookMail) {
        mail.From = data.From;
        mail.To_ = data.To_;
        mail.Subject = data.Subject;
        mail.ReceivedDate = data.DateTime;
    } else {
        item->Name = data.Name;
        mail.Address1 = data.Address1;
        mail.Address2 = data.Address2;
        mail.Address3 = data.Address3;
    }
    item->DupGroup = quint32(data.DupGroup);
    return {};
}

// Counts the visible list only, so it has to run again after items are removed. A given method
// supplies the order that ranks the items of a group; without one, keepsBefore stays empty.
void TScanEngine::RecalcSummary(std::optional<TSelectMethod> untickedGroupsKeep)
{
    TScanEngineSummaryInfo& s = fSummaryInfo;
    std::optional<TAutoSelectComp> order;
    TKeepOrder keepsBefore;
    if (untickedGroupsKeep) {
        order.emplace(fFiles, *untickedGroupsKeep, fCompareMode);
        // Holds a reference to order, so it must not outlive this call. A negative result from
        // Compare puts a ahead of b.
        keepsBefore = [&order](const TFileItem* a, const TFileItem* b) { return order->Compare(a, b) < 0; };
    }
    const TDuplicateSummary found = SummarizeDuplicates(fFiles, keepsBefore);
    s.OriginalFiles = found.Originals;
    s.OriginalSize = found.OriginalSize;
    s.DuplicateFiles = found.Duplicates;
    s.DuplicateSize = found.DuplicateSize;
    // In this mode each unprocessed visible item counts as a duplicate and there are no originals,
    // so the figures from the group summary are overwritten.
    if (fCompareMode == 14) {
        s.DuplicateFiles = int(std::count_if(fFiles.begin(), fFiles.end(),
                                             [](const TFileItem* item) { return !item->fProcessed; }));
        s.OriginalFiles = 0;
        s.OriginalSize = 0;
        s.DuplicateSize = 0;
    }
}

void TScanEngine::MakeContentDigests()
{
    if (fCompareMode != 0 && fCompareMode != 10)
        return;
    TScanStageContext ctx;
    ctx.log = LogEngineFileEvent;
    // The span looks straight into the list's own storage without a copy, so the list must not
    // grow, shrink or be reordered until the call returns.
    FillContentDigests(std::span<const PFileItem>(fFiles.begin(), fFiles.end()), ctx);
}
