#pragma once

#include "core/kvnSettings.h"
#include "engine/lists/kvnPendingImports.h"
#include "engine/results/kvnResultList.h"
#include "engine/results/kvnSpaceFreed.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "engine/scan/kvnScanPipeline.h"
#include "engine/scan/kvnWorkerPool.h"
#include "platform/Result.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TScannerPictureBase;
class TScanThread;
class QObject;
class IScanEnginePlugin;
struct TUndoOutcome;

// Which comparer a scan mode sorts and groups with; none in the mail, contact and picture modes.
enum class TComparerKind { None, CRC, BBB, FName, Tags, Virtual };

// The scan engine: the result lists, the five lists that describe a scan and the current mode.
// One per process. Its lists and items belong to the scan thread while a scan runs and to the
// main thread otherwise.
class TScanEngine
{
public:
    // Indexes of the five string lists.
    enum TargetSL { slIncludeFileMasks, slExcludeFileMasks, slIncludeFilePaths, slExcludeFilePaths,
                    slMasterFilePaths };

    TScanEngine(quint8 ComparisonMode, TKvnCompareOptions CompareOptions);
    ~TScanEngine();
    TScanEngine(const TScanEngine&) = delete;
    TScanEngine& operator=(const TScanEngine&) = delete;

    // Switches the mode. On failure AMessage says why and the previous mode is restored.
    bool SetCompareMode(quint8 ComparisonMode, TKvnCompareOptions CompareOptions, QString& AMessage);
    quint8 CompareMode() const { return fCompareMode; }
    TComparerKind ComparerKind() const { return fComparerKind; }
    TKvnCompareOptions CompareOptions() const { return fCompareOptions; }
    static TComparerKind ComparerKindForMode(quint8 mode);
    // The modes whose results belong to a scanner plug-in (cloud drives, empty folders): their
    // lists are not saved, and their files are acted on by the plug-in.
    static bool IsPluginMode(quint8 mode) { return mode == 7 || mode == 9 || mode == 11 || mode == 14; }
    // The mail or contact scanner of the current mode, and the picture-library scanner of mode 6 or 8.
    IScanEnginePlugin* ScannerPlugin() const { return fCurrentPlugin.get(); }
    TScannerPictureBase* PhotoScanner() const;
    // Lets go of the mail or contact scanner.
    void CleanupScannerPlugin() { fCurrentPlugin.reset(); }

    // The five lists by index. Writing fails while a scan runs; a bad index fails too.
    kvn::Result<QStringList> GetTargetSL(int index) const;
    kvn::Status SetTargetSL(int index, const QStringList& lines);
    // The masks are read and written as one text: ";" separates, double quotes group, blanks
    // and control characters outside quotes separate too; reading joins with ";" and drops blanks.
    QString IncludeFileMasks() const { return JoinMasks(fIncludeFileMasks); }
    QString ExcludeFileMasks() const { return JoinMasks(fExcludeFileMasks); }
    kvn::Status SetIncludeFileMasks(const QString& text) { return SetMasksText(slIncludeFileMasks, text); }
    kvn::Status SetExcludeFileMasks(const QString& text) { return SetMasksText(slExcludeFileMasks, text); }
    const QStringList& IncludeFileMaskList() const { return fIncludeFileMasks; }
    const QStringList& ExcludeFileMaskList() const { return fExcludeFileMasks; }
    const QStringList& IncludeFilePaths() const { return fIncludeFilePaths; }
    const QStringList& ExcludeFilePaths() const { return fExcludeFilePaths; }
    const QStringList& MasterFilePaths() const { return fMasterFilePaths; }
    kvn::Status SetIncludeFilePaths(const QStringList& v) { return SetTargetSL(slIncludeFilePaths, v); }
    kvn::Status SetExcludeFilePaths(const QStringList& v) { return SetTargetSL(slExcludeFilePaths, v); }
    kvn::Status SetMasterFilePaths(const QStringList& v) { return SetTargetSL(slMasterFilePaths, v); }
    static QStringList SplitMasks(const QString& text);
    static QString JoinMasks(const QStringList& masks);

    // The visible result list, by index.
    kvn::Result<PFileItem> Item(int AIndex) const;
    int ItemCount() const { return int(fFiles.Count()); }
    // In the picture-library modes the index is one of the library scanner's items.
    bool ItemValid(int AIndex) const;
    int RealItemCount() const
    {
        return int(fFiles.Count() + fFilesHiddenByFilter.Count() + fFilesHiddenByCategory.Count());
    }
    void FillPathList(QStringList& AList) const;

    TFileItemList& Files() { return fFiles; }
    const TFileItemList& Files() const { return fFiles; }
    const TFileItemList& FilesHiddenByFilter() const { return fFilesHiddenByFilter; }
    const TFileItemList& FilesHiddenByCategory() const { return fFilesHiddenByCategory; }

    // Undo bookkeeping: the processed items of one action batch over all three lists.
    void GetActionInfo(qint32 ActionNo, int& AffectedCount, quint8& ActionType) const;
    // Reverses every processed item of the batch (kvnUndo.cpp). False when the batch stays to be
    // undone: the user asked to retry the items not restored, or kept open a media player the undo
    // had to close (then nothing was restored and TUndoOutcome::Declined says so). AOutcome, when
    // given, receives the counts and reasons.
    // AProgress, when given, hears of each item of the batch as it is done (done, of total).
    bool UndoAction(qint32 ActionNo, int TotalCount, const QDateTime& ActionStarted,
                    TUndoOutcome* AOutcome = nullptr, const std::function<void(int, int)>& AProgress = {});

    // Selection rules (kvnSelectionRules.cpp). Indexes are positions in the visible list.
    void AutoSelect(TSelectMethod ASelectMethod);
    void SelectAll();
    void SelectItems(const QVector<qsizetype>& items);
    void SelectMaster();
    void SelectMaster(const QVector<qsizetype>& items);
    void UnSelectAll();
    void UnSelectItems(const QVector<qsizetype>& items);
    void ReverseSelection();
    void SelectAllButFolder(int ItemIndex, bool Recursive);
    void SelectAllButFolder(const QString& AFolder, bool Recursive);
    void SelectAllButFileType(int ItemIndex);
    void SelectAllInGroupButThisOne(int ItemIndex);
    void SelectDuplicatesInSameFolder(const QString& AFolder, bool ASelectInSubFolders);
    void SelectDuplicatesInSameAlbum(const QString& AlbumID, bool SelectInSubAlbums);
    // Fails on a bit-rate text that is not a whole number; the ticks made until then stay.
    kvn::Status SelectHighestBitRateInGroup(bool invert);
    void SelectLargestSizeInGroup();
    void SelectMediaDuplicates(quint8 media);
    void LeaveNewestOldestInEachFolder(bool aIsNewest);
    QVector<int> SelectDependentIPhotoItems(PFileItem aItem);

    // The SHA-256 digests of the result's files, in the checksum modes, where a file lacks them:
    // the scan proves files equal without digests, and they are made only for what shows or keeps
    // them (a saved list). Files that cannot be read now keep none, and are logged.
    void MakeContentDigests();

    // Saved result lists (kvnSavedList.cpp). Both do nothing in the scanner plug-in modes.
    // Makes the content digests the list keeps (MakeContentDigests) before it writes the list.
    kvn::Status SaveToFile(const QString& AFileName);
    // Replaces the result list only when the whole file was read; a failure changes nothing.
    kvn::Status LoadFromFile(const QString& AFileName);
    void DumpFileList() const;
    // The file of the automatic save after a scan, in Settings.AutoSaveDupsDirectory.
    static QString AutoSaveFileName();

    // Result-list maintenance (kvnScanEngineResults.cpp).
    void CleanResolved();
    void ClearResults();
    void RemoveByExtension(int AIndex);
    void RemoveByFolder(int AIndex) { RemoveByFolderImpl(AIndex, false); }
    void RemoveByFolderSub(int AIndex) { RemoveByFolderImpl(AIndex, true); }
    void SetCategoryFilter(TFilterCategory AFilter, bool ASetOnly);
    TFilterCategory CurrentCategoryFilter() const { return fCurrentCategoryFilter; }
    // Hides the items that the search filter rejects: the filter's IsFileSatisfy is asked with the
    // full name, size, modification time and group of every item. Items it hid before come back
    // first, and the category filter is applied again.
    template <typename TFilter>
    void FilterResults(TFilter& AFilesFilter)
    {
        // A filter that knows its date range as raw times spares converting every item's time to
        // local time, which costs more than all the rest of the matching.
        if constexpr (requires { AFilesFilter.DateBounds(); }) {
            const auto bounds = AFilesFilter.DateBounds();
            FilterResultsBy([&](const QString& name, qint64 size, qint64 msecs, quint32 group) {
                return AFilesFilter.IsFileSatisfyAt(name, size, msecs, group, bounds);
            });
        } else {
            FilterResultsBy([&](const QString& name, qint64 size, qint64 msecs, quint32 group) {
                return AFilesFilter.IsFileSatisfy(name, size, QDateTime::fromMSecsSinceEpoch(msecs), group);
            });
        }
    }
    // The item's modification time comes as milliseconds since the epoch.
    using TSearchPredicate = std::function<bool(const QString& fileName, qint64 size, qint64 modifiedMSecs,
                                                quint32 group)>;
    void FilterResultsBy(const TSearchPredicate& accepts);
    // Brings back every item hidden by the search filter.
    void CloseFilterResults();
    kvn::Status SortResults(int AColIndex, TColumnSortOrder ASortOrder);
    static TFilterCategory DetectCategory(const QString& AFileName);
    double GetStatsByCategory(TFilterCategory AFilter, bool& Found) const;
    // The members of the item's group that are not processed, and how many of them are ticked; with
    // an index outside the list, the same over every group.
    void CalcGroupStats(int AIndex, int& SelCount, int& TotalCount) const;
    QString GetSelectedInfo(int& SelCount, int& ActiveCount) const;
    QString GetSelectedInfoItems(qsizetype& SelCount, qsizetype& ActiveCount,
                                 const QVector<qsizetype>& items) const;
    PFileItem OriginalItem(const TFileItem* AItem) const;
    // The ticked, unprocessed items: how many, the room deleting them gives back (each file
    // once), how many differ in size from their group's kept file; or the same for given items.
    TTickedSummary TickedSummary() const;
    TTickedSummary TickedSummaryOf(const std::vector<PFileItem>& items) const;
    bool CheckRow(int AIndex) const { return fFiles.ValidIndex(AIndex) && (fFiles[AIndex]->SortGroup & 1u); }
    bool CheckProcessed(int AIndex) const { return fFiles.ValidIndex(AIndex) && fFiles[AIndex]->fProcessed; }
    // The originals and copies of the result as it stands (SummarizeDuplicates). With
    // `untickedGroupsKeep`, a group nobody ticked yet keeps the item that rule's automatic
    // selection keeps, so the figures before those ticks are the ones they bring.
    void RecalcSummary(std::optional<TSelectMethod> untickedGroupsKeep = std::nullopt);
    // Refreshes a mail or contact item from its scanner; nothing in the other modes.
    kvn::Status UpdateItem(int AIndex);

    // The scan (kvnScanThread.cpp). BuildFileList starts a scan on its own thread (main thread
    // only, never while one runs); the finish handler then runs on the thread that started it,
    // through its event loop.
    void BuildFileList(TKvnScanOptions ScanOptions);
    // Asks a running scan to stop; it ends early with what it has compared so far.
    void Stop();
    static void ResetProgress();
    void GetCurrentProgress(TScanEngineStatusInfo& ProgressInfo) const;
    // The scan thread's body: walk, compare, group, prune, number, summary; in the mail and contact
    // modes the wait for the mail scanner, whose items and figures it takes. Runs on the calling
    // thread when called directly; the finish handler is then not called.
    void Start();
    // The scan thread's termination handler: summary to OnFinishedScan, automatic save.
    void ScanThreadTerminate();
    // Waits until the scan thread has ended and its finish handler has run, processing the
    // calling thread's events meanwhile (with no QCoreApplication, the handler runs in this call).
    // True when no scan runs any more.
    bool WaitForScanFinished(int msecs);
    // Why the last scan found nothing ("" when it ran): a mode that cannot run here.
    const QString& LastScanError() const { return fLastScanError; }
    // Files of the last scan that could not be read or compared (each named in the log), and
    // folders that could not be read: the result may lack their duplicates.
    qint64 UnreadFiles() const { return fUnreadFiles; }
    qint64 UnreadFolders() const { return fUnreadFolders; }
    // The last scan was stopped before its end: its result is partial.
    bool WasStopped() const { return fStopped; }
    // Called on the scan thread right before each comparison stage (a seam for tests).
    std::function<void(TScanStage stage, const TItemBuckets& buckets)> BeforeStage;

    bool Cleanup() const { return fCleanup; }
    bool ScanThreadExecuting() const { return fExecuting; }
    const TScanEngineSummaryInfo& SummaryInfo() const { return fSummaryInfo; }
    TScanEngineSummaryInfo& MutableSummaryInfo() { return fSummaryInfo; }
    PFileItem SelectedItem() const { return fSelectedItem; }
    void SetSelectedItem(PFileItem item) { fSelectedItem = item; }
    int LastSortColumn() const { return fLastSortColumn; }
    TColumnSortOrder LastSortOrder() const { return fLastSortOrder; }
    int LastSortCount() const { return fLastSortCount; }
    void SetLastSort(int column, TColumnSortOrder order, int count)
    {
        fLastSortColumn = column;
        fLastSortOrder = order;
        fLastSortCount = count;
    }
    // Set by the scan thread for the life of a scan.
    void SetExecuting(bool executing) { fExecuting = executing; }

    TKvnScanOptions fScanOptions;
    qint64 FileSizeMin = 0; // 0 or less: no limit
    qint64 FileSizeMax = 0; // 0 or less: no limit
    TFinishEvent OnFinishedScan;
    TPendingImports FImports;

private:
    // Clears the batch number of every item still booked to a dropped batch (kvnUndo.cpp).
    void forgetBatch(qint32 ActionNo);
    // The folders a batch's move made that its undo could not remove yet, because items of the
    // batch still lay in them; kept only while the user retries those items.
    QHash<qint32, QStringList> fUndoLeftFolders;
    bool TrySetCompareMode(quint8 mode, TKvnCompareOptions options);
    kvn::Status CheckWritable(int index) const;
    kvn::Status SetMasksText(int index, const QString& text);
    QStringList* List(int index);
    const QStringList* List(int index) const;
    void RemoveByFolderImpl(int AIndex, bool withSubfolders);
    void RemoveFromMailScanner(const std::function<bool(const TFileItem*)>& matches);
    template <typename Pred>
    qsizetype RemoveFromAllLists(Pred pred);

    QStringList fIncludeFileMasks, fExcludeFileMasks, fIncludeFilePaths, fExcludeFilePaths, fMasterFilePaths;
    TFileItemList fFiles;
    TFileItemList fFilesHiddenByFilter;
    TFileItemList fFilesHiddenByCategory;
    bool fExecuting = false;
    TScanEngineSummaryInfo fSummaryInfo;
    TComparerKind fComparerKind = TComparerKind::None;
    TKvnCompareOptions fCompareOptions;
    TFilterCategory fCurrentCategoryFilter = fcAllFiles;
    quint8 fCompareMode = 0;
    bool fCleanup = false;
    int fLastSortColumn = -1;
    TColumnSortOrder fLastSortOrder = soAsc;
    int fLastSortCount = 0;
    PFileItem fSelectedItem = nullptr;
    std::shared_ptr<IScanEnginePlugin> fCurrentPlugin;         // mail or contact scanner of the mode
    std::shared_ptr<TScannerPictureBase> fPhotoScanner_IP;      // iPhoto library scanner
    std::shared_ptr<TScannerPictureBase> fPhotoScanner_PH;      // Photos library scanner
    std::unique_ptr<TScanThread> fScanThread;
    std::unique_ptr<QObject> fFinishRelay; // lives on the starting thread; runs the finish handler
    // The threads of the comparison stages, kept from one stage to the next and, for a while, to
    // the next scan: threads made for every stage were made, faulted their buffers in and ended
    // again while the others waited.
    std::unique_ptr<TWorkerPool> fStagePool;
    // The threads that read the checksum and byte stages' files, each with a descriptor table of its
    // own; kept as fStagePool is, and never given the walk's work.
    std::unique_ptr<TWorkerPool> fReadPool;
    // Set when the engine goes (the window closes) while a scan runs: the scan leaves at its next
    // check, and a mail scanner it waits for is cancelled rather than stopped.
    std::atomic<bool> fClosing{false};
    QElapsedTimer fTimeStarted;
    QString fLastScanError;
    qint64 fUnreadFiles = 0;
    qint64 fUnreadFolders = 0;
    bool fStopped = false;
};
