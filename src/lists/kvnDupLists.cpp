/*
 * Stands between a window and the scan engine for saved result lists: it proposes names and
 * folders for the file dialogs, then passes the chosen file to the engine. Engine errors are
 * logged here and turned into a TDupListOutcome with translated text, so callers need not
 * interpret an error themselves. The dialog folder lives in Settings, where one call stores it
 * under a key and a later one reads it back.
 */
#include "lists/kvnDupLists.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "engine/lists/kvnSavedList.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// Symbolic links are followed, so a link to a folder counts as one; a path whose stat fails gives
// false.
bool isFolder(const QString& path)
{
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    return st && st->isDirectory();
}

} // namespace

QString DupListProposedFileName(const QDateTime& now)
{
    // For 5 March 2024, 14:07:09 this gives "DupFiles20240305-140709.dup". The fixed-width fields
    // make names sort by time, but two calls within the same second give the same name.
    return QStringLiteral("DupFiles") + now.toString(QStringLiteral("yyyyMMdd-hhmmss")) +
           QStringLiteral(".dup");
}

QString DupListDialogFilter()
{
    return Translate(QStringLiteral("Duplicate files")) + QStringLiteral(" (*.dup)");
}

QString ListDialogFolder(const QString& key)
{
    const QString remembered = Settings.GetFolderDialogValue(key);
    // A remembered folder that has since been deleted or unmounted fails this test, and the choice
    // falls through to Documents.
    if (!remembered.isEmpty() && isFolder(remembered))
        return remembered;
    QString documents = TKvnSpecialFolders::GetDocumentsDirectory().value(0);
    if (documents.isEmpty())
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a Documents folder the dialog would open in the working directory: home instead.
    return isFolder(documents) ? documents : QDir::homePath();
}

void RememberListDialogFolder(const QString& key, const QString& chosenFile)
{
    Settings.SetFolderDialogValue(key, kvn::fs::parentPath(chosenFile));
}

QString LastScanFileName()
{
    return TScanEngine::AutoSaveFileName();
}

bool CanLoadLastScan(quint8 mode, bool modeHasScannerPlugin, const QString& lastScanFile)
{
    // Tested before the stat, so a mode such as 3, or one with a scanner plug-in, is refused
    // without touching the disk.
    if (modeHasScannerPlugin || mode > 2)
        return false;
    auto st = kvn::fs::statPath(lastScanFile, kvn::fs::Follow::Yes);
    return st && st->isRegular();
}

bool CanLoadLastScan()
{
    return CanLoadLastScan(Settings.ComparisonMode(), GetCurrentScannerPlugin() != nullptr,
                           LastScanFileName());
}

TDupListOutcome SaveDuplicateList(TScanEngine& engine, const QString& fileName)
{
    auto saved = engine.SaveToFile(fileName);
    if (!saved) {
        Logger().WriteLog(QStringLiteral("Failed to save duplicate list: ") + saved.error().message,
                          lsvError);
        // The message stays general and the reason is only in the log, unlike a failed load, whose
        // message carries both.
        return {false, true, Translate(QStringLiteral("Failed to save duplicate list."))};
    }
    return {true, false, Translate(QStringLiteral("Duplicate list saved successfully."))};
}

QString DupListLoadHeadline(const QString& fileName, const kvn::Error& error)
{
    using KvnSavedList::TLoadFault;
    switch (KvnSavedList::LoadFaultOf(fileName, error)) {
    case TLoadFault::Unreadable: return Translate(QStringLiteral("The duplicate list could not be read."));
    case TLoadFault::Empty: return Translate(QStringLiteral("The duplicate list file is empty."));
    case TLoadFault::CutShort:
        return Translate(QStringLiteral("The duplicate list is incomplete: the file ends too early."));
    case TLoadFault::NotAList: return Translate(QStringLiteral("The file is not a duplicate list."));
    case TLoadFault::Unsupported: break;
    }
    // Placed after the switch so that a fault value matching no case still gets a headline.
    return Translate(QStringLiteral("Duplicate list structure is not supported by current $APP_NAME$ version."));
}

TDupListOutcome LoadDuplicateList(TScanEngine& engine, const QString& fileName, TSummaryInfo& summary)
{
    auto loaded = engine.LoadFromFile(fileName);
    if (!loaded) {
        // Returning from this branch leaves `summary` untouched, so the caller's earlier totals
        // stay.
        Logger().WriteLog(QStringLiteral("Failed to load duplicate list: ") + loaded.error().message,
                          lsvError);
        return {false, true, DupListLoadHeadline(fileName, loaded.error()) + QStringLiteral("\n\n") +
                                 loaded.error().message};
    }
    // Must run before the fields are copied, since they are to describe the list just loaded.
    engine.RecalcSummary();
    const TScanEngineSummaryInfo& info = engine.SummaryInfo();
    summary.TotalItemsCount = info.TotalFiles;
    summary.OriginalItemsCount = info.OriginalFiles;
    summary.OriginalItemsSize = info.OriginalSize;
    summary.DuplicateItemsCount = info.DuplicateFiles;
    summary.DuplicateItemsSize = info.DuplicateSize;
    // An empty list still counts as a successful load: `ok` is true, `summary` has been filled,
    // and only the message differs.
    if (summary.TotalItemsCount < 1)
        return {true, false,
                Translate(QStringLiteral("Nothing to process. Duplicate files list is empty."))};
    return {true, false, Translate(QStringLiteral("Duplicate list imported successfully."))};
}
