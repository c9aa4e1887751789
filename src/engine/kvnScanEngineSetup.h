#pragma once

#include "core/kvnSettings.h"
#include "engine/kvnFileItem.h"
#include "engine/kvnScanEngineTypes.h"

#include <functional>
#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVector>

class QObject;
class TFolderBase;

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
bool EngineUndoAction(int ActionNo, int TotalCount, const QDateTime& ActionStarted);
void EngineGetActionInfo(int ActionNo, int& AffectedCount, quint8& ActionType);
void EngineSaveFileTimes(PFileItem item);
void EngineReleaseFileTimes(PFileItem item);
void EngineRestoreFileTimes(PFileItem item, const QString& path);

// The scanner plug-in of the current mode, on the item's virtual file. False without engine,
// plug-in, virtual file or the capability; the plug-in's error texts are not passed on.
bool UniPluginMoveFile(PFileItem item, const QString& targetPath);
bool UniPluginRenameFile(PFileItem item, const QString& newName);
bool DeletePluginItem(PFileItem item);
bool UniPluginMoveFileToTrash(PFileItem item);
bool UniPluginRestoreFileFromTrash(PFileItem item);
// The encoded preview picture; empty when there is none.
QByteArray UniPluginGetIconOrThumbnail(PFileItem item);

// The mail or contact scanner of the current mode; the index handed on is the item's
// Emails.OutlookIndex.
int PluginAddScanFolder();    // -1 without scanner
int PluginAddExcludeFolder(); // -1 without scanner
int PluginMoveSelected();     // 0 without scanner
int PluginDeleteSelected();   // 0 without scanner
void PluginGetScanFolderNames(QStringList& names);
void PluginGetExcludeFolderNames(QStringList& names);
void PluginDeleteItem(PFileItem item);
void PluginDisplayItem(PFileItem item);
void PluginDisplayFolder(PFileItem item);
void PluginMergeItem(PFileItem item);
void PluginClearScanFolders();
void PluginClearExcludeFolders();
void PluginDisplayDeletedItemsFolder();
void PluginRemoveScanFolder(int index);
void PluginRemoveExcludeFolder(int index);
void PluginSetEmailChecked(PFileItem item, int addressSlot, bool value);
void PluginSetItemChecked(PFileItem item, bool value);
void PluginSetOnMoveProgress(const std::function<void(void*, int)>& progress);

// The picture-library scanner of mode 6 or 8.
bool PhotoScannerCanPreviewFile(PFileItem item);
bool PhotoScannerCanDisplayFolders();
bool PhotoScannerCanDisplayTrash();
bool PhotoScannerCanDisplayItems();
bool PhotoScannerDeleteItem(PFileItem item);
void PhotoScannerDisplayItem(PFileItem item);
QString PhotoScannerGetPreviewFilePath(PFileItem item);
bool PhotoScannerHasItem(PFileItem item);
void PhotoScannerDisplayFolder(PFileItem item);
void PhotoScannerClearScanFolders();
void PhotoScannerClearExcludeFolders();
void PhotoScannerRemoveScanFolder(int index);
void PhotoScannerRemoveExcludeFolder(int index);
int PhotoScannerScanFolderCount();
int PhotoScannerExcludeFolderCount();
QString PhotoScannerAddScanFolderFromDialog();
QString PhotoScannerAddExcludeFolderFromDialog();
void PhotoScannerSetScanFolderPaths(const QStringList& paths);
QStringList PhotoScannerGetScanFolderPaths();
void PhotoScannerSetExcludeFolderPaths(const QStringList& paths);
QStringList PhotoScannerGetExcludeFolderPaths();
void PhotoScannerSetFileSizeMin(qint64 size);
void PhotoScannerSetFileSizeMax(qint64 size);
void PhotoScannerSetOnScanComplete(std::function<void()> handler);
void PhotoScannerSetOnScanProgress(std::function<void()> handler);
void PhotoScannerCancelScan();
void PhotoScannerDisplayTrash();
// Without engine or scanner the record is cleared.
void PhotoScannerGetSummaryInfo(TSummaryInfo& info);
void PhotoScannerGetScanInfo(TScanInfo& info);
bool FileItemPhotoDeleted(PFileItem item);
QString GetPhotoFolderPath(const TFolderBase* folder);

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
