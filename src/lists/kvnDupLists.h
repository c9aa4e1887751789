#pragma once

#include "engine/scan/kvnScanEngineTypes.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QString>

class TScanEngine;

// The main window's side of saved result lists (".dup") and of the last scan, without the
// window: names, folders, the last-scan test and the outcome of a save or a load, with the
// message the window shows. The format itself is the engine's (TScanEngine::SaveToFile,
// LoadFromFile).

// "DupFiles" + the local time as yyyyMMdd-hhmmss + ".dup".
QString DupListProposedFileName(const QDateTime& now);
// "Duplicate files (*.dup)", translated.
QString DupListDialogFilter();
// The keys of the remembered dialog folders.
inline constexpr char kDupListFolderKey[] = "Duplicate files";
inline constexpr char kExportFolderKey[] = "Export";
// The folder a dialog opens in: the one remembered under the key when it still exists, else
// the user's Documents folder.
QString ListDialogFolder(const QString& key);
// Remembers the folder of the chosen file under the key (saves the settings).
void RememberListDialogFolder(const QString& key, const QString& chosenFile);

// The list the engine saves after a scan: "AutoSaveLastScanResults.dup" in the auto-save folder.
QString LastScanFileName();
// "Import last scan results" is offered in the modes 0, 1 and 2 when the mode has no scanner
// plug-in and the last scan's file exists.
bool CanLoadLastScan(quint8 mode, bool modeHasScannerPlugin, const QString& lastScanFile);
// The same for the current mode, plug-in and settings. Asked on every right-click: it stats
// one file and reads nothing.
bool CanLoadLastScan();

// The outcome of a save or a load and the message the window shows for it (translated).
struct TDupListOutcome
{
    bool ok = false;
    bool warning = false; // a warning with the log link; else an information message
    QString message;
};

// Writes the engine's list; the reason of a failure goes to the log.
TDupListOutcome SaveDuplicateList(TScanEngine& engine, const QString& fileName);
// The headline of a list that could not be loaded: what is wrong with the file, the reason follows.
QString DupListLoadHeadline(const QString& fileName, const kvn::Error& error);
// Reads a list in place of the engine's result. A list that cannot be read leaves the result
// as it was and says why (the reason also goes to the log). On success the totals are counted
// again and `summary` receives them for the status line.
TDupListOutcome LoadDuplicateList(TScanEngine& engine, const QString& fileName, TSummaryInfo& summary);
