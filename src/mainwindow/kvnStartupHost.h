#pragma once

#include "core/kvnStartup.h"

#include <QFuture>

class TfmMain;

// True when Qt can encode a 1 x 1 image in `format` and decode it again.
bool CheckGraphicsSubsystem(const char* format = "PNG");

// The widget side of start-up: the graphics test, the main window and its event loop.
class TStartupHost : public IStartupHost
{
public:
    bool CheckGraphicsSubsystem() override;
    int ShowUninstallDialog() override;
    int RunMainWindow(TSingleInstance* instance) override;
    void Sleep(int milliseconds) override;

    // SIGTERM or SIGINT reached the program: the window closes without a question and every event
    // loop is left, also where a window refuses to close. Once; later calls change nothing.
    static void EndSession(TfmMain& window);
    // Finishes, in the background, the mail-folder changes that a killed run left half done in
    // the stores found without asking (the default profile's Local Folders); nothing without one.
    static QFuture<void> RecoverMailStores();
};
