/*
 * Runs a library scan from start to end and reduces the items found to groups of duplicates.
 * Execute scans the folders in turn, then SortItems brings equal items together, numbers the
 * groups and fills the summary. A stop or a failure empties both the items and the summary, so no
 * partial result is left. Finalize and the closing ssBuildingList report follow every outcome.
 */
#include "sources/kvnScanThreadBase.h"

#include "core/kvnScanLog.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kvnScannerBase {

namespace {

// Thrown out of the sort's comparison when the scan is stopped: the sort ends at once, and no
// comparison ever answers "equal" just to get out.
struct TSortCancelled
{
};

} // namespace

bool TItems::AddIfUnique(const std::shared_ptr<TItemBase>& AItem)
{
    if (!AItem || FIds.contains(AItem->ItemId))
        return false;
    FIds.insert(AItem->ItemId);
    append(AItem);
    return true;
}

// An estimate of the sort's comparisons, used only for the percentage. For 100 items, 100 * ln 100
// is 460.5, cut to 460 and doubled to 920; after 230 comparisons SortItems then shows 25 percent.
qint64 TScanThreadBase::ExpectedComparisons(qint64 ACount)
{
    if (ACount < 2)
        return 0;
    return 2 * static_cast<qint64>(
                   std::trunc(static_cast<double>(ACount) * std::log(static_cast<double>(ACount))));
}

void TScanThreadBase::ReportProgress()
{
    if (OnProgress)
        OnProgress(ScanInfo);
}

void TScanThreadBase::Execute()
{
    ScanInfo = {};
    SummaryInfo = {};
    ScanInfo.Status = ssScanning;
    try {
        Initialize();
        for (const auto& folder : std::as_const(ScanFolders)) {
            if (TerminateScan())
                break;
            ScanInfo.ScanPath = folder->GetFolderPath();
            ScanFolder(folder);
        }
        if (!TerminateScan()) {
            ScanInfo.Status = ssProcessing;
            ScanInfo.PercentComplete = 0;
            ReportProgress();
            SortItems();
        }
    } catch (const TSortCancelled&) {
    } catch (const std::exception& e) {
        Failed = true;
        Error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        Failed = true;
        Error = QStringLiteral("unknown error");
    }
    if (Failed)
        Logger().WriteLog(QStringLiteral("Library scan failed: ") + Error, lsvError);
    // A stopped sort can leave Items half ordered, so they are dropped here.
    if (Failed || TerminateScan()) {
        SummaryInfo = {};
        Items.clear();
    }
    try {
        Finalize();
    } catch (...) {
    }
    ScanInfo.Status = ssBuildingList;
    ReportProgress();
}

void TScanThreadBase::SortItems()
{
    SummaryInfo.TotalItemsCount = static_cast<int>(Items.size());
    const qint64 expected = ExpectedComparisons(Items.size());
    qint64 done = 0;
    std::stable_sort(Items.begin(), Items.end(), [&](const auto& ALeft, const auto& ARight) {
        if (TerminateScan())
            throw TSortCancelled();
        ++done;
        // The sort may need more comparisons than estimated, hence the cap at 100.
        const int percent =
            expected > 0 ? static_cast<int>(std::min<qint64>(100, done * 100 / expected)) : 100;
        if (percent != ScanInfo.PercentComplete) {
            ScanInfo.PercentComplete = percent;
            ReportProgress();
        }
        return CompareItems(*ALeft, *ARight) < 0;
    });
    // Runs of equal neighbours become groups 1, 2, 3...; an item alone is dropped.
    TItems grouped;
    // Sorted items A A B C C C give group 1 for A and group 2 for C, while B is dropped: 2
    // originals and 3 duplicates. This relies on CompareItems placing equal items side by side.
    int group = 0;
    for (qsizetype start = 0; start < Items.size();) {
        if (TerminateScan())
            return;
        qsizetype end = start + 1;
        while (end < Items.size() && CompareItems(*Items[end - 1], *Items[end]) == 0)
            ++end;
        if (end - start > 1) {
            ++group;
            ++SummaryInfo.OriginalItemsCount;
            SummaryInfo.DuplicateItemsCount += static_cast<int>(end - start - 1);
            for (qsizetype i = start; i < end; ++i) {
                Items[i]->DuplicateGroup = group;
                (i == start ? SummaryInfo.OriginalItemsSize : SummaryInfo.DuplicateItemsSize) +=
                    Items[i]->Size;
                grouped.append(Items[i]);
            }
        }
        start = end;
    }
    // Groups stay together; within one, items go by folder path without regard to case, then by
    // date. An item without a folder counts as having an empty path and comes first.
    std::stable_sort(grouped.begin(), grouped.end(), [](const auto& ALeft, const auto& ARight) {
        if (ALeft->DuplicateGroup != ARight->DuplicateGroup)
            return ALeft->DuplicateGroup < ARight->DuplicateGroup;
        const QString l = ALeft->Folder ? ALeft->Folder->GetFolderPath() : QString();
        const QString r = ARight->Folder ? ARight->Folder->GetFolderPath() : QString();
        const int byPath = l.compare(r, Qt::CaseInsensitive);
        if (byPath != 0)
            return byPath < 0;
        return ALeft->Date < ARight->Date;
    });
    Items = grouped;
}

} // namespace kvnScannerBase
