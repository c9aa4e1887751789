#pragma once

#include "core/kvnSettings.h"
#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <functional>
#include <QDateTime>
#include <QStringList>
#include <QVector>

class QObject;
struct TUndoOutcome;

// The engine interface: plain procedures around the one engine of the process (ScanEngine()), so
// that no window keeps an engine of its own. Every procedure first tests whether the engine
// exists; without it, it does nothing and answers the neutral value (0, false, empty, none, -1
// where stated). Main thread only, outside a scan unless said otherwise.

// Set-up of the next scan. Each answers false when the engine refused (a scan runs) or is missing.
bool EngineSetIncludeFileMasks(const QString& masks);
bool EngineSetExcludeFileMasks(const QString& masks);
bool EngineSetIncludeFilePaths(const QStringList& paths);
bool EngineSetExcludeFilePaths(const QStringList& paths);
bool EngineSetMasterFilePaths(const QStringList& paths);
void EngineSetFileSizeMin(qint64 size);
void EngineSetFileSizeMax(qint64 size);
// AMessage says why a mode could not be taken; "Uninitialized engine" without engine.
bool EngineSetCompareMode(quint8 mode, TKvnCompareOptions options, QString& AMessage);
void EngineSetImports(TImportProc proc);
bool EngineHasImports();
// Kept for the table view's header sorting; the engine never calls it.
void EngineSetHeaderClickController(QObject* controller);
QObject* EngineHeaderClickController();
QStringList EngineIncludeFilePaths();

// Status and result list.
bool EngineCleanupActive();
void EngineClearResults();
void EngineCleanupScannerPlugin();
void EngineCopyPhotoRecords();
bool EngineIsOutlookExpressMode();
void EngineGetSummaryInfo(TScanEngineSummaryInfo& info);
void EngineGetSelectedInfo(int& SelCount, int& ActiveCount, QString& text);
void EngineGetSelectedInfoItems(int& SelCount, int& ActiveCount, const QVector<qsizetype>& items,
                                QString& text);
void EngineCalcGroupStats(int index, int& SelCount, int& TotalCount);
double EngineGetStatsByCategory(TFilterCategory category, bool& Found);
PFileItem EngineOriginalItem(PFileItem item);
void EngineFillPathList(QStringList& list);
void EngineUpdateItem(int index);
// False when the file could not be written or there is no engine.
bool EngineSaveToFile(const QString& fileName);
void GetDupFileVersion(QString& text);

// Actions and undo.
// Progress: each item done, of the batch's items; outcome, when given, what came back (see
// TScanEngine::UndoAction).
bool EngineUndoAction(int ActionNo, int TotalCount, const QDateTime& ActionStarted,
                      const std::function<void(int, int)>& progress = {}, TUndoOutcome* outcome = nullptr);
void EngineGetActionInfo(int ActionNo, int& AffectedCount, quint8& ActionType);
void EngineSaveFileTimes(PFileItem item);
void EngineReleaseFileTimes(PFileItem item);
void EngineRestoreFileTimes(PFileItem item, const QString& path);

// The forwarding to the outside scanners is in kvnScanEngineForward.h.

// Bridges from the engine to the main window; nothing (false, 0) while it does not exist.
bool MainWindowUsable();
int GetMainProgress();
void SetMainProgress(int value);
void SetMainStatus(const QString& text);
void ClearMainStatus(bool keep);
void EnableUndoButton(bool enabled);
void SetMainUserCheck(bool value);
void MainProcessMessages();
// Asks whether a master file may be ticked. True when the user answered No (the item stays
// unticked); AChecked receives the "Disable this warning for this result set" box.
bool ConfirmMasterSelect(bool& AChecked);
void SetMasterSelectWarning(bool value);
// Library 1 iTunes, 2 iPhoto, 4 Windows Media Player; any other value is false.
bool FileItemInLibrary(PFileItem item, quint8 library);
bool FileItemInMediaLibrary(PFileItem item);
