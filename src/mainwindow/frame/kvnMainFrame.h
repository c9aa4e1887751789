#pragma once

#include "mainwindow/frame/kvnBusyState.h"

#include <functional>
#include <QList>
#include <QPointer>
#include <QString>

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QAbstractButton;
class QWidget;
class TMainEvents;
struct TMainContext;
struct TFileItem;

// The frame around the window's parts: the three steps and the big button, the status line, the
// scan-mode button and its menu, the settings command that changes the mode, the applying of the
// mode's profile (kvnModeControls.h) to the window, and the busy lock. While a scan or a command
// runs, the window's one busy state (kvnBusyState.h) holds back everything that would start other
// work or change the result; the lock is a scope guard, so every way out of the command unlocks
// the window again, and a lock taken inside another never unlocks it.
class TMainFrame
{
public:
    // The scan-mode menu is a child of `window`, so it is translated with it.
    TMainFrame(QWidget& window, TMainEvents& events);
    // The window's parts, once all of them exist; the frame reaches them only after.
    void Attach(const TMainContext& context) { fContext = &context; }

    // Shows step 1 (folders), 2 (the scan) or 3 (the result); 4 is step 2's page lent to a file
    // action on the result, its progress on the ring. `refresh`: the user (or a command ending)
    // asked for the step, so a page borrowed by an action is given back.
    void SetActiveStep(int step, bool refresh);
    int ActiveStep() const { return fActiveStep; }
    // A click on a step button (kvnMainSteps.cpp): shows that step unless it is shown.
    void cbStepClick(int step);
    // The step-3 subtitle while a file action runs (step 4), by the run timer's tag.
    QString ActionSubtitle() const;
    // The scan's progress text beside the step-2 button, while step 2 is shown.
    void SetStep2Subtitle(const QString& text);
    // The big button back to its idle look once a command or a scan is over.
    void ResetStartButton();

    QString StatusInfo() const;
    void SetStatusInfo(const QString& text);

    // The three step buttons into the header row (cbStep1-3), the stack of step pages (tcMain)
    // and the status line (StatusText) into the footer.
    void BuildStepButtons(QWidget* parent, QBoxLayout* header);
    QStackedWidget* BuildPages(QWidget* parent);
    void BuildStatusLine(QWidget* parent, QBoxLayout* footer);
    // The button of step 1, 2 or 3.
    QPushButton* StepButton(int step) const { return fStepButtons[step - 1]; }
    QStackedWidget* Pages() const { return fPages; }
    // The step-3 button sized to its caption in the font of the interface language.
    void RefreshStep3Button();

    // The user's yes to closing the window, asked once while confirmations are on.
    bool UserConfirmed() const { return fUserConfirmed; }
    void SetUserConfirmed(bool confirmed) { fUserConfirmed = confirmed; }

    // The scan-mode button: its menu opened below it with the modes offered now, the current one
    // ticked; its caption naming the current mode.
    void OpenModeMenu();
    void ShowModeCaption();
    // Builds the scan-mode button into the header row and its menu (kvnMainSteps.cpp).
    void BuildModeButton(QWidget* parent, QBoxLayout* header);
    void BuildModeMenu();
    QLabel* ModeCaption() const { return fModeCaption; }
    // The modes the scan-mode menu offers, and their entries' texts.
    static QList<quint8> OfferedModes();
    static QString ScanModeMenuText(quint8 mode);
    // Its English key, which the entry keeps for a switch of language.
    static QString ScanModeMenuKey(quint8 mode);
    // An entry of the scan-mode menu: changes to the mode if it is offered and not the current one.
    void miScanModeCommonClick(quint8 mode);
    // Applies a mode as the settings window's OK would, without showing the window (a loaded scan
    // file, a saved list of another mode).
    void ForceMode(quint8 mode);
    // The mode being applied by ForceMode; -1 outside it.
    qint8 ForcedMode() const { return fSettingsForceMode; }

    // The settings command. While a mode is forced it applies that mode without a window;
    // otherwise the settings window (or the one a test installs) decides: true is OK. A new mode
    // is announced on TMainEvents::modeChanged once the window shows it.
    void btnSettingsClick(bool fromUser);
    // The settings command on the Cloud tab, run on the deferred-call timer.
    void DeferCloudSettings();
    // The tab the settings command opens on (an object name; empty: the first).
    const QString& SettingsPageToOpen() const { return fSettingsPage; }
    using TSettingsWindow = std::function<bool()>;
    static void SetSettingsWindow(TSettingsWindow window);

    // Shows the controls the current mode offers (kvnMainModeControls.cpp); after a change of
    // mode the folder lists and masks are loaded again and the preview comes back as the user
    // left it.
    void CheckMode(bool loadSettings);
    void ApplyModeControls(bool modeChanged);

    // Locks and unlocks the window by hand: for a scan, which ends in a later event. A command
    // takes a TBusyLock instead. Locks nest: only the outermost unlock frees the window.
    void Lock(TBusyState::TKind kind = TBusyState::TKind::Scan);
    void Unlock();
    bool Locked() const { return fBusy->Busy(); }
    // The busy state every command, drop, hand-over and deferred call asks.
    TBusyState& Busy() const { return *fBusy; }

    enum class TStartButton
    {
        Keep,
        // The big button is also marked running, which leaves it deaf to the pointer until the
        // lock ends.
        Running
    };
    // A file command on the result: its run timer tag while it runs and after it, and its status.
    // The window shows the action's progress as step 4 and comes back to step 3 afterwards.
    struct TFileCommand
    {
        int tag;
        int endTag;
        QString status;
        // What a stop before the end leaves behind, and where the files are (the close question
        // and the log say it).
        QString afterStop = {};
    };

    // A command that changes the result under the views without a step of its own (an undo): the
    // views stay still while it runs; afterwards its progress and status are cleared and the
    // views and the preview show the changed result.
    struct TResultChange
    {
    };
    // A command on one row, already running under its run timer tag: the tag it leaves behind.
    // The step and the big button stay as they are; the command shows its own end.
    struct TItemCommand
    {
        int endTag;
    };

    class TBusyLock
    {
    public:
        explicit TBusyLock(TMainFrame& frame, TStartButton start = TStartButton::Keep);
        TBusyLock(TMainFrame& frame, const TFileCommand& command);
        TBusyLock(TMainFrame& frame, TResultChange);
        TBusyLock(TMainFrame& frame, const TItemCommand& command);
        ~TBusyLock();
        TBusyLock(const TBusyLock&) = delete;
        TBusyLock& operator=(const TBusyLock&) = delete;

    private:
        enum class TKind
        {
            Plain,
            File,
            Result,
            Item
        };
        void EndResultCommand();

        // The focus of the views comes back at the end: the command may rebuild them.
        void KeepFocus();
        void RestoreFocus();

        TMainFrame& fFrame;
        // False for a lock taken while the window was already locked: it neither shows nor ends
        // anything, and its end leaves the window locked.
        bool fOuter = true;
        TKind fKind = TKind::Plain;
        const TFileItem* fFocused = nullptr;
        int fEndTag = -1; // a file or row command's tag after it
    };

private:
    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    TMainEvents& fEvents;
    TBusyState* fBusy = nullptr;
    // The buttons an action's lock greyed out, given back when it ends.
    QList<QPointer<QAbstractButton>> fGreyedOut;
    bool fUserConfirmed = false;
    int fActiveStep = 1;
    QPushButton* fStepButtons[3] = {};  // cbStep1-3
    QStackedWidget* fPages = nullptr;   // tcMain
    QLabel* fStatusText = nullptr;      // StatusText
    bool fActionRingShown = false;      // step 4 put the action's progress on the step-2 ring
    QToolButton* fModeButton = nullptr; // btnScanMode
    QLabel* fModeLabel = nullptr;       // lbScanMode
    QLabel* fModeCaption = nullptr;     // lcScanModeCaption
    QMenu* fModeMenu = nullptr;         // pmScanMode
    qint8 fSettingsForceMode = -1;
    QString fSettingsPage;
};
