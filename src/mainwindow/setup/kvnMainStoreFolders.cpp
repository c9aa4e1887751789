// The folder lists in the mail mode: the folders are a mail store's, chosen in the store's own
// picker and kept by its scanner; the lists show the scanner's folder paths.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/scan/kvnScanSources.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "sources/kvnMailScannerBase.h"

#include <exception>
#include <QListWidget>

bool TMainSetup::IsStoreFolderMode()
{
    return CurrentModeProfile().StoreItems();
}

void TMainSetup::ChooseMailStore()
{
    auto* mail = dynamic_cast<TMailScannerBase*>(Engine() ? Engine()->ScannerPlugin() : nullptr);
    if (!mail)
        return;
    // A scanner made before any store existed (Thunderbird not yet started once) is made again:
    // the store that appeared since is the one opened, without the mode being chosen again.
    mail->LookForNewStores();
    if (mail->HoldsNothing()) {
        EngineCleanupScannerPlugin();
        return;
    }
    // The store chosen when the mode was entered may have gone since (~/Maildir removed) while
    // another is there (Thunderbird's Local Folders): that one takes its place, and the folders
    // chosen of the store that went, and its result, go with it. Without another, nothing changes.
    if (mail->OffersFolders() || !ScanSources())
        return;
    const std::shared_ptr<IScanEnginePlugin> fresh = ScanSources()->MakeMailScanner(Settings.ComparisonMode());
    const auto* freshMail = dynamic_cast<const TMailScannerBase*>(fresh.get());
    if (!freshMail || freshMail == mail || !freshMail->OffersFolders())
        return;
    Logger().WriteLog(QStringLiteral("The mail store in use has gone: another one is opened"), lsvWarning);
    fContext->undo.crbClearResultsClick();
    EngineCleanupScannerPlugin();
    ClearLists();
}

void TMainSetup::SelectStoreFolder(int tag)
{
    const QString noStore =
        Translate(QStringLiteral("Cannot open a mail store: there is no Maildir folder ($MAILDIR or "
                                 "~/Maildir) and no Thunderbird profile with Local Folders."));
    ChooseMailStore();
    // A change of the mode family drops the scanner with the results; the store is opened again.
    if (Engine() && !Engine()->ScannerPlugin()) {
        QString message;
        EngineSetCompareMode(Settings.ComparisonMode(), Settings.CompareOptions, message);
    }
    if (!Engine() || !Engine()->ScannerPlugin()) {
        TDialog::MessageOpenLog(noStore, mtError, {mbOK});
        return;
    }
    int index = -1;
    try {
        index = tag == 1 ? PluginAddScanFolder() : PluginAddExcludeFolder();
    } catch (const std::exception& error) {
        TDialog::MessageOpenLog(QString::fromLocal8Bit(error.what()), mtError, {mbOK});
        index = -1;
    }
    if (index == -2) {
        TDialog::MessageOpenLog(noStore, mtError, {mbOK});
        return;
    }
    if (index < 0)
        return;
    QStringList names;
    if (tag == 1)
        PluginGetScanFolderNames(names);
    else
        PluginGetExcludeFolderNames(names);
    const QString name = names.value(index);
    QListWidget* list =
        tag == 1 ? static_cast<QListWidget*>(lbInclude) : static_cast<QListWidget*>(lbExclude);
    QListWidget* other =
        tag == 1 ? static_cast<QListWidget*>(lbExclude) : static_cast<QListWidget*>(lbInclude);
    if (name.isEmpty() || !list->findItems(name, Qt::MatchExactly).isEmpty())
        return;
    if (CheckFolderConflict(name, other) != mrIgnore) {
        // Refused: the scanner forgets the folder again, so that the list shows what it scans.
        if (tag == 1)
            PluginRemoveScanFolder(index);
        else
            PluginRemoveExcludeFolder(index);
        return;
    }
    const int row = AddItemsBoxWithIconDelete(list, name);
    list->scrollToItem(list->item(row));
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void TMainSetup::SyncStoreFolders(QListWidget* list)
{
    if (!IsStoreFolderMode() || !Engine() || !Engine()->ScannerPlugin())
        return;
    const bool include = list == static_cast<QListWidget*>(lbInclude);
    QStringList names;
    if (include)
        PluginGetScanFolderNames(names);
    else
        PluginGetExcludeFolderNames(names);
    // From the back, so that the indexes still to be visited stay valid.
    for (int i = int(names.size()) - 1; i >= 0; --i) {
        if (!list->findItems(names[i], Qt::MatchExactly).isEmpty())
            continue;
        if (include)
            PluginRemoveScanFolder(i);
        else
            PluginRemoveExcludeFolder(i);
    }
}
