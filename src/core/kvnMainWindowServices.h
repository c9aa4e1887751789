#pragma once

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
};

// The installed main window, or null before it exists and after it is gone. Readable from any
// thread; the members above are called on the GUI thread only, except IsExiting and MainThreadId.
IMainWindowServices* MainWindowServices();
void InstallMainWindowServices(IMainWindowServices* services);
