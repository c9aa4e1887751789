// Saved result lists, the last scan's list and the scan of the files a workbook lists: the
// commands, their dialogs and the "Import List" buttons and menu.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "lists/kvnDupLists.h"
#include "lists/kvnExcelImport.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// The modes whose result is a list the engine saves and reads: not the mail, contact and
// picture-library modes, and not a mode served by a scanner plug-in.
bool listCommandsOffered()
{
    return !CurrentModeProfile().ScannerItems() && GetCurrentScannerPlugin() == nullptr;
}

} // namespace

TMainListCommands::TMainListCommands(QWidget& window) : fWindow(window) {}

void TMainListCommands::Build(QBoxLayout* footer, QPushButton* start, QStackedWidget* steps,
                              QWidget* emptyResult)
{
    auto command = [this](const char* name, const QString& text, void (TMainListCommands::*handler)()) {
        auto* action = new QAction(text, &fWindow);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    fSaveToFile = command("miSaveToFile", QStringLiteral("Save duplicate list to file"),
                          &TMainListCommands::miSaveToFileClick);
    fLoadFromFile = command("miLoadFromFile", QStringLiteral("Import duplicate list from file"),
                            &TMainListCommands::miLoadFromFileClick);
    fLastScan = command("miLastScan", QStringLiteral("Import last scan results"),
                        &TMainListCommands::miLastScanClick);

    fLoadMenu = new QMenu(&fWindow);
    fLoadMenu->setObjectName(QStringLiteral("pmLoadList"));
    fLoad = fLoadMenu->addAction(QStringLiteral("Import duplicate list from file"));
    fLoad->setObjectName(QStringLiteral("miLoad"));
    connect(fLoad, &QAction::triggered, this, &TMainListCommands::miLoadFromFileClick);
    fLoadLast = fLoadMenu->addAction(QStringLiteral("Import last scan results"));
    fLoadLast->setObjectName(QStringLiteral("miLoadLast"));
    connect(fLoadLast, &QAction::triggered, this, &TMainListCommands::miLastScanClick);
    fImportSavedScan = fLoadMenu->addAction(QStringLiteral("Import Saved Scan"));
    fImportSavedScan->setObjectName(QStringLiteral("miImportSavedScan"));
    connect(fImportSavedScan, &QAction::triggered, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Import Saved Scan"));
        fContext->scan.RunTimer().Defer([this] { fContext->setup.LoadScanFile(0); });
    });
    fImportExcel = fLoadMenu->addAction(QStringLiteral("Import from Excel"));
    fImportExcel->setObjectName(QStringLiteral("miImportExcel"));
    connect(fImportExcel, &QAction::triggered, this, &TMainListCommands::miImportExcelClick);

    // The corner buttons of step 1 and step 2 stand beside the big button, each in its step.
    fImportButton = new QPushButton(QStringLiteral("Import List"), &fWindow);
    fImportButton->setObjectName(QStringLiteral("crbImportList"));
    fImportButton->setToolTip(QStringLiteral("Import Saved List"));
    fImportButtonStep2 = new QPushButton(QStringLiteral("Import List"), &fWindow);
    fImportButtonStep2->setObjectName(QStringLiteral("crbImportListStep2"));
    const int at = footer->indexOf(start);
    footer->insertWidget(at, fImportButtonStep2);
    footer->insertWidget(at, fImportButton);
    for (QPushButton* button : {fImportButton, fImportButtonStep2})
        connect(button, &QPushButton::clicked, this, [this, button] { crbImportListClick(button); });
    auto showForStep = [this](int page) {
        fImportButton->setVisible(page == 0);
        fImportButtonStep2->setVisible(page == 1);
    };
    connect(steps, &QStackedWidget::currentChanged, this, showForStep);
    showForStep(steps->currentIndex());

    // Step 3: a right-click on the empty page before a result offers the list commands, and asks
    // each time whether the last scan can be loaded. The views have their own menu, which holds
    // the list commands too.
    emptyResult->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(emptyResult, &QWidget::customContextMenuRequested, this,
            [this, emptyResult](const QPoint& at) { ShowListCommandsMenu(emptyResult, at); });
    BuildExportCommands();
}

void TMainListCommands::ShowListCommandsMenu(QWidget* area, const QPoint& at)
{
    if (!listCommandsOffered())
        return;
    crbImportListClick(nullptr);
    QMenu* menu = fLoadMenu;
    if (fContext->scan.LastSummaryInfo().TotalItemsCount > 0) {
        menu = new QMenu(&fWindow);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addActions({fSaveToFile, fLoadFromFile, fLastScan});
        menu->addSeparator();
        QMenu* exports = menu->addMenu(QStringLiteral("Export List"));
        exports->addMenu(fExportAll)->setText(QStringLiteral("All"));
        exports->addMenu(fExportSelected)->setText(QStringLiteral("Selected"));
    }
    menu->popup(area->mapToGlobal(at));
}

void TMainListCommands::EnableImportCommands(bool enabled)
{
    for (QPushButton* button : {fImportButton, fImportButtonStep2})
        button->setEnabled(enabled);
    for (QAction* entry : {fLoad, fLoadLast, fImportSavedScan, fImportExcel, fLoadFromFile, fLastScan})
        entry->setEnabled(enabled);
}

void TMainListCommands::crbImportListClick(QObject* sender)
{
    // Nothing is imported over a running scan: the scan owns the result list and its settings.
    const bool idle = !fContext->scan.ScanRunning();
    for (QAction* entry : {fLoad, fImportSavedScan, fImportExcel})
        entry->setEnabled(idle);
    const bool last = idle && CanLoadLastScan();
    fLoadLast->setEnabled(last);
    fLastScan->setEnabled(last);
    auto* button = qobject_cast<QPushButton*>(sender);
    if (button && (button == fImportButton || button == fImportButtonStep2))
        fLoadMenu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void TMainListCommands::miSaveToFileClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Save duplicate list to file"));
    fContext->scan.RunTimer().Defer([this] { SaveDuplicateList(); });
}

void TMainListCommands::miLoadFromFileClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Import duplicate list from file"));
    fContext->scan.RunTimer().Defer([this] { OpenDuplicateList(); });
}

void TMainListCommands::miLastScanClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Import last scan results"));
    fContext->scan.RunTimer().Defer([this] { LoadLastScan(); });
}

void TMainListCommands::miImportExcelClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Import from excel"));
    fContext->scan.RunTimer().Defer([this] { OpenExcelImport(); });
}

void TMainListCommands::SaveDuplicateList()
{
    fContext->scan.RunTimer().SetEnabled(false);
    TScanEngine* engine = ScanEngine();
    if (!engine)
        return;
    const std::optional<QString> chosen = fContext->setup.AskFileName(
        true, DupListDialogFilter(), ListDialogFolder(QLatin1String(kDupListFolderKey)),
        DupListProposedFileName(QDateTime::currentDateTime()), QStringLiteral(".dup"));
    if (!chosen)
        return;
    RememberListDialogFolder(QLatin1String(kDupListFolderKey), *chosen);
    const TDupListOutcome outcome = ::SaveDuplicateList(*engine, *chosen);
    if (outcome.warning)
        TDialog::MessageOpenLog(outcome.message, mtWarning, {mbOK});
    else
        TDialog::Message(outcome.message, mtInformation, {mbOK});
}

void TMainListCommands::OpenDuplicateList()
{
    fContext->scan.RunTimer().SetEnabled(false);
    if (fContext->scan.ScanRunning())
        return;
    const std::optional<QString> chosen = fContext->setup.AskFileName(
        false, DupListDialogFilter(), ListDialogFolder(QLatin1String(kDupListFolderKey)), {},
        QStringLiteral(".dup"));
    if (chosen)
        LoadDuplicateList(*chosen);
}

void TMainListCommands::LoadLastScan()
{
    fContext->scan.RunTimer().SetEnabled(false);
    if (fContext->scan.ScanRunning())
        return;
    const QString file = LastScanFileName();
    if (QFileInfo(file).isFile())
        LoadDuplicateList(file);
}

void TMainListCommands::ShowListWaiting(bool waiting)
{
    TMainScan& scan = fContext->scan;
    if (waiting) {
        scan.ShowWaiting(Translate(QStringLiteral("Please Wait")));
        return;
    }
    scan.EndWaiting();
    // The waiting state named itself in the caption of step 2: a list or workbook that could not
    // be read leaves the step as it was shown before.
    if (fContext->frame.ActiveStep() == 2)
        fContext->frame.SetActiveStep(2, true);
}

bool TMainListCommands::LoadDuplicateList(const QString& fileName)
{
    TScanEngine* engine = ScanEngine();
    if (!engine || fContext->scan.ScanRunning())
        return false;
    const TMainResultViews& views = fContext->views;
    QWidget* view = TMainResults::TableViewShown() ? static_cast<QWidget*>(&views.table) : &views.groups;
    std::optional<TMainFrame::TBusyLock> busy(std::in_place, fContext->frame,
                                              TMainFrame::TStartButton::Running);
    view->setEnabled(false);
    ShowListWaiting(true);
    // Once, so that the waiting state is painted before the file is read.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // The list is read whole before it replaces the result: a file that cannot be read leaves
    // the result on screen as it was.
    TSummaryInfo summary;
    const TDupListOutcome outcome = ::LoadDuplicateList(*engine, fileName, summary);
    if (outcome.ok) {
        if (TMainResults::TableViewShown()) {
            UpdateGrid(views.table.ResultModel(), -1, true);
        } else {
            UpdateCombineGrid(views.groups.ResultModel(), -1, true);
            views.groups.SortBySize(false);
        }
        fContext->scan.SetFirstScan(true);
        fContext->scan.LastSummaryInfo() = summary;
        fContext->scan.UpdateStatsInfo();
        // The batches of the list that was on screen cannot be undone over this one.
        fContext->undo.Forget();
    }
    ShowListWaiting(false);
    busy.reset();
    view->setEnabled(true);
    if (!outcome.ok) {
        TDialog::MessageOpenLog(outcome.message, mtWarning, {mbOK});
        return false;
    }
    TDialog::Message(outcome.message, mtInformation, {mbOK});
    emit fContext->events.listLoaded();
    return true;
}

void TMainListCommands::OpenExcelImport()
{
    fContext->scan.RunTimer().SetEnabled(false);
    if (fContext->scan.ScanRunning())
        return;
    const std::optional<QString> chosen = fContext->setup.AskFileName(
        false, Translate(QStringLiteral("Excel files")) + QStringLiteral(" (*.xlsx *.xls)"),
        ListDialogFolder(QLatin1String(kExportFolderKey)), {}, QStringLiteral(".xlsx"));
    if (chosen)
        LoadScanFromExcel(*chosen);
}

void TMainListCommands::LoadScanFromExcel(const QString& fileName)
{
    if (fContext->scan.ScanRunning()) {
        Logger().WriteLog(QStringLiteral("Import from Excel refused while a scan runs: ") + fileName,
                          lsvWarning);
        return;
    }
    std::optional<QStringList> entries = ReadImportWorkbook(fileName);
    if (!entries)
        return;
    EngineSetImports(ImportEntriesProc(std::move(*entries)));
    // The files are compared by content, whatever mode the window was in.
    fContext->frame.ForceMode(0);
    fContext->frame.SetActiveStep(1, true);
    fContext->scan.StartScanFromCommand();
    // A start that did not happen (a declined rescan) must not hand the workbook to the next
    // scan the user starts on the include folders.
    if (fContext->scan.StartTag() == 0 && EngineHasImports()) {
        EngineSetImports({});
        Logger().WriteLog(QStringLiteral("Import from Excel not started: ") + fileName, lsvWarning);
    }
}

std::optional<QStringList> TMainListCommands::ReadImportWorkbook(const QString& fileName)
{
    std::optional<TMainFrame::TBusyLock> busy(std::in_place, fContext->frame);
    ShowListWaiting(true);
    // Once, so that the waiting state is painted before the workbook is read.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TExcelImportOutcome read = ReadExcelImport(fileName);
    ShowListWaiting(false);
    busy.reset();
    if (read.ok)
        return std::move(read.entries);
    if (read.warning)
        TDialog::MessageOpenLog(read.message, mtWarning, {mbOK});
    else
        TDialog::Message(read.message, mtInformation, {mbOK});
    return std::nullopt;
}
