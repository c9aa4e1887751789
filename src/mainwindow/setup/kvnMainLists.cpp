// The two folder lists of step 1: what may be added, the warnings of refused folders, removing
// and clearing.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnTransparentMsg.h"

#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

namespace {

// Local folders are listed with a trailing separator, so "/a/b" and "/a/b/" are one folder, and
// the "inside" test of the conflict check compares whole path components.
QString asListedFolder(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool isExistingFolder(const QString& path)
{
    const auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    return st && st->isDirectory();
}

QStringList listedFolders(const QListWidget* list)
{
    QStringList folders;
    for (int row = 0; row < list->count(); ++row)
        folders.append(list->item(row)->data(Qt::UserRole).toString());
    return folders;
}

// Paths are case-sensitive here, so a folder is listed once by its exact text.
bool isListed(const QListWidget* list, const QString& folder)
{
    return listedFolders(list).contains(asListedFolder(folder));
}

// Colours of the active and the inactive list (background, border, hint text).
constexpr const char* kActiveListStyle = "QListWidget { background: #F0F9FE; border: 1px solid #009BFD; }";
constexpr const char* kInactiveListStyle = "QListWidget { background: #F6F6F6; border: 1px solid #808080; }";
constexpr const char* kActiveHintStyle = "color: #009BFD;";
constexpr const char* kInactiveHintStyle = "color: #909090;";

} // namespace

bool TMainSetup::IsLocalFolderMode()
{
    return CurrentModeProfile().LocalFolders();
}

QListWidget* TMainSetup::ActiveList() const
{
    return fActiveFolderList == 2 ? static_cast<QListWidget*>(lbExclude) : lbInclude;
}

void TMainSetup::SetActiveFolderList(int value)
{
    if (value == fActiveFolderList)
        return;
    if (value == -1)
        value = 1;
    fActiveFolderList = value;
    const bool first = value == 1;
    lbInclude->setStyleSheet(QLatin1String(first ? kActiveListStyle : kInactiveListStyle));
    lbExclude->setStyleSheet(QLatin1String(first ? kInactiveListStyle : kActiveListStyle));
    txtInfoInc->setStyleSheet(QLatin1String(first ? kActiveHintStyle : kInactiveHintStyle));
    txtInfoExc->setStyleSheet(QLatin1String(first ? kInactiveHintStyle : kActiveHintStyle));
    ActiveList()->setFocus();
    LayoutDropHints(false);
}

QStringList TMainSetup::IncludeFolders() const
{
    return listedFolders(lbInclude);
}

QStringList TMainSetup::ExcludeFolders() const
{
    return listedFolders(lbExclude);
}

int TMainSetup::AddItemsBoxWithIconDelete(QListWidget* list, const QString& text)
{
    auto* item = new QListWidgetItem(kvn::platform::displayFileName(text), list);
    item->setData(Qt::UserRole, text);
    item->setToolTip(item->text());
    const QSignalBlocker quiet(list);
    list->clearSelection();
    const int index = list->row(item);
    list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    UpdateItemDeleteIcon(item);
    return index;
}

bool TMainSetup::AddFolderItem(QListWidget* list, const QString& folder)
{
    const int index = AddItemsBoxWithIconDelete(list, asListedFolder(folder));
    list->scrollToItem(list->item(index));
    FolderListChanged(list);
    return true;
}

void TMainSetup::UpdateItemDeleteIcon(QListWidgetItem* item)
{
    static const QIcon deleteIcon(QStringLiteral(":/mainwindow/IconDelete"));
    // An entry that is not selected keeps the icon's room, blank: without an icon the view drew
    // its text at the very edge and its row lower, apart from the selected entry below it.
    static const QIcon blankIcon = [] {
        QPixmap blank(deleteIcon.availableSizes().value(0, QSize(16, 16)));
        blank.fill(Qt::transparent);
        return QIcon(blank);
    }();
    item->setIcon(item->isSelected() ? deleteIcon : blankIcon);
}

void TMainSetup::UpdateItems(QListWidget* list)
{
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        item->setToolTip(item->text());
        UpdateItemDeleteIcon(item);
    }
    if (list->currentRow() < 0 && list->count() > 0)
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void TMainSetup::FolderListChanged(QListWidget* list)
{
    if (list->selectedItems().isEmpty() && list->count() > 0)
        list->setCurrentRow(list->count() - 1, QItemSelectionModel::ClearAndSelect);
    for (int row = 0; row < list->count(); ++row)
        UpdateItemDeleteIcon(list->item(row));
    if (list == lbInclude)
        WriteFolderListFile();
}

QString TMainSetup::FolderConflictText(const QString& included, const QString& excluded)
{
    const auto shown = [](QString folder) {
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        return kvn::platform::displayFileName(folder);
    };
    // Only the files of that one folder go missing: the other included folders are still scanned.
    if (included == excluded)
        return Translate(QStringLiteral("The folder '%1' is both included and excluded: none of its files "
                                        "will be found."))
            .arg(shown(included));
    return Translate(QStringLiteral("The included folder '%1' lies inside the excluded folder '%2': none of "
                                    "its files will be found."))
        .arg(shown(included), shown(excluded));
}

int TMainSetup::CheckFolderConflict(const QString& path, const QListWidget* otherList)
{
    // The folder comparison compares its two lists with each other: nothing there conflicts.
    if (CurrentModeProfile().masterFolders)
        return mrIgnore;
    const QString folder = asListedFolder(path);
    const bool addingToExclude = otherList == lbInclude;
    for (const QString& entry : listedFolders(otherList)) {
        const QString other = asListedFolder(entry);
        const bool conflict =
            folder == other || (addingToExclude ? other.startsWith(folder) : folder.startsWith(other));
        if (conflict)
            return TDialog::Message(FolderConflictText(addingToExclude ? other : folder,
                                                       addingToExclude ? folder : other),
                                    mtInformation, {mbCancel, mbIgnore});
    }
    return mrIgnore;
}

void TMainSetup::AddIncludeFolder(const QString& path)
{
    if (!Settings.CheckExclusionFolder(path, true)) {
        fContext->scan.RunTimer().Defer([this] { ShowDropWarningExclusion(); });
        return;
    }
    const bool exists = isExistingFolder(path);
    if (!isListed(lbInclude, path) && (exists || !CurrentModeProfile().fileScan)) {
        quint16 reason = 0;
        if (TKvnSpecialFolders::CheckSpecialPathName(path, reason)) {
            if (reason == TKvnSpecialFolders::kReasonSystem)
                fContext->scan.RunTimer().Defer([this] { ShowDropWarningSysApp(); });
            else
                fContext->scan.RunTimer().Defer([this, path] { ShowDropWarningHidden({path}); });
            return;
        }
        if (CheckFolderConflict(path, lbExclude) == mrIgnore)
            AddFolderItem(lbInclude, path);
        return;
    }
    if (!exists && IsLocalFolderMode())
        TDialog::Message(Translate(QStringLiteral("The specified directory does not exist")), mtInformation,
                         {mbOK});
}

void TMainSetup::AddExcludeFolder(const QString& path)
{
    const bool exists = isExistingFolder(path);
    if (!isListed(lbExclude, path) && (exists || !CurrentModeProfile().fileScan)) {
        if (CheckFolderConflict(path, lbInclude) == mrIgnore)
            AddFolderItem(lbExclude, path);
        return;
    }
    if (!exists && IsLocalFolderMode())
        TDialog::Message(Translate(QStringLiteral("The specified directory does not exist")), mtInformation,
                         {mbOK});
}

void TMainSetup::AddIncludeFolders(const QStringList& paths)
{
    if (fContext->frame.Locked()) {
        TDialog::Message(
            Translate(QStringLiteral("Scan is already in progress. Please wait until the scan is "
                                     "finished and try again.")),
            mtInformation, {mbOK});
        return;
    }
    bool refusedSystem = false;
    QStringList refusedHidden;
    for (const QString& path : paths) {
        if (isListed(lbInclude, path) || !isExistingFolder(path))
            continue;
        quint16 reason = 0;
        if (TKvnSpecialFolders::CheckSpecialPathName(path, reason)) {
            if (reason == TKvnSpecialFolders::kReasonSystem)
                refusedSystem = true;
            else
                refusedHidden.append(path);
            continue;
        }
        AddFolderItem(lbInclude, path);
    }
    // Handed over from another start: the warning follows at once, there is no drop to finish.
    if (refusedSystem && !refusedHidden.isEmpty())
        ShowDropWarningVarious();
    else if (refusedSystem)
        ShowDropWarningSysApp();
    else if (!refusedHidden.isEmpty())
        ShowDropWarningHidden(refusedHidden);
}

void TMainSetup::lSelectFoldersDClick(int tag)
{
    if (tag != 1 && tag != 2)
        return;
    SetActiveFolderList(tag);
    const TModeProfile profile = CurrentModeProfile();
    if (profile.folders == TModeProfile::fdStore) {
        SelectStoreFolder(tag);
        return;
    }
    // The library and cloud modes choose their folders in their plug-in's own picker.
    if (profile.folders == TModeProfile::fdPlugin) {
        const IScannerPluginRef plugin = GetCurrentScannerPlugin();
        if (!plugin)
            return;
        // The picker is modal. Its refresh marks the start button running for a while.
        const TMainFrame::TBusyLock busy(fContext->frame);
        IVirtualFolderRef chosen;
        // Refresh reads the account again from its top, as the list's refresh button does.
        const TVirtualSelectDialogRefresh refresh = [this] { return RefreshCloudFolders(false); };
        const QString title =
            Translate(tag == 1 ? QStringLiteral("Include to Scan") : QStringLiteral("Exclude from Scan"));
        const QString prompt = Translate(QStringLiteral("Select folder"));
        if (plugin->SelectFolder(title, prompt, true, nullptr, chosen, refresh) && chosen) {
            QString path = chosen->DisplayPath();
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            if (tag == 1)
                AddIncludeFolder(path);
            else
                AddExcludeFolder(path);
        }
        return;
    }
    // The picture modes choose their folders in their sources' own pickers; no such mode is offered
    // by this build.
    if (profile.folders != TModeProfile::fdLocal)
        return;
    const bool master = Settings.IsMasterMode();
    QString caption;
    if (tag == 1)
        caption = master ? QStringLiteral("Select Master Folder") : QStringLiteral("Include to Scan");
    else
        caption = master ? QStringLiteral("Folder to scan") : QStringLiteral("Exclude from Scan");
    QStringList picked;
    if (!SelectFolders(Translate(caption), picked))
        return;
    for (const QString& folder : picked) {
        if (tag == 1)
            AddIncludeFolder(asListedFolder(folder));
        else
            AddExcludeFolder(asListedFolder(folder));
    }
}

void TMainSetup::DropOnList(int tag, const QStringList& paths)
{
    if (!IsLocalFolderMode()) {
        ShowDropRefused();
        AnimateDropArrows(false);
        return;
    }
    SetActiveFolderList(tag);
    for (const QString& path : paths) {
        // Dropped files are no scan targets; only folders are taken.
        if (!isExistingFolder(path))
            continue;
        if (tag == 1)
            AddIncludeFolder(asListedFolder(path));
        else
            AddExcludeFolder(asListedFolder(path));
    }
    AnimateDropArrows(false);
}

void TMainSetup::ShowDropRefused()
{
    fShowExcludeBalloon = false;
    // In tip mode the balloon at the scan mode says why; otherwise the overlay over the window.
    QLabel* lcScanModeCaption = fContext->frame.ModeCaption();
    if (Settings.TurnOnTipMode && lcScanModeCaption && lcScanModeCaption->isVisible())
        fContext->help.ShowTip(lcScanModeCaption,
                               QPointF(lcScanModeCaption->width() - 5, lcScanModeCaption->height() - 5),
                               atRightTop, 15);
    else
        TfmTransparentMsg::ExecuteTransparentMsg(DaDDisable, true);
}

void TMainSetup::bRemoveClick()
{
    // A double click or key press that arrives while the message of the first is shown.
    if (fRemoving)
        return;
    fRemoving = true;
    QListWidget* list = ActiveList();
    if (list->selectedItems().isEmpty()) {
        TDialog::Message(
            Translate(QStringLiteral("No items selected. Please select the folder you want to remove.")),
            mtInformation, {mbOK});
        fRemoving = false;
        return;
    }
    {
        // The change handler would select another entry while the selected ones go.
        const QSignalBlocker quiet(list);
        for (int row = list->count() - 1; row >= 0; --row) {
            if (list->item(row)->isSelected())
                delete list->takeItem(row);
        }
        if (list->count() == 0)
            list->setCurrentRow(-1);
    }
    SyncStoreFolders(list);
    FolderListChanged(list);
    fRemoving = false;
}

void TMainSetup::bClearClick()
{
    QListWidget* list = ActiveList();
    {
        const QSignalBlocker quiet(list);
        list->clear();
        list->setCurrentRow(-1);
    }
    SyncStoreFolders(list);
    FolderListChanged(list);
}

void TMainSetup::ShowDropWarningSysApp()
{
    fContext->services.BringToFront();
    TDialog::MessageOpenLog(
        Translate(QStringLiteral("Some folders cannot be added because \"Skip System and "
                                 "Application folders\" option is enabled")),
        mtWarning, {mbOK});
}

void TMainSetup::ShowDropWarningExclusion()
{
    fContext->services.BringToFront();
    TDialog::MessageOpenLog(
        Translate(QStringLiteral("This folder cannot be selected because it's been added to "
                                 "the exclusion list.\r\nPlease go to Settings->Ignore List "
                                 "to get more details.")),
        mtError, {mbOK});
}

void TMainSetup::ShowDropWarningHidden(const QStringList& folders)
{
    fContext->services.BringToFront();
    // The folders by name: a hidden folder is often one the user did not know was hidden.
    QString message = Translate(QStringLiteral("Some folders cannot be added, because \"Include Hidden "
                                               "Objects\" option is not enabled")) +
                      QLatin1Char(':');
    for (const QString& folder : folders)
        message += QLatin1Char('\n') + kvn::platform::displayFileName(folder);
    TDialog::MessageOpenLog(message, mtWarning, {mbOK});
}

void TMainSetup::ShowDropWarningVarious()
{
    fContext->services.BringToFront();
    TDialog::MessageOpenLog(
        Translate(
            QStringLiteral("Some folders were not added in accordance with the current program settings")),
        mtWarning, {mbOK});
}
