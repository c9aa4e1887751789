#include "core/kvnMainWindowServices.h"

#include <atomic>

namespace {

std::atomic<IMainWindowServices*> g_mainWindow{nullptr};

} // namespace

IMainWindowServices* MainWindowServices()
{
    return g_mainWindow.load(std::memory_order_acquire);
}

void InstallMainWindowServices(IMainWindowServices* services)
{
    g_mainWindow.store(services, std::memory_order_release);
}
