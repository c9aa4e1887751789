/*
 * Finds groups in the scan modes whose items come from a plug-in. Cloud files are matched by the
 * identifier the plug-in gives for them, kept in the item's full hash, and empty folders are put
 * into one group without any comparison. TVirtualFileComparer stands in front: for each call it
 * picks the tags or clouds comparer that suits the current plug-in, hands it its own files,
 * options and cancel flag, and falls back to the CRC comparison when neither fits.
 */
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnHash.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineIntf.h"

// ---- cloud drives ---------------------------------------------------------------------------

void TFileComparerClouds::FillUID(PFileItem item) const
{
    // A full hash already present is kept, so the plug-in is asked once for an item that got an
    // identifier. One that got none is asked again next time.
    if (!item->Hash().IsEmpty(TKvnHash::TType::Full))
        return;
    const TFileItemExtra* extra = item->ExtraIfAny();
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    if (plugin && extra && extra->fVirtualFile)
        item->Hash() = plugin->GetFileUID(extra->fVirtualFile);
}

int TFileComparerClouds::Compare(PFileItem Left, PFileItem Right)
{
    if (Cancelled())
        return 0;
    // The same entry met on both sides needs no identifier. Path and name alone do not prove that,
    // so the virtual file id must match as well.
    if ((Left->PathId == Right->PathId && Left->Name == Right->Name) &&
        VirtualFileId(Left) == VirtualFileId(Right))
        return 0;
    FillUID(Left);
    FillUID(Right);
    return TKvnHash::Compare(Left->Hash(), Right->Hash(), TKvnHash::TType::Full);
}

TItemBuckets TFileComparerClouds::FirstBuckets(const TScanStageContext& ctx)
{
    ctx.Before(TScanStage::GroupBySize, {});
    TItemBucket known;
    for (PFileItem item : *fFiles) {
        if (ctx.Cancelled()) {
            // After a cancel the plug-in is asked nothing more. The loop still runs to the end, so
            // that each remaining item without an identifier is marked as excluded.
            item->fExcluded = item->Hash().IsEmpty(TKvnHash::TType::Full);
            continue;
        }
        FillUID(item);
        // Items without an identifier are left out; with an empty key they would all fall into one
        // bucket and look like copies of each other.
        if (!item->Hash().IsEmpty(TKvnHash::TType::Full))
            known.push_back(item);
    }
    TItemBuckets buckets = SplitByKey(
        TItemBuckets{known}, [](PFileItem item) { return item->Hash().GetString(TKvnHash::TType::Full); });
    DropRepeatedEntries(buckets);
    return buckets;
}

// ---- empty folders --------------------------------------------------------------------------

// The items are folders named by their full path; there is no content to compare. Their order
// is that of the paths, and one group holds them all, a single folder included.
int TFileComparerEmptyFolders::Compare(PFileItem Left, PFileItem Right)
{
    const int byName = Left->Name.compare(Right->Name);
    // Reduces the result to -1, 0 or 1, as QString::compare promises only the sign.
    return byName < 0 ? -1 : byName > 0 ? 1 : 0;
}

void TFileComparerEmptyFolders::FindGroups(const TScanStageContext& ctx)
{
    if (!fFiles)
        return;
    TItemBucket all;
    for (PFileItem item : *fFiles) {
        item->fExcluded = false;
        item->DupGroup = 1;
        all.push_back(item);
    }
    ctx.Before(TScanStage::Number, TItemBuckets{all});
}

void TFileComparerEmptyFolders::FindDuplicates()
{
    // FindGroups sets group 1 on each folder, so this drops only those excluded or taken out of
    // the group since then.
    if (fFiles)
        fFiles->RemoveIf([](PFileItem item) { return item->DupGroup == 0 || item->fExcluded; });
}

// ---- plug-in modes --------------------------------------------------------------------------

TVirtualFileComparer::TVirtualFileComparer(TKvnCompareOptions AOptions) : TFileComparerCRC(AOptions)
{
    // The comparers are made once, for the plug-in current at construction. Chosen asks again on
    // each call, so a comparer made here is used only while the current plug-in still supports it.
    if (const IScannerPluginRef plugin = GetCurrentScannerPlugin()) {
        if (plugin->SupportsMusicTags()) {
            fTagsComparer = std::make_unique<TFileComparerTags>();
            fTagsComparer->SetPluginFiles(true);
        }
        if (plugin->SupportsVirtualFiles())
            fCloudsComparer = std::make_unique<TFileComparerClouds>();
    }
}

TVirtualFileComparer::~TVirtualFileComparer() = default;

TFileComparerClass* TVirtualFileComparer::Chosen() const
{
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    TFileComparerClass* chosen = nullptr;
    // Music tags are tested first, so a plug-in that supports both tags and virtual files is
    // compared by tags.
    if (fTagsComparer && plugin && plugin->SupportsMusicTags())
        chosen = fTagsComparer.get();
    else if (fCloudsComparer && plugin && plugin->SupportsVirtualFiles())
        chosen = fCloudsComparer.get();
    if (chosen) {
        // Passed on at each call because the chosen comparer keeps its own copies of these
        // settings, which would otherwise miss a change made on this object.
        chosen->SetFiles(fFiles);
        chosen->SetCompareOptions(fCompareOptions);
        chosen->SetCancel(fCancel);
    }
    return chosen;
}

int TVirtualFileComparer::Compare(PFileItem Left, PFileItem Right)
{
    if (TFileComparerClass* c = Chosen())
        return c->Compare(Left, Right);
    return TFileComparerCRC::Compare(Left, Right);
}

void TVirtualFileComparer::FindGroups(const TScanStageContext& ctx)
{
    if (TFileComparerClass* c = Chosen())
        return c->FindGroups(ctx);
    TFileComparerCRC::FindGroups(ctx);
}

void TVirtualFileComparer::FindDuplicates()
{
    if (TFileComparerClass* c = Chosen())
        return c->FindDuplicates();
    TFileComparerCRC::FindDuplicates();
}

bool TVirtualFileComparer::Available(QString& AMessage) const
{
    if (TFileComparerClass* c = Chosen())
        return c->Available(AMessage);
    return true;
}
