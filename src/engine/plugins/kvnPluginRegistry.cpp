/*
 * Keeps the registered scanner plug-ins and answers which one serves a scan mode. The class does
 * the work under one mutex; the free functions forward to a single process-wide instance, and
 * those about the current plug-in read the mode from the settings at each call, so a changed mode
 * takes effect at the next question.
 */
#include "engine/plugins/kvnPluginRegistry.h"

#include "core/kvnSettings.h"

#include <QMutexLocker>

bool TScannerPluginRegistry::RegisterScannerPlugin(const IScannerPluginRef& APlugin)
{
    if (!APlugin)
        return false;
    const quint8 type = APlugin->ScannerType();
    QMutexLocker lock(&FLock);
    // The test and the append share one lock, so two threads cannot both register a plug-in of the
    // same type.
    if (FindLocked(type))
        return false;
    FPlugins.append({type, APlugin});
    return true;
}

// The caller must hold FLock. It is not taken here because QMutex is not recursive and a second
// lock would hang the thread.
IScannerPluginRef TScannerPluginRegistry::FindLocked(quint8 AMode) const
{
    for (const Entry& e : FPlugins)
        if (e.type == AMode)
            return e.plugin;
    return nullptr;
}

IScannerPluginRef TScannerPluginRegistry::FindScannerPlugin(quint8 AMode) const
{
    QMutexLocker lock(&FLock);
    return FindLocked(AMode);
}

IScannerPluginRef TScannerPluginRegistry::GetCurrentScannerPlugin(quint8 AMode)
{
    QMutexLocker lock(&FLock);
    if (AMode != FCachedMode) {
        FCachedPlugin = FindLocked(AMode);
        // A failed lookup is not cached, so a plug-in registered later for that mode is still
        // found.
        FCachedMode = FCachedPlugin ? AMode : kNoCachedMode;
    }
    return FCachedPlugin;
}

bool TScannerPluginRegistry::CurrentPluginSupportsVirtualFiles(quint8 AMode)
{
    const IScannerPluginRef plugin = GetCurrentScannerPlugin(AMode);
    return plugin && plugin->SupportsVirtualFiles();
}

void TScannerPluginRegistry::Clear()
{
    // Declared outside the inner block so that these references outlive the lock.
    QVector<Entry> released;
    IScannerPluginRef cached;
    {
        QMutexLocker lock(&FLock);
        released.swap(FPlugins);
        cached.swap(FCachedPlugin);
        FCachedMode = kNoCachedMode;
    }
    // The plug-ins are destroyed here, outside the lock: a destructor may stop a client or a thread.
}

namespace {

TScannerPluginRegistry& registry()
{
    // Built at the first call, which C++ makes thread-safe for a local static.
    static TScannerPluginRegistry instance;
    return instance;
}

} // namespace

bool RegisterScannerPlugin(const IScannerPluginRef& APlugin)
{
    return registry().RegisterScannerPlugin(APlugin);
}

IScannerPluginRef FindScannerPlugin(quint8 AMode)
{
    return registry().FindScannerPlugin(AMode);
}

IScannerPluginRef GetCurrentScannerPlugin()
{
    return registry().GetCurrentScannerPlugin(Settings.ComparisonMode());
}

bool CurrentPluginSupportsVirtualFiles()
{
    return registry().CurrentPluginSupportsVirtualFiles(Settings.ComparisonMode());
}

void DebugTrace(const QString&) {}

void ClearScannerPlugins()
{
    registry().Clear();
}
