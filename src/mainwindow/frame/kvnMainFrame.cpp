#include "mainwindow/frame/kvnMainFrame.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/kvnControlUtils.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/results/kvnFilePreview.h"

#include <QAbstractButton>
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

// The steps are captions one clicks, not buttons: no frame or sunken field, pressed or not, and no
// focus that would keep one marked after the click.
constexpr const char* kFrameActiveStepStyle =
    "QPushButton { color: #575757; font-weight: bold; border: none; background: transparent; }";
constexpr const char* kFrameInactiveStepStyle =
    "QPushButton { color: #93D4FD; border: none; background: transparent; }";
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

TMainFrame::TMainFrame(QWidget& window, TMainEvents& events)
    : fWindow(window), fEvents(events), fBusy(new TBusyState(window))
{
    fBusy->setObjectName(QStringLiteral("fBusyState"));
    // A file action's steps show on the ring and the status line as they are paced.
    fBusy->SetProgressView([this](int done, int total) {
        if (fActiveStep != 4 || total <= 0)
            return;
        fContext->scan.UpdateNewProgress(done * 100 / total);
        SetStatusInfo(QStringLiteral("%1 (%2/%3)")
                          .arg(fBusy->ActivityName(), FormatNumberGrouped(done), FormatNumberGrouped(total)));
    });
}

void TMainFrame::SetActiveStep(int step, bool refresh)
{
    // The big button's tip speaks of the step it was shown in.
    if (step != fActiveStep) {
        TfmBalloonHint* balloon = BalloonHintWindow();
        if (balloon && balloon->isVisible() && !balloon->isChangeControl(fContext->scan.StartButton()))
            HideBalloonHint();
    }
    fActiveStep = step;
    const bool running = fContext->scan.StartTag() != 0;
    fContext->scan.StartButton()->setVisible(step == 1 || step == 2);
    fContext->scan.StartButton()->setEnabled(true);
    fContext->scan.StartButton()->setStyleSheet(
        QLatin1String(running ? kFrameStartBlueStyle : kFrameStartGreenStyle));
    switch (step) {
    case 1:
        fPages->setCurrentIndex(0);
        frameStepButtonLook(StepButton(1), true, QStringLiteral("Step 1:"),
                            QStringLiteral("Select Folders"));
        frameStepButtonLook(StepButton(2), false, QStringLiteral("Step 2"), {});
        frameStepButtonLook(StepButton(3), false, QStringLiteral("Step 3"), {});
        fContext->scan.StartButton()->setText(Translate(QStringLiteral("START  SCAN")));
        break;
    case 2: {
        fPages->setCurrentIndex(1);
        frameStepButtonLook(StepButton(1), false, QStringLiteral("Step 1"), {});
        frameStepButtonLook(StepButton(2), true, QStringLiteral("Step 2:"),
                            fContext->scan.FirstScan() && !running ? TMainScan::ScanEndText(false)
                                                                   : QStringLiteral("Start Scan"));
        frameStepButtonLook(StepButton(3), false, QStringLiteral("Step 3"), {});
        QString caption = QStringLiteral("START  SCAN");
        if (running)
            caption = QStringLiteral("STOP  SCAN");
        else if (fContext->scan.LastSummaryInfo().DuplicateItemsCount > 0)
            caption = QStringLiteral("STEP 3: GO FIX THEM! ");
        else if (fContext->scan.FirstScan())
            caption = QStringLiteral("RETURN TO STEP 1");
        fContext->scan.StartButton()->setText(Translate(caption));
        // Before any scan step 2 only points back to step 1.
        fContext->scan.ZeroHint()->setVisible(!refresh || !fContext->scan.FirstScan());
        // A file action borrowed the ring: the scan's summary comes back.
        if (refresh && fContext->scan.FirstScan() && !running && fActionRingShown) {
            fActionRingShown = false;
            fContext->scan.ShowScanComplete(true);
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
        fContext->help.ShowRightClickTip();
        break;
    default: // a file action runs
        fPages->setCurrentIndex(1);
        frameStepButtonLook(StepButton(1), false, QStringLiteral("Step 1"), {});
        frameStepButtonLook(StepButton(2), false, QStringLiteral("Step 2"), {});
        frameStepButtonLook(StepButton(3), true, QStringLiteral("Step 3:"), ActionSubtitle());
        // Nothing to start while the action runs: the button would only invite a click it ignores.
        fContext->scan.StartButton()->setEnabled(false);
        fContext->scan.StartButton()->hide();
        // The step-2 ring shows the action's progress.
        fContext->scan.ShowScanComplete(false);
        fContext->scan.StopTimeRemain();
        fActionRingShown = true;
        break;
    }
    // The step-3 button is as wide as its caption of this step.
    RefreshStep3Button();
    fContext->scan.crbStartApplyStyleLookup();
}

QString TMainFrame::ActionSubtitle() const
{
    // The mail and contact modes move and delete e-mails and contacts, not files.
    const TModeProfile::TItems items = CurrentModeProfile().items;
    const bool mails = items == TModeProfile::itMails;
    const bool contacts = items == TModeProfile::itContacts;
    switch (fContext->scan.RunTimer().Tag) {
    case 1:
        return mails      ? QStringLiteral("Moving emails    ")
               : contacts ? QStringLiteral("Moving contacts    ")
                          : QStringLiteral("Moving files    ");
    case 3:
        return QStringLiteral("Replacing files    ");
    case 5:
        return contacts ? QStringLiteral("Merging contacts    ") : QStringLiteral("Merging files    ");
    case 7:
        return QStringLiteral("Renaming files    ");
    case 9:
        return CurrentModeProfile().FolderResults() ? QStringLiteral("Remove Folders    ")
               : mails                              ? QStringLiteral("Deleting emails    ")
               : contacts                           ? QStringLiteral("Deleting contacts    ")
                                                    : QStringLiteral("Deleting files    ");
    default:
        return fContext->scan.FirstScan() && fContext->scan.StartTag() == 0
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
    fContext->scan.StartButton()->setEnabled(true);
    fContext->scan.StartButton()->setStyleSheet(QLatin1String(kFrameStartGreenStyle));
    // Marked running by a command that has ended: the button answers the pointer again, unless a
    // scan still runs under it.
    if (fContext->scan.StartTag() == 0)
        fContext->scan.StartButton()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    fContext->listCommands.EnableImportCommands(!Locked() && CurrentModeProfile().LocalFolders());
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
    SetTranslatedText(fModeCaption, ScanModeMenuKey(Settings.ComparisonMode()));
    Logger().WriteLog(QStringLiteral("Current scan mode: ") +
                      TKvnSettings::ComparisonModeName(Settings.ComparisonMode()));
}

void TMainFrame::Lock(TBusyState::TKind kind)
{
    if (!fBusy->Enter(kind))
        return;
    // Step 1's controls follow busyChanged.
    for (QWidget* control : std::initializer_list<QWidget*>{fModeButton, StepButton(1), StepButton(3)})
        control->setEnabled(false);
    // What acts on the result list stays still while a scan or an action changes it.
    for (QWidget* control : fContext->selection.ResultControls())
        control->setEnabled(false);
    fContext->listCommands.EnableImportCommands(false);
    // An action has nothing to offer beside itself: every button looks as deaf as the busy state
    // makes it. A scan keeps the button that stops it.
    if (kind == TBusyState::TKind::Action) {
        for (QAbstractButton* button : fWindow.findChildren<QAbstractButton*>()) {
            if (button->isEnabled() && button->window() == &fWindow) {
                button->setEnabled(false);
                fGreyedOut.append(button);
            }
        }
    }
    fContext->undo.StopClearTimer();
    TMainResults& results = fContext->results;
    TFilePreview::Instance().ClearFilePreview(results.PreviewImage(), results.FileInfo(), true);
    results.SetPreviewDisabled(true);
    emit fEvents.busyChanged(true);
}

void TMainFrame::Unlock()
{
    if (!fBusy->Leave())
        return;
    // Given back first: what follows sets the buttons that depend on the result as it is now.
    for (const QPointer<QAbstractButton>& button : std::exchange(fGreyedOut, {})) {
        if (button)
            button->setEnabled(true);
    }
    fContext->results.SetPreviewDisabled(false);
    for (QWidget* control : std::initializer_list<QWidget*>{fModeButton, StepButton(1), StepButton(3)})
        control->setEnabled(true);
    for (QWidget* control : fContext->selection.ResultControls())
        control->setEnabled(true);
    CheckMode(false);
    fContext->undo.Update();
    fContext->undo.StartClearTimer();
    // The selection and action buttons still need rows to act on.
    fContext->results.UpdateResultButtons();
    emit fEvents.busyChanged(false);
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, TStartButton start)
    : fFrame(frame), fOuter(!frame.Locked())
{
    fFrame.Lock(TBusyState::TKind::Action);
    if (!fOuter)
        return;
    if (start == TStartButton::Running)
        fFrame.fContext->scan.SetScanButtonsRunning();
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, const TFileCommand& command)
    : fFrame(frame), fOuter(!frame.Locked()), fKind(TKind::File), fEndTag(command.endTag)
{
    if (fOuter) {
        KeepFocus();
        fFrame.fContext->scan.RunTimer().Tag = command.tag;
    }
    fFrame.Lock(TBusyState::TKind::Action);
    if (!fOuter)
        return;
    fFrame.fBusy->Describe(command.status, command.afterStop);
    fFrame.fContext->results.Stack()->setEnabled(false);
    fFrame.SetActiveStep(4, false);
    fFrame.fContext->scan.UpdateNewProgress(0);
    fFrame.SetStatusInfo(command.status);
    QApplication::processEvents();
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, TResultChange)
    : fFrame(frame), fOuter(!frame.Locked()), fKind(TKind::Result)
{
    if (fOuter)
        KeepFocus();
    fFrame.Lock(TBusyState::TKind::Action);
    if (!fOuter)
        return;
    fFrame.fContext->results.Stack()->setEnabled(false);
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, const TItemCommand& command)
    : fFrame(frame), fOuter(!frame.Locked()), fKind(TKind::Item), fEndTag(command.endTag)
{
    if (fOuter)
        KeepFocus();
    fFrame.Lock(TBusyState::TKind::Action);
}

void TMainFrame::TBusyLock::KeepFocus()
{
    fFocused = fFrame.fContext->results.FocusedItem();
}

void TMainFrame::TBusyLock::RestoreFocus()
{
    fFrame.fContext->results.FocusItem(fFocused);
    // The panel's counters follow step 3 only: told again now that it is back.
    fFrame.fContext->selection.UpdateSelectionCounters();
}

void TMainFrame::TBusyLock::EndResultCommand()
{
    fFrame.fContext->scan.UpdateNewProgress(0);
    fFrame.SetStatusInfo({});
    fFrame.Unlock();
    fFrame.ResetStartButton();
    fFrame.fContext->results.Stack()->setEnabled(true);
    fFrame.fContext->results.RefreshResultViews(false);
    // Items acted on (or brought back) change what is left to fix.
    fFrame.fContext->scan.RefreshSummary();
}

TMainFrame::TBusyLock::~TBusyLock()
{
    if (!fOuter) {
        fFrame.Unlock();
        return;
    }
    switch (fKind) {
    case TKind::Plain:
        fFrame.Unlock();
        fFrame.ResetStartButton();
        break;
    case TKind::File:
        fFrame.fContext->scan.RunTimer().Tag = fEndTag;
        EndResultCommand();
        fFrame.SetActiveStep(3, false);
        RestoreFocus();
        // The lock cleared the preview: the row in focus shows again, or without one the chart
        // of what is left to fix.
        fFrame.fContext->results.UpdatePreview();
        break;
    case TKind::Result:
        EndResultCommand();
        RestoreFocus();
        fFrame.fContext->results.UpdatePreview();
        break;
    case TKind::Item:
        fFrame.fContext->scan.RunTimer().Tag = fEndTag;
        fFrame.Unlock();
        fFrame.fContext->scan.RefreshSummary();
        RestoreFocus();
        break;
    }
}
