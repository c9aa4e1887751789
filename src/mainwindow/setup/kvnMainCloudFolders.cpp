// The cloud modes' folder lists: the refresh buttons beside the add buttons read the account again,
// drop the chosen folders that are gone from it and clear the results that came from the old state.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/dialogs/kvnWaitProgress.h"

#include <QBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

// Deletes every entry the plug-in no longer finds; positions are collected first and removed from
// the last, so that the earlier ones stay where they were.
void removeLostCloudFolders(QListWidget* list, const IScannerPluginRef& plugin)
{
    QList<int> lost;
    for (int row = 0; row < list->count(); ++row) {
        // The item's text is the path the plug-in looks up.
        if (!plugin->FolderFromPath(list->item(row)->text()))
            lost << row;
    }
    // The list sends no signals during the removal; RefreshCloudFolders calls FolderListChanged
    // once per list afterwards.
    const QSignalBlocker quiet(list);
    for (qsizetype i = lost.size() - 1; i >= 0; --i) {
        Logger().WriteLog(
            QStringLiteral("Folder gone from the cloud storage: ") + list->item(lost[i])->text(), lsvInfo);
        // takeItem only detaches the item, so it has to be deleted here. With rows 1 and 3 lost, 3
        // goes first and 1 still names the right entry.
        delete list->takeItem(lost[i]);
    }
}

} // namespace

// Builds one button per list, tag 1 for the folders to include and 2 for those to exclude. Both
// stay hidden until ShowCloudRefreshButtons meets a mode with cloud folders.
void TMainSetup::CreateCloudRefreshButtons()
{
    for (int tag : {1, 2}) {
        QWidget* area = tag == 1 ? layInclude : layExclude;
        // The row of the add buttons is expected as the first entry of the area's layout; the
        // button joins a layout only if that row is found.
        auto* column = qobject_cast<QBoxLayout*>(area->layout());
        auto* addRow =
            column && column->count() > 0 ? qobject_cast<QBoxLayout*>(column->itemAt(0)->layout()) : nullptr;
        auto* button = new QToolButton(area);
        button->setObjectName(tag == 1 ? QStringLiteral("imgDBoxRefreshIn")
                                       : QStringLiteral("imgDBoxRefreshEx"));
        button->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
        button->setText(Translate(QStringLiteral("Refresh")));
        // A theme without this icon would leave an empty button, so the text takes over.
        button->setToolButtonStyle(button->icon().isNull() ? Qt::ToolButtonTextOnly
                                                           : Qt::ToolButtonIconOnly);
        button->setToolTip(Translate(QStringLiteral("Refresh the folders of the cloud storage")));
        button->setVisible(false);
        if (addRow)
            addRow->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this] { RefreshCloudFolders(true); });
        (tag == 1 ? imgDBoxRefreshIn : imgDBoxRefreshEx) = button;
    }
}

void TMainSetup::ShowCloudRefreshButtons()
{
    const bool cloud = CurrentModeProfile().CloudFolders();
    for (QToolButton* button : {imgDBoxRefreshIn, imgDBoxRefreshEx}) {
        if (button)
            button->setVisible(cloud);
    }
}

// Returns true only if the account answered. False also covers a missing plug-in and a user who
// declined to lose the results; in those two cases the lists and results are left alone.
bool TMainSetup::RefreshCloudFolders(bool ShowWait)
{
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    if (!plugin || !fContext->scan.CheckRescan())
        return false;
    fContext->undo.crbClearResultsClick();
    if (ShowWait)
        TfmWaitProgress::ExecuteWaitProgress(QString());
    // The timer's state is read before it is stopped, so that only a preview that was running is
    // started again.
    const bool previewing = fContext->results.PreviewTimer().isActive();
    fContext->results.PreviewTimer().stop();
    const TMainFrame::TBusyLock busy(fContext->frame, TMainFrame::TStartButton::Running);
    layInclude->setEnabled(false);
    layExclude->setEnabled(false);
    // Runs on every way out from here, and before the busy lock ends, because it is declared after
    // it.
    auto restore = qScopeGuard([this, ShowWait, previewing] {
        if (ShowWait)
            TfmWaitProgress::ClearProgress();
        layInclude->setEnabled(true);
        layExclude->setEnabled(true);
        if (previewing)
            fContext->results.PreviewTimer().start();
    });

    // The account's top folder; none means no answer (no sign-in, no connection).
    const bool answered = !plugin->GetSubFolders(nullptr).isEmpty();
    if (answered) {
        plugin->Cleanup();
        removeLostCloudFolders(lbInclude, plugin);
        removeLostCloudFolders(lbExclude, plugin);
    } else {
        // bClearClick takes no list, so each one is made active first; list 1 comes last and stays
        // active.
        SetActiveFolderList(2);
        bClearClick();
        SetActiveFolderList(1);
        bClearClick();
    }

    // Needed after both branches, as the removals above were made with the lists' signals blocked.
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
    return answered;
}
