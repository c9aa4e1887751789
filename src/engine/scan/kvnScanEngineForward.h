#pragma once

#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <functional>
#include <QByteArray>
#include <QStringList>

class TFolderBase;

// The engine interface's forwarding to the outside scanners of the current mode: the scanner
// plug-in, the mail or contact scanner and the picture-library scanner. Like every engine interface
// procedure, each answers its neutral value without engine or scanner. Main thread only.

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
// Whether the scanner has the contact's address in slot 0..2 marked; false without scanner.
bool PluginGetEmailChecked(PFileItem item, int addressSlot);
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
