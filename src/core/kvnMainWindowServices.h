#pragma once

#include <QString>
#include <Qt>

// What the core, the engine and the views need of the main window. The main window implements
// this and installs itself while it exists, so that the layers below it never include a window.
// Members are added here by the issue that builds their caller.
class IMainWindowServices
{
public:
    virtual ~IMainWindowServices() = default;

    // Takes every folder handed over by other starts (TShellQueue) and adds the existing ones.
    virtual void CheckShellQueue() = 0;
    // Shows the window (restored when it was minimised or hidden) and brings it to the front.
    virtual void BringToFront() = 0;
    // True once the window has started closing; the crash hook then ends the process at once.
    virtual bool IsExiting() const = 0;
    // The thread that created the window (the GUI thread).
    virtual Qt::HANDLE MainThreadId() const = 0;

    // What the engine reaches of the window during long runs such as undo (GUI thread). The
    // defaults do nothing, so a window that shows none of these needs not implement them.
    virtual int MainProgress() const { return 0; }
    virtual void SetMainProgress(int value) { Q_UNUSED(value); }
    virtual void SetMainStatus(const QString& text) { Q_UNUSED(text); }
    virtual void ClearMainStatus() {}
    virtual void EnableUndoButton(bool enabled) { Q_UNUSED(enabled); }
    // The flag that a tick came from the user; the item's tick setter clears it.
    virtual void SetMainUserCheck(bool value) { Q_UNUSED(value); }
    virtual void ProcessMessages() {}
    // The please-wait window over the main window while the GUI thread waits for another program
    // (events keep being handled); calls nest, each show with one close.
    virtual void ShowWaitWindow(const QString& text) { Q_UNUSED(text); }
    virtual void CloseWaitWindow() {}
    // Opens the driver-store cleanup tool on the window's deferred-call timer, so that the caller
    // (the settings window) can close first.
    virtual void DeferWdsTool() {}
    // Opens the iTunes dead-track cleaner the same way.
    virtual void DeferCleanUpTool() {}
    // Opens the settings window on its Cloud tab the same way, so that the message that offered it
    // (a cloud mode without an application to sign in with) can close first.
    virtual void DeferCloudSettings() {}
};

// The installed main window, or null before it exists and after it is gone. Readable from any
// thread; the members above are called on the GUI thread only, except IsExiting and MainThreadId.
IMainWindowServices* MainWindowServices();
void InstallMainWindowServices(IMainWindowServices* services);
