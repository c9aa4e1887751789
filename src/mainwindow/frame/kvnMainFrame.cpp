#include "mainwindow/frame/kvnMainFrame.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/results/kvnFilePreview.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

namespace {

constexpr const char* kFrameActiveStepStyle = "QPushButton { color: #575757; font-weight: bold; }";
constexpr const char* kFrameInactiveStepStyle = "QPushButton { color: #93D4FD; }";
constexpr const char* kFrameStartGreenStyle =
    "QPushButton { background: #3DBB5C; color: white; font-weight: bold; }";
constexpr const char* kFrameStartBlueStyle =
    "QPushButton { background: #009BFD; color: white; font-weight: bold; }";

// A step button: the shown step bold with its subtitle, the others pale with their title only.
void frameStepButtonLook(QPushButton* button, bool active, const QString& title, const QString& subtitle)
{
    button->setText(active ? Translate(title) + QLatin1Char(' ') + Translate(subtitle) : Translate(title));
    button->setStyleSheet(QLatin1String(active ? kFrameActiveStepStyle : kFrameInactiveStepStyle));
}

} // namespace

TMainFrame::TMainFrame(TfmMain& window, TMainEvents& events) : fWindow(window), fEvents(events) {}

void TMainFrame::SetActiveStep(int step, bool refresh)
{
    TfmMain& w = fWindow;
    // The big button's tip speaks of the step it was shown in.
    if (step != fActiveStep) {
        TfmBalloonHint* balloon = BalloonHintWindow();
        if (balloon && balloon->isVisible() && !balloon->isChangeControl(w.Scan().StartButton()))
            HideBalloonHint();
    }
    fActiveStep = step;
    const bool running = w.Scan().StartTag() != 0;
    w.Scan().StartButton()->setVisible(step == 1 || step == 2);
    w.Scan().StartButton()->setEnabled(true);
    w.Scan().StartButton()->setStyleSheet(
        QLatin1String(running ? kFrameStartBlueStyle : kFrameStartGreenStyle));
    switch (step) {
    case 1:
        fPages->setCurrentIndex(0);
        frameStepButtonLook(StepButton(1), true, QStringLiteral("Step 1:"),
                            QStringLiteral("Select Folders"));
        frameStepButtonLook(StepButton(2), false, QStringLiteral("Step 2"), {});
        frameStepButtonLook(StepButton(3), false, QStringLiteral("Step 3"), {});
        w.Scan().StartButton()->setText(Translate(QStringLiteral("START  SCAN")));
        break;
    case 2: {
        fPages->setCurrentIndex(1);
        frameStepButtonLook(StepButton(1), false, QStringLiteral("Step 1"), {});
        frameStepButtonLook(StepButton(2), true, QStringLiteral("Step 2:"),
                            w.Scan().FirstScan() && !running ? TMainScan::ScanEndText(false)
                                                             : QStringLiteral("Start Scan"));
        frameStepButtonLook(StepButton(3), false, QStringLiteral("Step 3"), {});
        QString caption = QStringLiteral("START  SCAN");
        if (running)
            caption = QStringLiteral("STOP  SCAN");
        else if (w.Scan().LastSummaryInfo().DuplicateItemsCount > 0)
            caption = QStringLiteral("STEP 3: GO FIX THEM! ");
        else if (w.Scan().FirstScan())
            caption = QStringLiteral("RETURN TO STEP 1");
        w.Scan().StartButton()->setText(Translate(caption));
        // Before any scan step 2 only points back to step 1.
        w.Scan().ZeroHint()->setVisible(!refresh || !w.Scan().FirstScan());
        // A file action borrowed the ring: the scan's summary comes back.
        if (refresh && w.Scan().FirstScan() && !running && fActionRingShown) {
            fActionRingShown = false;
            w.Scan().ShowScanComplete(true);
        }
        break;
    }
    case 3:
        fPages->setCurrentIndex(2);
        frameStepButtonLook(StepButton(1), false, QStringLiteral("Step 1"), {});
        frameStepButtonLook(StepButton(2), false, QStringLiteral("Step 2"), {});
        frameStepButtonLook(StepButton(3), true, QStringLiteral("Step 3:"),
                            CurrentModeProfile().FolderResults() ? QStringLiteral("Remove Folders")
                                                                 : QStringLiteral("Resolve Duplicates"));
        w.Help().ShowRightClickTip();
        break;
    default: // a file action runs
        fPages->setCurrentIndex(1);
        frameStepButtonLook(StepButton(1), false, QStringLiteral("Step 1"), {});
        frameStepButtonLook(StepButton(2), false, QStringLiteral("Step 2"), {});
        frameStepButtonLook(StepButton(3), true, QStringLiteral("Step 3:"), ActionSubtitle());
        w.Scan().StartButton()->setVisible(true);
        w.Scan().StartButton()->setEnabled(false);
        w.Scan().StartButton()->setText(Translate(QStringLiteral(" GO FIX THEM! ")));
        // The step-2 ring shows the action's progress.
        w.Scan().ShowScanComplete(false);
        w.Scan().StopTimeRemain();
        fActionRingShown = true;
        break;
    }
    // The step-3 button is as wide as its caption of this step.
    RefreshStep3Button();
    w.Scan().crbStartApplyStyleLookup();
}

QString TMainFrame::ActionSubtitle() const
{
    switch (fWindow.Scan().RunTimer().Tag) {
    case 1:
        return QStringLiteral("Moving files    ");
    case 3:
        return QStringLiteral("Replacing files    ");
    case 5:
        return QStringLiteral("Merging files    ");
    case 7:
        return QStringLiteral("Renaming files    ");
    case 9:
        return CurrentModeProfile().FolderResults() ? QStringLiteral("Remove Folders    ")
                                                    : QStringLiteral("Deleting files    ");
    default:
        return fWindow.Scan().FirstScan() && fWindow.Scan().StartTag() == 0
                   ? QStringLiteral("Scan complete ")
                   : QStringLiteral("Start Scan");
    }
}

void TMainFrame::SetStep2Subtitle(const QString& text)
{
    if (fActiveStep == 2)
        frameStepButtonLook(StepButton(2), true, QStringLiteral("Step 2:"), text);
}

void TMainFrame::ResetStartButton()
{
    TfmMain& w = fWindow;
    w.Scan().StartButton()->setEnabled(true);
    w.Scan().StartButton()->setStyleSheet(QLatin1String(kFrameStartGreenStyle));
    // Marked running by a command that has ended: the button answers the pointer again, unless a
    // scan still runs under it.
    if (w.Scan().StartTag() == 0)
        w.Scan().StartButton()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    w.ListCommands().EnableImportCommands(CurrentModeProfile().LocalFolders());
}

QString TMainFrame::StatusInfo() const
{
    return fStatusText->text();
}

void TMainFrame::SetStatusInfo(const QString& text)
{
    fStatusText->setText(text);
}

void TMainFrame::OpenModeMenu()
{
    if (fModeMenu->isVisible())
        return;
    // A library file that appeared (or went) since the menu was last open shows (or hides) its
    // mode now, not only after a restart.
    const QList<quint8> offered = OfferedModes();
    for (QAction* entry : fModeMenu->actions()) {
        entry->setVisible(offered.contains(quint8(entry->data().toInt())));
        entry->setChecked(entry->data().toInt() == Settings.ComparisonMode());
    }
    fModeMenu->popup(fModeButton->mapToGlobal(QPoint(fModeLabel->width(), fModeButton->height() - 1)));
}

void TMainFrame::ShowModeCaption()
{
    fModeCaption->setText(ScanModeMenuText(Settings.ComparisonMode()));
    Logger().WriteLog(QStringLiteral("Current scan mode: ") +
                      TKvnSettings::ComparisonModeName(Settings.ComparisonMode()));
}

void TMainFrame::Lock()
{
    TfmMain& w = fWindow;
    // Step 1's controls follow busyChanged.
    for (QWidget* control : std::initializer_list<QWidget*>{fModeButton, StepButton(1), StepButton(3)})
        control->setEnabled(false);
    // What acts on the result list stays still while a scan or an action changes it.
    for (QWidget* control : w.Selection().ResultControls())
        control->setEnabled(false);
    fLocked = true;
    w.Undo().StopClearTimer();
    TFilePreview::Instance().ClearFilePreview(w.Results().PreviewImage(), w.Results().FileInfo(), true);
    w.Results().SetPreviewDisabled(true);
    emit fEvents.busyChanged(true);
}

void TMainFrame::Unlock()
{
    TfmMain& w = fWindow;
    fLocked = false;
    w.Results().SetPreviewDisabled(false);
    for (QWidget* control : std::initializer_list<QWidget*>{fModeButton, StepButton(1), StepButton(3)})
        control->setEnabled(true);
    for (QWidget* control : w.Selection().ResultControls())
        control->setEnabled(true);
    CheckMode(false);
    w.Undo().Update();
    w.Undo().StartClearTimer();
    // The selection and action buttons still need rows to act on.
    w.Results().UpdateResultButtons();
    emit fEvents.busyChanged(false);
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, TStartButton start) : fFrame(frame)
{
    fFrame.Lock();
    if (start == TStartButton::Running)
        fFrame.fWindow.Scan().SetScanButtonsRunning();
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, const TFileCommand& command)
    : fFrame(frame), fKind(TKind::File), fEndTag(command.endTag)
{
    TfmMain& w = fFrame.fWindow;
    w.Scan().RunTimer().Tag = command.tag;
    fFrame.Lock();
    w.Results().Stack()->setEnabled(false);
    fFrame.SetActiveStep(4, false);
    w.Scan().UpdateNewProgress(0);
    fFrame.SetStatusInfo(command.status);
    QApplication::processEvents();
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, TResultChange) : fFrame(frame), fKind(TKind::Result)
{
    fFrame.Lock();
    fFrame.fWindow.Results().Stack()->setEnabled(false);
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, const TItemCommand& command)
    : fFrame(frame), fKind(TKind::Item), fEndTag(command.endTag)
{
    fFrame.Lock();
}

void TMainFrame::TBusyLock::EndResultCommand()
{
    TfmMain& w = fFrame.fWindow;
    w.Scan().UpdateNewProgress(0);
    fFrame.SetStatusInfo({});
    fFrame.Unlock();
    fFrame.ResetStartButton();
    w.Results().Stack()->setEnabled(true);
    w.Results().RefreshResultViews(false);
}

TMainFrame::TBusyLock::~TBusyLock()
{
    TfmMain& w = fFrame.fWindow;
    switch (fKind) {
    case TKind::Plain:
        fFrame.Unlock();
        fFrame.ResetStartButton();
        break;
    case TKind::File:
        w.Scan().RunTimer().Tag = fEndTag;
        EndResultCommand();
        fFrame.SetActiveStep(3, false);
        break;
    case TKind::Result:
        EndResultCommand();
        w.Results().UpdatePreview();
        break;
    case TKind::Item:
        w.Scan().RunTimer().Tag = fEndTag;
        fFrame.Unlock();
        break;
    }
}
