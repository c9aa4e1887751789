#pragma once

#include <QString>

class QPushButton;
class TfmMain;
class TMainEvents;

// The frame around the window's parts: the three steps and the big button, the status line, the
// scan-mode button and the busy lock. While a command runs,
// what would start a scan or change the result stays still; the lock is a scope guard, so every
// way out of the command unlocks the window again.
class TMainFrame
{
public:
    TMainFrame(TfmMain& window, TMainEvents& events);

    // Shows step 1 (folders), 2 (the scan) or 3 (the result); 4 is step 2's page lent to a file
    // action on the result, its progress on the ring. `refresh`: the user (or a command ending)
    // asked for the step, so a page borrowed by an action is given back.
    void SetActiveStep(int step, bool refresh);
    int ActiveStep() const { return fActiveStep; }
    // The step-3 subtitle while a file action runs (step 4), by the run timer's tag.
    QString ActionSubtitle() const;
    // The scan's progress text beside the step-2 button, while step 2 is shown.
    void SetStep2Subtitle(const QString& text);
    // The big button back to its idle look once a command or a scan is over.
    void ResetStartButton();

    QString StatusInfo() const;
    void SetStatusInfo(const QString& text);

    // The scan-mode button: its menu opened below it with the modes offered now, the current one
    // ticked; its caption naming the current mode.
    void OpenModeMenu();
    void ShowModeCaption();

    // Locks and unlocks the window by hand: for a scan, which ends in a later event. A command
    // takes a TBusyLock instead.
    void Lock();
    void Unlock();
    bool Locked() const { return fLocked; }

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

        TMainFrame& fFrame;
        TKind fKind = TKind::Plain;
        int fEndTag = -1; // a file or row command's tag after it
    };

private:
    TfmMain& fWindow;
    TMainEvents& fEvents;
    bool fLocked = false;
    int fActiveStep = 1;
    bool fActionRingShown = false; // step 4 put the action's progress on the step-2 ring
};
