#include "engine/scan/kvnFileComparer.h"

#include "engine/scan/kvnExif.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "platform/PosixFs.h"

#include <map>
#include <memory>
#include <QHash>

namespace KvnNameKeys {

namespace {
qsizetype extensionStart(const QString& name)
{
    return name.lastIndexOf(QLatin1Char('.'));
}
} // namespace

QString BaseName(const QString& name)
{
    const qsizetype dot = extensionStart(name);
    return dot < 0 ? name : name.left(dot);
}

QString Extension(const QString& name)
{
    const qsizetype dot = extensionStart(name);
    return dot < 0 ? QString() : name.mid(dot);
}

QString UpperAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return out;
}

} // namespace KvnNameKeys

using namespace KvnNameKeys;

namespace {

template <typename T> int orderOf(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareTextOrdinal(QStringView a, QStringView b)
{
    return orderOf(a.compare(b, Qt::CaseSensitive), 0);
}

bool sameFile(const TFileItem* a, const TFileItem* b)
{
    return a == b || (a->PathId == b->PathId && a->Name == b->Name);
}

enum class TNamePart
{
    None,
    Key,
    Exact
};

// The parts of an item's name and size that a comparison asks for, as one key: the name without
// extension (upper-cased as a name key, or exactly), the extension key, the size.
QString joinedKey(const TFileItem* item, TNamePart name, bool extension, bool size)
{
    QString key;
    if (name != TNamePart::None)
        key += name == TNamePart::Key ? NameKey(item->Name) : BaseName(item->Name);
    key += QChar(0);
    if (extension)
        key += ExtensionKey(item->Name);
    key += QChar(0);
    if (size)
        key += QString::number(item->Size);
    return key;
}

// The short digest of an item that lacks it, read once: a file that cannot be read keeps none.
void ensureShort(PFileItem item, const std::atomic<bool>* cancel)
{
    if (item->Hash().IsEmpty(TKvnHash::TType::Short))
        KvnFileDigest::CalcShort(item->Hash(), item->FullPath(), item->Size, cancel);
}

void ensureFull(PFileItem item, const std::atomic<bool>* cancel)
{
    if (item->Hash().IsEmpty(TKvnHash::TType::Full))
        KvnFileDigest::CalcFull(item->Hash(), item->FullPath(), item->Size, cancel);
}

// Block size of the byte comparison of two files; the same block the short digest covers, so a
// difference in the first block costs one read of each file.
constexpr qint64 kPairBlock = TKvnHash::kShortBlock;

// The content order of two files of equal size, read in step: an unreadable file sorts after a
// readable one; at the first differing block the digests of the two blocks decide, which gives
// different contents a fixed order.
int compareBytes(const QString& left, const QString& right, const std::atomic<bool>* cancel)
{
    auto l = kvn::fs::FileHandle::openRead(left);
    auto r = kvn::fs::FileHandle::openRead(right);
    if (!l || !r)
        return !l && !r ? 0 : (!l ? 1 : -1);
    std::unique_ptr<char[]> a(new char[kPairBlock]), b(new char[kPairBlock]);
    for (;;) {
        auto na = l->readFully(a.get(), kPairBlock);
        auto nb = r->readFully(b.get(), kPairBlock);
        const qint64 ca = na ? *na : -1;
        const qint64 cb = nb ? *nb : -1;
        if (ca != cb || ca < 0)
            return ca < 0 && cb < 0 ? -1 : orderOf(ca, cb);
        if (std::memcmp(a.get(), b.get(), size_t(ca)) != 0)
            return compareTextOrdinal(KvnSha256Hex(a.get(), ca), KvnSha256Hex(b.get(), ca));
        if (ca == 0 || (cancel && cancel->load(std::memory_order_relaxed)))
            return 0;
    }
}

} // namespace

int TFileComparerClass::CompareNameKeys(const TFileItem* Left, const TFileItem* Right) const
{
    int r = 0;
    if (fCompareOptions.contains(coFileName))
        r = compareTextOrdinal(NameKey(Left->Name), NameKey(Right->Name));
    if (r == 0 && fCompareOptions.contains(coExtension))
        r = compareTextOrdinal(ExtensionKey(Left->Name), ExtensionKey(Right->Name));
    return r;
}

int TFileComparerClass::Compare(PFileItem Left, PFileItem Right)
{
    if (Cancelled() || sameFile(Left, Right))
        return 0;
    // The full digests, as the music mode orders files without tags.
    ensureFull(Left, fCancel);
    ensureFull(Right, fCancel);
    return TKvnHash::Compare(Left->Hash(), Right->Hash(), TKvnHash::TType::Full);
}

TItemBuckets TFileComparerClass::FirstBuckets(const TScanStageContext& ctx)
{
    ctx.Before(TScanStage::GroupBySize, {});
    TItemBuckets buckets = GroupBySize(std::span<const PFileItem>(fFiles->begin(), fFiles->end()));
    if (fCompareOptions.contains(coFileName))
        buckets = SplitByKey(std::move(buckets), [](PFileItem item) { return NameKey(item->Name); });
    if (fCompareOptions.contains(coExtension))
        buckets = SplitByKey(std::move(buckets), [](PFileItem item) { return ExtensionKey(item->Name); });
    return buckets;
}

void TFileComparerClass::FindGroups(const TScanStageContext& ctx)
{
    if (!fFiles)
        return;
    for (PFileItem item : *fFiles) {
        item->DupGroup = 0;
        item->fExcluded = false;
    }
    TItemBuckets buckets = ContentStages(FirstBuckets(ctx), ctx);
    ctx.Before(TScanStage::Number, buckets);
    NumberGroups(buckets);
}

QString TFileComparerClass::SplitKey(const TFileItem* item) const
{
    return joinedKey(item, fCompareOptions.contains(coFileName) ? TNamePart::Exact : TNamePart::None,
                     fCompareOptions.contains(coExtension), fCompareOptions.contains(coFileSize));
}

bool TFileComparerClass::Splits() const
{
    return fCompareOptions.contains(coFileName) || fCompareOptions.contains(coExtension) ||
           fCompareOptions.contains(coFileSize);
}

namespace {

// The items of a group together, each group in list order: a counting sort by group number, one
// pass to count and one to place, where a comparison sort would reach every item many times.
void sortByGroup(TFileItemList& files)
{
    quint32 highest = 0;
    for (PFileItem item : files)
        highest = std::max(highest, item->DupGroup);
    std::vector<quint32> start(size_t(highest) + 2, 0);
    for (PFileItem item : files)
        ++start[size_t(item->DupGroup) + 1];
    for (size_t g = 1; g < start.size(); ++g)
        start[g] += start[g - 1];
    std::vector<quint32> order(size_t(files.Count()));
    for (qsizetype i = 0; i < files.Count(); ++i)
        order[start[files[i]->DupGroup]++] = quint32(i);
    files.Permute(order);
}

} // namespace

void TFileComparerClass::FindDuplicates()
{
    if (!fFiles || fFiles->IsEmpty())
        return;
    // Items in no group leave first, before anything is built for the groups: on a usual tree
    // they are most of the list.
    fFiles->RemoveIf([](PFileItem item) { return item->DupGroup == 0 || item->fExcluded; });
    sortByGroup(*fFiles);
    // Without split tests the groups stand as numbered; only groups left with one item go.
    if (!Splits()) {
        RunFilter(*fFiles);
        return;
    }
    TItemBuckets kept;
    TItemBucket members;
    for (auto run = fFiles->begin(); run != fFiles->end();) {
        auto end = std::find_if(run, fFiles->end(),
                                [&](PFileItem item) { return item->DupGroup != (*run)->DupGroup; });
        members.assign(run, end);
        run = end;
        // In path order, so that the test that is not a key meets the items in the same order
        // whatever order the walk found them in.
        std::stable_sort(members.begin(), members.end(), PathLess);
        // Split tests part a group into the sets of equal split keys, then by the test that is
        // not a key, each item joining the first part whose first item it passes with.
        for (TItemBucket& part : SplitByKey({members}, [this](PFileItem item) { return SplitKey(item); })) {
            TItemBuckets tested;
            for (PFileItem item : part) {
                auto it = std::find_if(tested.begin(), tested.end(),
                                       [&](const TItemBucket& t) { return SplitSame(t.front(), item); });
                if (it == tested.end())
                    tested.push_back({item});
                else
                    it->push_back(item);
            }
            for (TItemBucket& t : tested)
                if (t.size() >= 2)
                    kept.push_back(std::move(t));
        }
    }
    members = {};
    for (PFileItem item : *fFiles)
        item->DupGroup = 0;
    NumberGroups(kept);
    kept = {};
    fFiles->RemoveIf([](PFileItem item) { return item->DupGroup == 0; });
    sortByGroup(*fFiles);
    RunFilter(*fFiles);
}

void RunFilter(TFileItemList& files, bool keepLone)
{
    files.RemoveIf([](PFileItem item) { return item->DupGroup == 0 || item->fExcluded; });
    if (keepLone)
        return;
    QHash<quint32, int> counts;
    for (PFileItem item : files)
        ++counts[item->DupGroup];
    files.RemoveIf([&](PFileItem item) { return counts.value(item->DupGroup) < 2; });
}

// ---- checksum -------------------------------------------------------------------------------

int TFileComparerCRC::Compare(PFileItem Left, PFileItem Right)
{
    if (Cancelled() || sameFile(Left, Right))
        return 0;
    if (int r = orderOf(Left->Size, Right->Size))
        return r;
    if (int r = CompareNameKeys(Left, Right))
        return r;
    ensureShort(Left, fCancel);
    ensureShort(Right, fCancel);
    if (int r = TKvnHash::Compare(Left->Hash(), Right->Hash(), TKvnHash::TType::Short))
        return r;
    if (Left->Hash().IsEmpty(TKvnHash::TType::Short))
        return 0; // neither could be read
    ensureFull(Left, fCancel);
    ensureFull(Right, fCancel);
    return TKvnHash::Compare(Left->Hash(), Right->Hash(), TKvnHash::TType::Full);
}

bool TFileComparerCRC::Splits() const
{
    return fCompareOptions.contains(coFileName) || fCompareOptions.contains(coExtension);
}

TItemBuckets TFileComparerCRC::ContentStages(TItemBuckets buckets, const TScanStageContext& ctx)
{
    // The digests are made later, for what shows or keeps them (FillContentDigests).
    return ReadLinkedOnce(std::move(buckets), ctx, ConfirmStages);
}

QString TFileComparerCRC::SplitKey(const TFileItem* item) const
{
    return joinedKey(item, fCompareOptions.contains(coFileName) ? TNamePart::Key : TNamePart::None,
                     fCompareOptions.contains(coExtension), false);
}

// ---- byte by byte ---------------------------------------------------------------------------

int TFileComparerBBB::Compare(PFileItem Left, PFileItem Right)
{
    if (Cancelled() || sameFile(Left, Right))
        return 0;
    if (int r = CompareNameKeys(Left, Right))
        return r;
    if (int r = orderOf(Left->Size, Right->Size))
        return r;
    return compareBytes(Left->FullPath(), Right->FullPath(), fCancel);
}

TItemBuckets TFileComparerBBB::ContentStages(TItemBuckets buckets, const TScanStageContext& ctx)
{
    return ReadLinkedOnce(std::move(buckets), ctx, CompareBytesStage);
}

// ---- names ----------------------------------------------------------------------------------

int TFileComparerFName::Compare(PFileItem Left, PFileItem Right)
{
    if (Cancelled() || sameFile(Left, Right))
        return 0;
    if (int r = compareTextOrdinal(NameKey(Left->Name), NameKey(Right->Name)))
        return r;
    if (fCompareOptions.contains(coExtension))
        if (int r = compareTextOrdinal(ExtensionKey(Left->Name), ExtensionKey(Right->Name)))
            return r;
    if (fCompareOptions.contains(coFileSize))
        return orderOf(Left->Size, Right->Size);
    return 0;
}

TItemBuckets TFileComparerFName::FirstBuckets(const TScanStageContext& ctx)
{
    ctx.Before(TScanStage::GroupBySize, {});
    TItemBucket all(fFiles->begin(), fFiles->end());
    TItemBuckets buckets = SplitByKey(TItemBuckets{all}, [this](PFileItem item) {
        return joinedKey(item, TNamePart::Key, fCompareOptions.contains(coExtension),
                         fCompareOptions.contains(coFileSize));
    });
    DropRepeatedEntries(buckets);
    return buckets;
}

bool TFileComparerFName::Splits() const
{
    return TFileComparerClass::Splits() || fCompareOptions.contains(coEXIF);
}

bool TFileComparerFName::SplitSame(const TFileItem* reference, const TFileItem* item) const
{
    if (!fCompareOptions.contains(coEXIF))
        return true;
    const auto isJpeg = [](const TFileItem* i) {
        const QString ext = ExtensionKey(i->Name);
        return ext == QLatin1String(".JPG") || ext == QLatin1String(".JPEG");
    };
    if (!isJpeg(reference) && !isJpeg(item))
        return true;
    return SameImageIgnoringExif(reference->FullPath(), item->FullPath());
}

// ---- display order --------------------------------------------------------------------------

int TFileComparerSameItems::Compare(const TFileItem* Left, const TFileItem* Right)
{
    if (int r = orderOf(Left->DupGroup, Right->DupGroup))
        return r;
    if (Left->Master != Right->Master)
        return Left->Master ? -1 : 1;
    if (Left->PathId != Right->PathId)
        if (int r = compareTextOrdinal(Left->Path(), Right->Path()))
            return r;
    if (int r = compareTextOrdinal(Left->Name.View(), Right->Name.View()))
        return r;
    const TFileItemExtra* l = Left->ExtraIfAny();
    const TFileItemExtra* r = Right->ExtraIfAny();
    if (l && r && l->fVirtualFile && r->fVirtualFile)
        return compareTextOrdinal(l->fVirtualFile->InternalID(), r->fVirtualFile->InternalID());
    return 0;
}

void TFileComparerSameItems::Sort()
{
    if (!fFiles)
        return;
    // Compare's order, with the folders' places standing in for their texts.
    const std::vector<quint32> rank = FolderRanks();
    // Group, master and folder place side by side for every item: most comparisons end there,
    // without a look at the items; those of one folder go on by Compare (their names).
    struct TPlace
    {
        quint64 group; // the group, then 0 for a master item and 1 for another
        quint32 folder;
        quint32 index;
    };
    std::vector<TPlace> places;
    places.reserve(size_t(fFiles->Count()));
    for (qsizetype i = 0; i < fFiles->Count(); ++i) {
        const PFileItem item = (*fFiles)[i];
        if (item->PathId >= rank.size())
            break; // a folder made after the ranks were: the items' own order below
        places.push_back(
            {(quint64(item->DupGroup) << 1) | (item->Master ? 0u : 1u), rank[item->PathId], quint32(i)});
    }
    if (places.size() == size_t(fFiles->Count())) {
        const TFileItemList& files = *fFiles;
        std::stable_sort(places.begin(), places.end(), [&files](const TPlace& a, const TPlace& b) {
            if (a.group != b.group)
                return a.group < b.group;
            if (a.folder != b.folder)
                return a.folder < b.folder;
            return Compare(files[a.index], files[b.index]) < 0;
        });
        std::vector<quint32> order(places.size());
        for (size_t i = 0; i < places.size(); ++i)
            order[i] = places[i].index;
        fFiles->Permute(order);
        return;
    }
    fFiles->StableSort([&rank](PFileItem a, PFileItem b) {
        if (a->DupGroup != b->DupGroup)
            return a->DupGroup < b->DupGroup;
        if (a->Master != b->Master)
            return a->Master;
        if (a->PathId != b->PathId && a->PathId < rank.size() && b->PathId < rank.size())
            return rank[a->PathId] < rank[b->PathId];
        return Compare(a, b) < 0;
    });
}

void TFileComparerSameItems::FindDuplicates()
{
    if (!fFiles || fFiles->IsEmpty())
        return;
    // From the last item to the first, of several entries for one file the last one stays.
    std::vector<bool> drop(size_t(fFiles->Count()), false);
    PFileItem kept = (*fFiles)[fFiles->Count() - 1];
    for (qsizetype i = fFiles->Count() - 2; i >= 0; --i) {
        PFileItem item = (*fFiles)[i];
        if (!sameFile(item, kept)) {
            kept = item;
            continue;
        }
        const TFileItemExtra* a = item->ExtraIfAny();
        const TFileItemExtra* b = kept->ExtraIfAny();
        const bool distinctVirtual = a && b && a->fVirtualFile && b->fVirtualFile &&
                                     a->fVirtualFile->InternalID() != b->fVirtualFile->InternalID();
        if (!distinctVirtual)
            drop[size_t(i)] = true;
    }
    qsizetype index = 0;
    fFiles->RemoveIf([&](PFileItem) { return drop[size_t(index++)]; });
}

namespace {

std::atomic<TMusicComparerMaker> g_musicComparerMaker{nullptr};

} // namespace

TMusicComparerMaker SetMusicComparerMaker(TMusicComparerMaker maker)
{
    return g_musicComparerMaker.exchange(maker);
}

std::unique_ptr<TFileComparerClass> MakeMusicComparer(TKvnCompareOptions options, bool pluginFiles)
{
    const TMusicComparerMaker maker = g_musicComparerMaker.load();
    return maker ? maker(options, pluginFiles) : nullptr;
}

std::unique_ptr<TFileComparerClass> MakeFileComparer(quint8 mode, TKvnCompareOptions options)
{
    switch (mode) {
    case 0:
    case 10:
        return std::make_unique<TFileComparerCRC>(options);
    case 1:
        return std::make_unique<TFileComparerBBB>(options);
    case 2:
        return std::make_unique<TFileComparerFName>(options);
    case 3:
        return MakeMusicComparer(options, false);
    case 7:
    case 9:
    case 11:
        return std::make_unique<TVirtualFileComparer>(options);
    case 14:
        return std::make_unique<TFileComparerEmptyFolders>(options);
    default:
        return nullptr;
    }
}
