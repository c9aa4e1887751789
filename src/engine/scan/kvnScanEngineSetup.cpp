/*
 * Passes calls from the windows to the scan engine and calls from the engine to the main window,
 * and stands in with a neutral result when the receiver is not there. The engine procedures ask
 * ScanEngine() once for the test and again for the use, so the engine must not go away between the
 * two. The window procedures get their pointer from usableMainWindow for each call and keep none.
 * The two media library tests at the end need neither and work from the item and the settings.
 */
#include "engine/scan/kvnScanEngineSetup.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineMail.h"
#include "engine/actions/kvnUndo.h"

#include <QPointer>

namespace {

// A QPointer turns null when its object is destroyed, so the controller may go away without
// signing off here.
QPointer<QObject> g_headerClickController;

// A window that is shutting down counts as absent, so late status or progress calls during exit do
// not reach it.
IMainWindowServices* usableMainWindow()
{
    IMainWindowServices* window = MainWindowServices();
    return window && !window->IsExiting() ? window : nullptr;
}

} // namespace

bool EngineSetIncludeFileMasks(const QString& masks)
{
    return ScanEngine() && bool(ScanEngine()->SetIncludeFileMasks(masks));
}

bool EngineSetExcludeFileMasks(const QString& masks)
{
    return ScanEngine() && bool(ScanEngine()->SetExcludeFileMasks(masks));
}

bool EngineSetIncludeFilePaths(const QStringList& paths)
{
    return ScanEngine() && bool(ScanEngine()->SetIncludeFilePaths(paths));
}

bool EngineSetExcludeFilePaths(const QStringList& paths)
{
    return ScanEngine() && bool(ScanEngine()->SetExcludeFilePaths(paths));
}

bool EngineSetMasterFilePaths(const QStringList& paths)
{
    return ScanEngine() && bool(ScanEngine()->SetMasterFilePaths(paths));
}

void EngineSetFileSizeMin(qint64 size)
{
    if (ScanEngine())
        ScanEngine()->FileSizeMin = size;
}

void EngineSetFileSizeMax(qint64 size)
{
    if (ScanEngine())
        ScanEngine()->FileSizeMax = size;
}

bool EngineSetCompareMode(quint8 mode, TKvnCompareOptions options, QString& AMessage)
{
    // Here a missing engine is reported in words as well, because the caller gets its reason for a
    // refusal from AMessage.
    if (!ScanEngine()) {
        AMessage = QStringLiteral("Uninitialized engine");
        return false;
    }
    return ScanEngine()->SetCompareMode(mode, options, AMessage);
}

void EngineSetImports(TImportProc proc)
{
    if (ScanEngine())
        ScanEngine()->FImports.Set(std::move(proc));
}

bool EngineHasImports()
{
    return ScanEngine() && ScanEngine()->FImports.Has();
}

void EngineSetHeaderClickController(QObject* controller)
{
    // Without an engine the call is dropped and an earlier controller stays stored; the getter
    // answers null until an engine exists again.
    if (ScanEngine())
        g_headerClickController = controller;
}

QObject* EngineHeaderClickController()
{
    return ScanEngine() ? g_headerClickController.data() : nullptr;
}

QStringList EngineIncludeFilePaths()
{
    return ScanEngine() ? ScanEngine()->IncludeFilePaths() : QStringList();
}

bool EngineCleanupActive()
{
    return ScanEngine() && ScanEngine()->Cleanup();
}

void EngineClearResults()
{
    if (ScanEngine())
        ScanEngine()->ClearResults();
}

void EngineCleanupScannerPlugin()
{
    if (ScanEngine())
        ScanEngine()->CleanupScannerPlugin();
}

void EngineCopyPhotoRecords()
{
    if (ScanEngine())
        CopyPhotoRecords(*ScanEngine());
}

bool EngineIsOutlookExpressMode()
{
    return ScanEngine() && IsOutlookExpressMode(*ScanEngine());
}

// Without an engine info keeps what the caller put in it, so it should come in with its start
// values.
void EngineGetSummaryInfo(TScanEngineSummaryInfo& info)
{
    if (ScanEngine())
        info = ScanEngine()->SummaryInfo();
}

void EngineGetSelectedInfo(int& SelCount, int& ActiveCount, QString& text)
{
    // Cleared before the engine is asked, so that the caller never sees old counts or text when
    // there is no engine.
    SelCount = ActiveCount = 0;
    text.clear();
    if (ScanEngine())
        text = ScanEngine()->GetSelectedInfo(SelCount, ActiveCount);
}

void EngineGetSelectedInfoItems(int& SelCount, int& ActiveCount, const QVector<qsizetype>& items,
                                QString& text)
{
    SelCount = ActiveCount = 0;
    text.clear();
    // An empty list ends here with zero counts and empty text; the engine is not asked.
    if (!ScanEngine() || items.isEmpty())
        return;
    // The engine counts in qsizetype while the callers take int, so the counts go through locals
    // and are narrowed afterwards.
    qsizetype sel = 0, active = 0;
    text = ScanEngine()->GetSelectedInfoItems(sel, active, items);
    SelCount = int(sel);
    ActiveCount = int(active);
}

void EngineCalcGroupStats(int index, int& SelCount, int& TotalCount)
{
    SelCount = TotalCount = 0;
    if (ScanEngine())
        ScanEngine()->CalcGroupStats(index, SelCount, TotalCount);
}

double EngineGetStatsByCategory(TFilterCategory category, bool& Found)
{
    // Found tells a true figure of 0 from no figure; it is false already when there is no engine
    // to set it.
    Found = false;
    return ScanEngine() ? ScanEngine()->GetStatsByCategory(category, Found) : 0;
}

PFileItem EngineOriginalItem(PFileItem item)
{
    // The condition covers both the engine and the item, so a null item gives null without
    // reaching the engine.
    return ScanEngine() && item ? ScanEngine()->OriginalItem(item) : nullptr;
}

void EngineFillPathList(QStringList& list)
{
    if (ScanEngine())
        ScanEngine()->FillPathList(list);
}

void EngineUpdateItem(int index)
{
    if (ScanEngine())
        ScanEngine()->UpdateItem(index);
}

bool EngineSaveToFile(const QString& fileName)
{
    if (!ScanEngine())
        return false;
    return bool(ScanEngine()->SaveToFile(fileName));
}

void GetDupFileVersion(QString& text)
{
    text = QStringLiteral("[Version 8]");
}

bool EngineUndoAction(int ActionNo, int TotalCount, const QDateTime& ActionStarted,
                      const std::function<void(int, int)>& progress, TUndoOutcome* outcome)
{
    // The engine takes outcome before progress, the other way round from this procedure. Without
    // an engine the answer is false and outcome is left as it was.
    return ScanEngine() && ScanEngine()->UndoAction(ActionNo, TotalCount, ActionStarted, outcome, progress);
}

// Both outputs keep the caller's values when there is no engine.
void EngineGetActionInfo(int ActionNo, int& AffectedCount, quint8& ActionType)
{
    if (ScanEngine())
        ScanEngine()->GetActionInfo(ActionNo, AffectedCount, ActionType);
}

void EngineSaveFileTimes(PFileItem item)
{
    // A null item is dropped here, as in the two procedures below, so callers need not test it
    // first.
    if (ScanEngine() && item)
        SaveFileTimes(item);
}

void EngineReleaseFileTimes(PFileItem item)
{
    if (ScanEngine() && item)
        ReleaseFileTimes(item);
}

void EngineRestoreFileTimes(PFileItem item, const QString& path)
{
    if (ScanEngine() && item)
        RestoreFileTimes(item, path);
}

bool MainWindowUsable()
{
    return usableMainWindow() != nullptr;
}

// 0 is also the answer without a window; MainWindowUsable tells the two cases apart.
int GetMainProgress()
{
    IMainWindowServices* window = usableMainWindow();
    return window ? window->MainProgress() : 0;
}

void SetMainProgress(int value)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->SetMainProgress(value);
}

void SetMainStatus(const QString& text)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->SetMainStatus(text);
}

void ClearMainStatus(bool keep)
{
    // keep leaves the present text standing, so a caller can pass its condition instead of testing
    // it.
    if (IMainWindowServices* window = usableMainWindow(); window && !keep)
        window->ClearMainStatus();
}

void EnableUndoButton(bool enabled)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->EnableUndoButton(enabled);
}

void SetMainUserCheck(bool value)
{
    if (IMainWindowServices* window = usableMainWindow())
        window->SetMainUserCheck(value);
}

void MainProcessMessages()
{
    if (IMainWindowServices* window = usableMainWindow())
        window->ProcessMessages();
}

bool ConfirmMasterSelect(bool& AChecked)
{
    // With no usable window nobody is asked: false lets the item be ticked, and AChecked stays as
    // the caller set it.
    if (!MainWindowUsable())
        return false;
    const QString spacer = QStringLiteral("    ");
    const int answer = TDialog::MessageCheck(
        Translate(QStringLiteral("Are you sure you want to select a master file?")) + spacer, mtConfirmation,
        {mbYes, mbNo}, AChecked,
        Translate(QStringLiteral("Disable this warning for this result set")) + spacer);
    // Any answer other than No lets the item be ticked.
    return answer == mrNo;
}

void SetMasterSelectWarning(bool value)
{
    // ConfirmMasterSelect above does not look at this flag before it asks.
    MasterSelectWarning = value;
}

// The library number is also the bit tested in MediaInfo, and that library's own setting must be
// on. With MediaInfo 5, libraries 1 and 4 can answer true and 2 cannot; a combined value such as 3
// falls to the default and is false.
bool FileItemInLibrary(PFileItem item, quint8 library)
{
    if (!item || !Settings.ShowDuplicatesInMediaLib())
        return false;
    switch (library) {
    case 1:
        return Settings.fSync_iTunes && (item->MediaInfo & 1);
    case 2:
        return Settings.IsIPhotoSyncMode() && (item->MediaInfo & 2);
    case 4:
        return Settings.fSync_WMP && (item->MediaInfo & 4);
    default:
        return false;
    }
}

// Coarser than FileItemInLibrary: a nonzero MediaInfo and one library switched on are enough, and
// the bits are not matched to the settings. Use the other test to ask about one given library.
bool FileItemInMediaLibrary(PFileItem item)
{
    return item && Settings.ShowDuplicatesInMediaLib() && item->MediaInfo != 0 &&
           (Settings.fSync_iTunes || Settings.IsIPhotoSyncMode() || Settings.fSync_WMP);
}
