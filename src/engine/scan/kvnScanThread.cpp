#include "engine/scan/kvnScanThread.h"

#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"
#include "core/kvnScanLog.h"
#include "engine/lists/kvnScanEngineImport.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnFileComparer.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/scan/kvnScanEngineMail.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "engine/scan/kvnScanEngineWalkVirtual.h"
#include "engine/scan/kvnScanSources.h"
#include "platform/Descriptors.h"
#include "platform/FileOps.h"
#include "platform/Memory.h"
#include "platform/PathText.h"

#include <cmath>
#include <exception>
#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QObject>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr quint8 kModeMusicFiles = 3;

bool threadStoreItemMode(quint8 mode)
{
    return mode == 4 || mode == 5 || mode == 12 || mode == 13;
}

bool isPictureMode(quint8 mode)
{
    return mode == 6 || mode == 8;
}

// A file the comparison dropped (changed, gone or unreadable since the walk) is always logged,
// whatever events the user chose: it is missing from the result without any other trace.
// Folders as the walk must take them: a folder reached through a symbolic link is walked under its
// real path, so that every item's path holds no link on its way. Actions refuse any path with a
// link among its folders (a link swapped in after the scan must never redirect them), and would
// otherwise refuse every file found below such a folder. A folder that does not resolve (gone,
// unreadable) is kept as given, and the walk reports it.
QStringList realFolders(const QStringList& folders, bool keepGiven)
{
    QStringList out;
    for (const QString& folder : folders) {
        auto real = kvn::fs::realPath(folder);
        QString walked = real ? *real : folder;
        if (folder.endsWith(QLatin1Char('/')) && !walked.endsWith(QLatin1Char('/')))
            walked += QLatin1Char('/');
        if (walked != folder) {
            Logger().WriteLog(QStringLiteral("[Scan] %1 is walked as %2, its real path")
                                  .arg(folder, walked));
            if (keepGiven)
                out << folder;
        }
        out << walked;
    }
    return out;
}

void logDropped(TKvnLogEvent event, const QString& folder, const QString& name, const QString& data)
{
    LogEngineFileEvent(event, folder, name, data);
}

// Master pruning, on a list sorted by group with the master items first in each group: a group
// keeps its items only when it holds a master item and at least one other. Items outside master
// folders in a group without master items go, and so do groups of master items only.
void pruneMasters(TFileItemList& files)
{
    quint32 masterGroup = 0;
    for (PFileItem item : files) {
        if (item->Master)
            masterGroup = item->DupGroup;
        else
            item->fProcessed = item->DupGroup != masterGroup;
    }
    files.RemoveIf([](PFileItem item) { return item->fProcessed; });
    // Walking backwards, the first item met of a group is its last: a master there means the
    // whole group is masters.
    quint32 group = 0;
    bool allMasters = false;
    for (qsizetype i = files.Count() - 1; i >= 0; --i) {
        PFileItem item = files[i];
        if (item->DupGroup != group) {
            group = item->DupGroup;
            allMasters = item->Master;
        }
        item->fProcessed = allMasters;
    }
    files.RemoveIf([](PFileItem item) { return item->fProcessed; });
}

// Groups numbered 1, 2, 3 in list order.
void renumber(TFileItemList& files)
{
    quint32 counter = 0, previous = 0;
    bool first = true;
    for (PFileItem item : files) {
        if (first || item->DupGroup != previous)
            ++counter;
        first = false;
        previous = item->DupGroup;
        item->DupGroup = counter;
        item->SortGroup = counter;
    }
}

} // namespace

void TScanThread::run()
{
    // The walk opens every folder from this thread.
    kvn::fs::useOwnCredentials();
    try {
        m_engine.Start();
    } catch (const std::exception& e) {
        WriteEngineError(QStringLiteral("[Scan] %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        WriteEngineError(QStringLiteral("[Scan] unknown exception"));
    }
}

void TScanEngine::ResetProgress()
{
    TScanProgress::Instance().Reset();
}

void TScanEngine::Stop()
{
    if (fExecuting)
        TScanProgress::Instance().RequestCancel();
}

void TScanEngine::GetCurrentProgress(TScanEngineStatusInfo& ProgressInfo) const
{
    TScanProgress& progress = TScanProgress::Instance();
    // A cloud plug-in that reports no progress of its own: the file it is at, and a fixed share
    // once it has listed a folder. The plug-in is asked outside the progress lock.
    const TScanEngineStatus status = progress.Snapshot().Status;
    if (status == esScanningCloud || status == esProcessingCloud) {
        const IScannerPluginRef plugin = GetCurrentScannerPlugin();
        if (plugin && !Supports<IScannerProgress>(static_cast<IKvnInterface*>(plugin.get()))) {
            const QString file = status == esScanningCloud ? plugin->GetCurrentProgressFile() : QString();
            progress.Update([&](TScanEngineProgressInfo& info) {
                if (info.Status == esScanningCloud) {
                    info.Path = file;
                } else if (info.Status == esProcessingCloud) {
                    info.Current = 60;
                    info.Total = 100;
                }
            });
        }
    }
    ProgressInfo = progress.StatusSnapshot(fTimeStarted.isValid() ? fTimeStarted.elapsed() : 0);
}

void TScanEngine::BuildFileList(TKvnScanOptions ScanOptions)
{
    ResetProgress();
    fScanOptions = ScanOptions;
    fFiles.Clear();
    fSelectedItem = nullptr;
    fLastScanError.clear();
    MasterSelectWarning = Settings.IsMasterMode();
    if (isPictureMode(fCompareMode)) {
        // The picture libraries are scanned on their scanner's own thread.
        if (TScannerPictureBase* pictures = PhotoScanner())
            pictures->StartScan();
        return;
    }
    if (fScanThread)
        fScanThread->wait();
    fScanThread = std::make_unique<TScanThread>(*this);
    if (!fFinishRelay)
        fFinishRelay = std::make_unique<QObject>();
    // Queued: the handler runs on this thread once the worker has ended.
    QObject::connect(
        fScanThread.get(), &QThread::finished, fFinishRelay.get(), [this] { ScanThreadTerminate(); },
        Qt::QueuedConnection);
    fExecuting = true;
    fTimeStarted.start();
    fScanThread->start();
}

void TScanEngine::ScanThreadTerminate()
{
    if (fScanThread)
        fScanThread->wait();
    fExecuting = false;
    if (OnFinishedScan)
        OnFinishedScan(fSummaryInfo);
    // A scan that could not run has nothing to save, and must not overwrite the last result.
    if (Settings.AutoSaveDuplicateList && fCompareMode < 4 && fLastScanError.isEmpty()) {
        const QString file = AutoSaveFileName();
        const bool saved = QDir().mkpath(kvn::fs::parentPath(file)) && SaveToFile(file).ok();
        if (!saved)
            Settings.AutoSaveDuplicateList = false;
    }
    fScanThread.reset();
}

bool TScanEngine::WaitForScanFinished(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    while (fExecuting && timer.elapsed() < msecs) {
        // Without an application there are no events to serve meanwhile: one wait, not a wake-up
        // every few milliseconds for nothing.
        const int slice = QCoreApplication::instance() ? 10 : int(std::max<qint64>(1, msecs - timer.elapsed()));
        const bool ended = fScanThread && fScanThread->wait(slice);
        if (ended && !QCoreApplication::instance()) {
            // A tool without an application object has no event loop to run the queued finish
            // handler: it runs here, as the thread has ended, and the queued call is dropped so
            // that a loop made later cannot run it a second time.
            QCoreApplication::removePostedEvents(fFinishRelay.get(), QEvent::MetaCall);
            ScanThreadTerminate();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return !fExecuting;
}

void TScanEngine::Start()
{
    kvn::platform::KeepLargeBlocksMapped();
    kvn::platform::ShareHeapsAmongThreads();
    // A scan makes and frees the same large blocks stage after stage, on every thread (the
    // walkers' findings, the buckets and their keys): kept in the heap while it runs, they cost
    // fresh pages once rather than at every stage, each page a fault of its own. What is free
    // goes back to the system when the scan ends. Up to 1 MiB: a tree of documents' lists and
    // keys (ten thousand files, some 160 KiB each) are kept; a million files' (8 to 16 MiB) are
    // given back as they go, where kept they stayed resident to the end, 4 to 5 MB at the peak.
    constexpr size_t kScanReusedBlocks = 1024 * 1024;
    const kvn::platform::TReusedLargeBlocks reused(kScanReusedBlocks);
    const bool direct = !fScanThread || QThread::currentThread() != fScanThread.get();
    if (direct) {
        if (fExecuting)
            return;
        fExecuting = true;
        fTimeStarted.start();
    }
    struct EndDirect
    {
        TScanEngine& e;
        bool direct;
        ~EndDirect()
        {
            if (direct)
                e.fExecuting = false;
        }
    } endDirect{*this, direct};

    TScanProgress& progress = TScanProgress::Instance();
    const std::atomic<bool>& cancel = progress.CancelFlag();
    fSummaryInfo = TScanEngineSummaryInfo{};
    fLastScanError.clear();
    fUnreadFiles = 0;
    fUnreadFolders = 0;
    fStopped = false;
    // However the scan ends, a stop asked for before it ended leaves a partial result.
    const auto noteStop = qScopeGuard([&] { fStopped = cancel.load(); });

    if (threadStoreItemMode(fCompareMode) && ScannerPlugin()) {
        // The scanner walks and groups on its own thread; its completion fills the summary.
        TMailScanRun run(*this);
        const kvn::Status status = run.Run(fClosing);
        if (fClosing.load())
            return;
        if (!status) {
            fLastScanError = status.error().message;
            WriteEngineError(QStringLiteral("[Scan] ") + fLastScanError);
        }
        progress.Update([](TScanEngineProgressInfo& info) {
            info.Path.clear();
            info.Status = esBuildingList;
        });
        return;
    }

    std::unique_ptr<TFileComparerClass> comparer = MakeFileComparer(fCompareMode, fCompareOptions);
    QString unavailable;
    if (threadStoreItemMode(fCompareMode) || !comparer) {
        unavailable = Translate(QStringLiteral("The \"%1\" scan mode is not available in this version."))
                          .arg(Translate(TKvnSettings::ComparisonModeName(fCompareMode)));
    } else {
        comparer->Available(unavailable);
    }
    if (!unavailable.isEmpty()) {
        fLastScanError = unavailable;
        WriteEngineError(QStringLiteral("[Scan] ") + unavailable);
        progress.Update([](TScanEngineProgressInfo& info) {
            info.Path.clear();
            info.Status = esBuildingList;
        });
        return;
    }

    const QStringList includes =
        MinimizeFolderList(fIncludeFilePaths, !fScanOptions.contains(soScanSubdirs));
    const TWalkOptions walkOptions = WalkOptionsFor(*this);
    TScanProgressRecordSink sink;
    // Walk: the import list, a plug-in's folders, or local folders.
    if (const TImportProc imports = TakeImports(*this)) {
        auto imported = ImportFiles(imports, walkOptions, fFiles, &cancel, &sink);
        if (!imported) {
            // The list could not be read: nothing was taken, and the scan says why.
            fLastScanError = imported.error().message;
            WriteEngineError(QStringLiteral("[Scan] ") + fLastScanError);
        }
        fSummaryInfo.TotalFiles = imported ? int(*imported) : 0;
    } else if (const IScannerPluginRef plugin = GetCurrentScannerPlugin()) {
        QString refused;
        if (PreparePluginScan(plugin, includes, fExcludeFilePaths, fScanOptions, refused)) {
            fSummaryInfo.TotalFiles =
                int(WalkPreparedVirtualFolders(plugin, fCompareMode, includes, walkOptions, fFiles, &cancel, &sink));
            if (const auto counted = Supports<IVirtualUnreadFolders>(plugin))
                fUnreadFolders = counted->UnreadFolders();
        } else if (!cancel.load()) {
            fLastScanError = refused;
            WriteEngineError(QStringLiteral("[Scan] ") + refused);
        }
        EndPluginScan(plugin);
    } else {
        // Excluded and master folders are matched both as given and as resolved: excluding more
        // is safe, and a master folder must still mark the files found under its real path.
        TWalkOptions local = walkOptions;
        local.excludePaths = realFolders(walkOptions.excludePaths, true);
        local.masterPaths = realFolders(walkOptions.masterPaths, true);
        local.pool = fStagePool.get();
        const QStringList realIncludes =
            MinimizeFolderList(realFolders(includes, false), !fScanOptions.contains(soScanSubdirs));
        TWalkUnread unread;
        fSummaryInfo.TotalFiles = int(WalkFolders(realIncludes, local, fFiles, &cancel, &sink, &unread));
        // The music scan reads songs: it counts those its filters let through, not every file
        // of the folders it walked.
        if (fCompareMode == kModeMusicFiles)
            fSummaryInfo.TotalFiles = int(fFiles.Count());
        fUnreadFiles = unread.files;
        fUnreadFolders = unread.folders;
    }
    if (fClosing.load())
        return;
    // The walk's listings are gone; the comparison starts on the pages they held.
    kvn::platform::ReturnFreedMemory(kvn::platform::kFreeHeapWorthReturning);

    progress.Update([&](TScanEngineProgressInfo& info) {
        info.Path.clear();
        info.Current = 0;
        info.Total = 0;
        info.Scanned = fSummaryInfo.TotalFiles;
        info.Status = esProcessing;
    });
    // A media library's member list loads while the files are compared (the first load of a
    // large library takes a while); the items are marked from it at the end.
    QFuture<void> libraries;
    if (Settings.ShowDuplicatesInMediaLib() && fFiles.Count() > 0)
        libraries = QtConcurrent::run([] { MediaLibraryBitsOf(QString()); });

    std::atomic<qint64> unreadInStages{0};
    TScanStageContext ctx;
    // The most threads any stage of this scan takes, judged by the cores free as the comparison
    // begins (the stages' budgets of descriptors and memory are made for it); a stage of rounds
    // takes fewer as it learns what a thread more gains and as other work takes cores.
    ctx.threads = ScanThreadCount();
    ctx.cancel = &cancel;
    ctx.unread = &unreadInStages;
    ctx.log = logDropped;
    ctx.progress = &sink;
    ctx.beforeStage = BeforeStage;
    ctx.pool = fStagePool.get();
    ctx.readPool = fReadPool.get();
    comparer->SetFiles(&fFiles);
    comparer->SetCancel(&cancel);
    comparer->FindGroups(ctx);
    fUnreadFiles += unreadInStages.load();
    comparer->FindDuplicates();

    TFileComparerSameItems sameItems(&fFiles);
    sameItems.Sort();
    sameItems.FindDuplicates();
    RunFilter(fFiles, comparer->KeepsLoneItems());
    // The files of no group are freed: most of the list on a usual tree.
    kvn::platform::ReturnFreedMemory(kvn::platform::kFreeHeapWorthReturning);
    if (fClosing.load())
        return;

    if (Settings.IsMasterMode())
        pruneMasters(fFiles);
    renumber(fFiles);
    RecalcSummary();
    progress.Update([](TScanEngineProgressInfo& info) {
        info.Path.clear();
        info.Status = esBuildingList;
    });
    if (fClosing.load() || !Settings.ShowDuplicatesInMediaLib())
        return;
    libraries.waitForFinished();
    for (PFileItem item : fFiles)
        item->MediaInfo = DetectMediaInfo(*this, item);
}
