#pragma once

#include <QString>

class TfmMain;
class TMainEvents;

// The frame around the window's parts: the status line and the busy lock. While a command runs,
// what would start a scan or change the result stays still; the lock is a scope guard, so every
// way out of the command unlocks the window again.
class TMainFrame
{
public:
    TMainFrame(TfmMain& window, TMainEvents& events);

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

    class TBusyLock
    {
    public:
        explicit TBusyLock(TMainFrame& frame, TStartButton start = TStartButton::Keep);
        TBusyLock(TMainFrame& frame, const TFileCommand& command);
        ~TBusyLock();
        TBusyLock(const TBusyLock&) = delete;
        TBusyLock& operator=(const TBusyLock&) = delete;

    private:
        TMainFrame& fFrame;
        int fEndTag = -1; // a file command's tag after it; -1: not a file command
    };

private:
    TfmMain& fWindow;
    TMainEvents& fEvents;
    bool fLocked = false;
};
