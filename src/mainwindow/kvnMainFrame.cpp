/*
 * Locks the main window's controls while a scan, a list import or a file command works, and serves
 * the scan mode menu and the status line. A TBusyLock calls Lock when it is built and Unlock when
 * it goes out of scope, so an early return also frees the window. Both ends set flags on the
 * window and emit busyChanged, through which other parts follow the state.
 */
#include "mainwindow/kvnMainFrame.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "views/kvnFilePreview.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

TMainFrame::TMainFrame(TfmMain& window, TMainEvents& events) : fWindow(window), fEvents(events) {}

QString TMainFrame::StatusInfo() const
{
    return fWindow.StatusText->text();
}

void TMainFrame::SetStatusInfo(const QString& text)
{
    fWindow.StatusText->setText(text);
}

void TMainFrame::OpenModeMenu()
{
    TfmMain& w = fWindow;
    if (w.pmScanMode->isVisible())
        return;
    // A library file that appeared (or went) since the menu was last open shows (or hides) its
    // mode now, not only after a restart.
    const QList<quint8> offered = TfmMain::OfferedModes();
    for (QAction* entry : w.pmScanMode->actions()) {
        entry->setVisible(offered.contains(quint8(entry->data().toInt())));
        entry->setChecked(entry->data().toInt() == Settings.ComparisonMode());
    }
    // Opens beside the label, one pixel above the button's lower edge, so that menu and button
    // touch.
    w.pmScanMode->popup(
        w.btnScanMode->mapToGlobal(QPoint(w.lbScanMode->width(), w.btnScanMode->height() - 1)));
}

void TMainFrame::ShowModeCaption()
{
    fWindow.lcScanModeCaption->setText(TfmMain::ScanModeMenuText(Settings.ComparisonMode()));
    Logger().WriteLog(QStringLiteral("Current scan mode: ") +
                      TKvnSettings::ComparisonModeName(Settings.ComparisonMode()));
}

// The lock is a flag, not a count: the first Unlock frees the window even if Lock ran twice, so
// locks must not be nested.
void TMainFrame::Lock()
{
    TfmMain& w = fWindow;
    for (QWidget* control : std::initializer_list<QWidget*>{
             w.btnScanMode, w.bClear, w.edIncFileTypes, w.edExcFileTypes, w.bIncFileTypes, w.bExcFileTypes,
             w.chkMinSize, w.chkMaxSize, w.cbStep1, w.cbStep3, w.btnSaveProfile, w.btnLoadProfile})
        control->setEnabled(false);
    // What acts on the result list stays still while a scan or an action changes it.
    for (QWidget* control : w.ResultControls())
        control->setEnabled(false);
    w.fDisabledUI = true;
    fLocked = true;
    w.ClearTimer.stop();
    TFilePreview::Instance().ClearFilePreview(w.PreviewImage, w.txtFileInfo, true);
    w.fDisablePreview = true;
    emit fEvents.busyChanged(true);
}

void TMainFrame::Unlock()
{
    TfmMain& w = fWindow;
    w.fDisabledUI = false;
    fLocked = false;
    w.fDisablePreview = false;
    // The file type and size controls that Lock disabled are not in this list; they stay disabled
    // unless a call further down enables them.
    for (QWidget* control : std::initializer_list<QWidget*>{w.btnScanMode, w.bClear, w.cbStep1, w.cbStep3,
                                                            w.btnSaveProfile, w.btnLoadProfile})
        control->setEnabled(true);
    for (QWidget* control : w.ResultControls())
        control->setEnabled(true);
    w.CheckMode(false);
    w.UpdateUndoButton();
    w.ClearTimer.start();
    // The selection and action buttons still need rows to act on.
    w.UpdateResultButtons();
    emit fEvents.busyChanged(false);
}

TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, TStartButton start) : fFrame(frame)
{
    fFrame.Lock();
    if (start == TStartButton::Running)
        fFrame.fWindow.SetScanButtonsRunning();
}

// The end tag must be zero or more. A negative one sends the destructor down its short path, which
// leaves layResultViews disabled.
TMainFrame::TBusyLock::TBusyLock(TMainFrame& frame, const TFileCommand& command)
    : fFrame(frame), fEndTag(command.endTag)
{
    TfmMain& w = fFrame.fWindow;
    w.RunTimer.Tag = command.tag;
    fFrame.Lock();
    w.layResultViews->setEnabled(false);
    w.SetActiveStep(4, false);
    w.UpdateNewProgress(0);
    fFrame.SetStatusInfo(command.status);
    // Paints the locked state before the command starts. User input is handled here too, so the
    // controls have to be disabled by now.
    QApplication::processEvents();
}

TMainFrame::TBusyLock::~TBusyLock()
{
    TfmMain& w = fFrame.fWindow;
    if (fEndTag < 0) {
        fFrame.Unlock();
        w.ResetStartButtons();
        return;
    }
    // Set before Unlock, so that whoever follows busyChanged(false) already finds the end tag.
    w.RunTimer.Tag = fEndTag;
    w.UpdateNewProgress(0);
    fFrame.SetStatusInfo({});
    fFrame.Unlock();
    w.ResetStartButtons();
    w.layResultViews->setEnabled(true);
    w.RefreshResultViews(false);
    w.SetActiveStep(3, false);
}
