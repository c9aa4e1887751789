// The button bar under the result views: the selection menu, the action menu, delete and undo.
// The buttons are only ways in: the commands themselves live with the actions and the selection.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/kvnPluginRegistry.h"
#include "mainwindow/kvnMain.h"
#include "views/kvnCombinedView.h"
#include "views/kvnResultTableModel.h"
#include "views/kvnResultTableView.h"

#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QPushButton>

QWidget* TfmMain::BuildResultButtons(QWidget* step3Page)
{
    layStep3Buttons = new QWidget(step3Page);
    layStep3Buttons->setObjectName(QStringLiteral("layStep3Buttons"));
    auto* row = new QHBoxLayout(layStep3Buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto button = [this, row](const char* text, const char* name) {
        auto* b = new QPushButton(Translate(QLatin1String(text)), layStep3Buttons);
        b->setObjectName(QLatin1String(name));
        b->setEnabled(false); // no result yet
        row->addWidget(b);
        return b;
    };
    bDuplicates = button("Modify Selection", "btnModifySelection");
    bDuplicates->setToolTip(Translate(QStringLiteral("Quickly modify bulk duplicate selection")));
    bProcessSelection = button("Manage Duplicates", "btnManageDuplicates");
    // Its hint follows the tip mode (bProcessSelectionMouseEnter).
    row->addStretch();
    crbDeleteChecked = button("Delete", "btnTrash");
    btnUndo = button("Undo", "btnUndo");
    btnUndo->setToolTip(Translate(QStringLiteral("Undo last operation")));
    connect(crbDeleteChecked, &QPushButton::clicked, this, &TfmMain::miDeleteClick);
    connect(btnUndo, &QPushButton::clicked, this, &TfmMain::btnUndoClick);

    pmDuplicates = new QMenu(bDuplicates);
    pmDuplicates->setObjectName(QStringLiteral("pmDuplicates"));
    auto entry = [this](const char* text, const char* name) {
        auto* action = pmDuplicates->addAction(Translate(QLatin1String(text)));
        action->setObjectName(QLatin1String(name));
        return action;
    };
    // The largest-file command writes its own log line.
    miLargest = entry("Select the largest file in each group", "miLargest");
    connect(miLargest, &QAction::triggered, this, &TfmMain::miLargestInGroupClick);
    auto rule = [this, entry](const char* text, const char* name, auto handler) {
        QAction* action = entry(text, name);
        connect(action, &QAction::triggered, this, [text, handler] {
            Logger().WriteLog(QStringLiteral("Click menu: ") + QLatin1String(text), lsvInfo);
            handler();
        });
        return action;
    };
    pmDuplicates->addSeparator();
    miLeaveNewest = rule("Keep the newest version in each Duplicate Group", "miLeaveNewest",
                         [this] { miAutoSelectClick(smSelectAllLeaveNewest); });
    miLeaveOldest = rule("Keep the oldest version in each Duplicate Group", "miLeaveOldest",
                         [this] { miAutoSelectClick(smSelectAllLeaveOldest); });
    miKeepOriginal = rule("Keep files with original names in each Duplicate Group", "miKeepOriginal",
                          [this] { miAutoSelectClick(smSelectAllLeaveOriginalName); });
    pmDuplicates->addSeparator();
    miReverse = rule("Reverse Selection", "miReverse", [this] { miInvertSelectionClick(); });
    miUnselect = rule("Unselect All", "miUnselect", [this] { miUnselectAllClick(); });
    connect(pmDuplicates, &QMenu::aboutToShow, this, &TfmMain::SetupSelectionMenu);
    bDuplicates->setMenu(pmDuplicates);

    pmProcessing = new QMenu(bProcessSelection);
    pmProcessing->setObjectName(QStringLiteral("pmProcessing"));
    connect(pmProcessing, &QMenu::aboutToShow, this, &TfmMain::SetupProcessingMenu);
    bProcessSelection->setMenu(pmProcessing);
    return layStep3Buttons;
}

void TfmMain::SetupSelectionMenu()
{
    // The folder result has no group order to keep one member by.
    const bool files = Settings.ComparisonMode() != 14;
    for (QAction* action : {miLargest, miLeaveNewest, miLeaveOldest, miKeepOriginal})
        action->setVisible(files);
}

void TfmMain::SetupProcessingMenu()
{
    // The exports and the clear entries join the file actions the first time the menu opens:
    // the export menus are built after this bar.
    if (!miExportList) {
        miExportList = new QMenu(Translate(QStringLiteral("Export List")), this);
        miExportList->menuAction()->setObjectName(QStringLiteral("miExportList"));
        QAction* all = miExportList->addMenu(pmExportList);
        all->setText(Translate(QStringLiteral("All")));
        all->setObjectName(QStringLiteral("miExportAll"));
        QAction* selected = miExportList->addMenu(pmExportListSelect);
        selected->setText(Translate(QStringLiteral("Selected")));
        selected->setObjectName(QStringLiteral("miExportSelect"));
        miClearResults = new QAction(Translate(QStringLiteral("Clear Results")), this);
        miClearResults->setObjectName(QStringLiteral("miClearResults"));
        connect(miClearResults, &QAction::triggered, this, &TfmMain::crbClearResultsClick);
        miCleanResolved2 =
            new QAction(Translate(QStringLiteral("Clear resolved duplicates from the list")), this);
        miCleanResolved2->setObjectName(QStringLiteral("miCleanResolved2"));
        connect(miCleanResolved2, &QAction::triggered, this, &TfmMain::miCleanResolvedClick);
        for (QAction** divider : {&miDeviderPM1, &miDeviderPM2}) {
            *divider = new QAction(this);
            (*divider)->setSeparator(true);
        }
        miDeviderPM1->setObjectName(QStringLiteral("miDeviderPM1"));
        miDeviderPM2->setObjectName(QStringLiteral("miDeviderPM2"));
    }
    const quint8 mode = Settings.ComparisonMode();
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const bool localFolders = mode <= 3 || mode == 10;
    actMoveSelected->setEnabled(mode != 6 && mode != 8 && (!plugin || plugin->SupportsMoveFiles()));
    actReplaceWithLinks->setEnabled(localFolders || (plugin && plugin->SupportsReplaceFiles()));
    actRenameSelected->setEnabled(localFolders || (plugin && plugin->SupportsRenameFiles()));
    actDeleteSelected->setEnabled(true);
    const bool hasRows = fCurrentViewMode == vmGroup ? fCombinedView->CountOrigItem() > 0
                                                     : sgFileList->ResultModel()->rowCount() > 0;
    for (QAction* action : {miExportList->menuAction(), miClearResults, miCleanResolved2})
        action->setEnabled(hasRows);
    NormalizeProcessingMenu();
}
