#pragma once

#include "core/kvnStartup.h"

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
};
