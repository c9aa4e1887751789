// The button bar under the result views: the selection menu, the action menu, delete and undo.
// The buttons are only ways in: the commands themselves live with the actions and the selection.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/kvnMain.h"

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
    bProcessSelection->setToolTip(
        Translate(QStringLiteral("Choose what you want to do with selected duplicates")));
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
    // The file actions are built with the window, after this bar: attached each time the menu opens.
    pmProcessing->clear();
    for (QAction* action : {actMoveSelected, actReplaceWithLinks, actRenameSelected, actDeleteSelected})
        pmProcessing->addAction(action);
    pmProcessing->addSeparator();
    pmProcessing->addAction(miClearResults);
    pmProcessing->addAction(actCleanResolved);
}
