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
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/kvnMainFrame.h"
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

QBoxLayout* boxHolding(QLayout* layout, const QWidget* widget)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return qobject_cast<QBoxLayout*>(layout);
        if (QBoxLayout* inner = boxHolding(item->layout(), widget))
            return inner;
    }
    return nullptr;
}

// The modes whose result is a list the engine saves and reads: not the mail, contact and
// picture-library modes, and not a mode served by a scanner plug-in.
bool listCommandsOffered()
{
    switch (Settings.ComparisonMode()) {
    case 4:
    case 5:
    case 6:
    case 8:
    case 12:
    case 13:
        return false;
    default:
        return GetCurrentScannerPlugin() == nullptr;
    }
}

} // namespace

void TfmMain::BuildListCommands()
{
    auto command = [this](const char* name, const QString& text, void (TfmMain::*handler)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    miSaveToFile =
        command("miSaveToFile", QStringLiteral("Save duplicate list to file"), &TfmMain::miSaveToFileClick);
    miLoadFromFile = command("miLoadFromFile", QStringLiteral("Import duplicate list from file"),
                             &TfmMain::miLoadFromFileClick);
    miLastScan =
        command("miLastScan", QStringLiteral("Import last scan results"), &TfmMain::miLastScanClick);

    pmLoadList = new QMenu(this);
    pmLoadList->setObjectName(QStringLiteral("pmLoadList"));
    miLoad = pmLoadList->addAction(QStringLiteral("Import duplicate list from file"));
    miLoad->setObjectName(QStringLiteral("miLoad"));
    connect(miLoad, &QAction::triggered, this, &TfmMain::miLoadFromFileClick);
    miLoadLast = pmLoadList->addAction(QStringLiteral("Import last scan results"));
    miLoadLast->setObjectName(QStringLiteral("miLoadLast"));
    connect(miLoadLast, &QAction::triggered, this, &TfmMain::miLastScanClick);
    miImportSavedScan = pmLoadList->addAction(QStringLiteral("Import Saved Scan"));
    miImportSavedScan->setObjectName(QStringLiteral("miImportSavedScan"));
    connect(miImportSavedScan, &QAction::triggered, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Import Saved Scan"));
        RunTimer.Defer([this] { LoadScanFile(0); });
    });
    miImportExcel = pmLoadList->addAction(QStringLiteral("Import from Excel"));
    miImportExcel->setObjectName(QStringLiteral("miImportExcel"));
    connect(miImportExcel, &QAction::triggered, this, &TfmMain::miImportExcelClick);

    // The corner buttons of step 1 and step 2 stand beside the big button, each in its step.
    crbImportList = new QPushButton(QStringLiteral("Import List"), this);
    crbImportList->setObjectName(QStringLiteral("crbImportList"));
    crbImportList->setToolTip(QStringLiteral("Import Saved List"));
    crbImportListStep2 = new QPushButton(QStringLiteral("Import  List"), this);
    crbImportListStep2->setObjectName(QStringLiteral("crbImportListStep2"));
    if (QBoxLayout* footer = boxHolding(centralWidget()->layout(), crbStart)) {
        const int at = footer->indexOf(crbStart);
        footer->insertWidget(at, crbImportListStep2);
        footer->insertWidget(at, crbImportList);
    }
    for (QPushButton* button : {crbImportList, crbImportListStep2})
        connect(button, &QPushButton::clicked, this, [this, button] { crbImportListClick(button); });
    auto showForStep = [this](int page) {
        crbImportList->setVisible(page == 0);
        crbImportListStep2->setVisible(page == 1);
    };
    connect(tcMain, &QStackedWidget::currentChanged, this, showForStep);
    showForStep(tcMain->currentIndex());

    // Step 3: a right-click on the empty page before a result offers the list commands, and asks
    // each time whether the last scan can be loaded. The views have their own menu, which holds
    // the list commands too.
    txtStep3Placeholder->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(txtStep3Placeholder, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowListCommandsMenu(txtStep3Placeholder, at); });
    BuildExportCommands();
}

void TfmMain::ShowListCommandsMenu(QWidget* area, const QPoint& at)
{
    if (!listCommandsOffered())
        return;
    crbImportListClick(nullptr);
    QMenu* menu = pmLoadList;
    if (fLastSummaryInfo.TotalItemsCount > 0) {
        menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addActions({miSaveToFile, miLoadFromFile, miLastScan});
        menu->addSeparator();
        QMenu* exports = menu->addMenu(QStringLiteral("Export List"));
        exports->addMenu(pmExportList)->setText(QStringLiteral("All"));
        exports->addMenu(pmExportListSelect)->setText(QStringLiteral("Selected"));
    }
    menu->popup(area->mapToGlobal(at));
}

bool TfmMain::CanLoadLastScan()
{
    return ::CanLoadLastScan();
}

void TfmMain::EnableImportCommands(bool enabled)
{
    for (QPushButton* button : {crbImportList, crbImportListStep2})
        button->setEnabled(enabled);
    for (QAction* entry : {miLoad, miLoadLast, miImportSavedScan, miImportExcel, miLoadFromFile, miLastScan})
        entry->setEnabled(enabled);
}

bool TfmMain::ScanRunning() const
{
    return crbStartTag != 0 || EngineScanThreadExecuting();
}

void TfmMain::crbImportListClick(QObject* sender)
{
    // Nothing is imported over a running scan: the scan owns the result list and its settings.
    const bool idle = !ScanRunning();
    for (QAction* entry : {miLoad, miImportSavedScan, miImportExcel})
        entry->setEnabled(idle);
    const bool last = idle && CanLoadLastScan();
    miLoadLast->setEnabled(last);
    miLastScan->setEnabled(last);
    auto* button = qobject_cast<QPushButton*>(sender);
    if (button && (button == crbImportList || button == crbImportListStep2))
        pmLoadList->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void TfmMain::miSaveToFileClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Save duplicate list to file"));
    RunTimer.Defer([this] { SaveDuplicateList(); });
}

void TfmMain::miLoadFromFileClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Import duplicate list from file"));
    RunTimer.Defer([this] { OpenDuplicateList(); });
}

void TfmMain::miLastScanClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Import last scan results"));
    RunTimer.Defer([this] { LoadLastScan(); });
}

void TfmMain::miImportExcelClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Import from excel"));
    RunTimer.Defer([this] { OpenExcelImport(); });
}

void TfmMain::SaveDuplicateList()
{
    RunTimer.SetEnabled(false);
    TScanEngine* engine = ScanEngine();
    if (!engine)
        return;
    const std::optional<QString> chosen =
        AskFileName(true, DupListDialogFilter(), ListDialogFolder(QLatin1String(kDupListFolderKey)),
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

void TfmMain::OpenDuplicateList()
{
    RunTimer.SetEnabled(false);
    if (ScanRunning())
        return;
    const std::optional<QString> chosen =
        AskFileName(false, DupListDialogFilter(), ListDialogFolder(QLatin1String(kDupListFolderKey)), {},
                    QStringLiteral(".dup"));
    if (chosen)
        LoadDuplicateList(*chosen);
}

void TfmMain::LoadLastScan()
{
    RunTimer.SetEnabled(false);
    if (ScanRunning())
        return;
    const QString file = LastScanFileName();
    if (QFileInfo(file).isFile())
        LoadDuplicateList(file);
}

bool TfmMain::LoadDuplicateList(const QString& fileName)
{
    TScanEngine* engine = ScanEngine();
    if (!engine || ScanRunning())
        return false;
    QWidget* view = TableViewShown() ? static_cast<QWidget*>(sgFileList) : fCombinedView;
    std::optional<TMainFrame::TBusyLock> busy(std::in_place, *fFrame, TMainFrame::TStartButton::Running);
    view->setEnabled(false);
    txtProgressAnim->show();
    ProgressTimer.start();
    pbProgress = 100;
    const QString wait = Translate(QStringLiteral("Please Wait"));
    txtProgressStatus->setText(wait);
    SetStep2ProgressText(wait);
    UpdateNewProgress(100);
    // Once, so that the waiting state is painted before the file is read.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // The list is read whole before it replaces the result: a file that cannot be read leaves
    // the result on screen as it was.
    TSummaryInfo summary;
    const TDupListOutcome outcome = ::LoadDuplicateList(*engine, fileName, summary);
    if (outcome.ok) {
        if (TableViewShown()) {
            UpdateGrid(sgFileList->ResultModel(), -1, true);
        } else {
            UpdateCombineGrid(fCombinedView->ResultModel(), -1, true);
            fCombinedView->SortBySize(false);
        }
        fFirstScan = true;
        fLastSummaryInfo = summary;
        UpdateStatsInfo();
        // The batches of the list that was on screen cannot be undone over this one.
        ForgetActionBatches();
    }
    txtProgressAnim->hide();
    ProgressTimer.stop();
    pbProgress = 0;
    UpdateNewProgress(0);
    busy.reset();
    view->setEnabled(true);
    if (!outcome.ok) {
        TDialog::MessageOpenLog(outcome.message, mtWarning, {mbOK});
        return false;
    }
    TDialog::Message(outcome.message, mtInformation, {mbOK});
    ShowLoadedList();
    return true;
}

void TfmMain::ShowLoadedList()
{
    ShowResultView();
    SetActiveStep(3, true);
    CategoryButtonClick(1);
    emit fEvents->listLoaded();
}

void TfmMain::OpenExcelImport()
{
    RunTimer.SetEnabled(false);
    if (ScanRunning())
        return;
    const std::optional<QString> chosen =
        AskFileName(false, Translate(QStringLiteral("Excel files")) + QStringLiteral(" (*.xlsx *.xls)"),
                    ListDialogFolder(QLatin1String(kExportFolderKey)), {}, QStringLiteral(".xlsx"));
    if (chosen)
        LoadScanFromExcel(*chosen);
}

void TfmMain::LoadScanFromExcel(const QString& fileName)
{
    if (ScanRunning()) {
        Logger().WriteLog(QStringLiteral("Import from Excel refused while a scan runs: ") + fileName,
                          lsvWarning);
        return;
    }
    EngineSetImports(ExcelImportProc(fileName));
    // The files are compared by content, whatever mode the window was in.
    fSettingsForceMode = 0;
    btnSettingsClick(false);
    fSettingsForceMode = -1;
    SetActiveStep(1, true);
    // Not a click of the button: its guard against a bounced click does not apply.
    fLastStartClickMs = 0;
    crbStartClick(nullptr);
    // A start that did not happen (a declined rescan) must not hand the workbook to the next
    // scan the user starts on the include folders.
    if (crbStartTag == 0 && EngineHasImports()) {
        EngineSetImports({});
        Logger().WriteLog(QStringLiteral("Import from Excel not started: ") + fileName, lsvWarning);
    }
}
