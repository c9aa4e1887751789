#pragma once

#include "engine/scan/kvnScanEngineIntf.h"

#include <QMutex>
#include <QVector>

// The one scanner plug-in of each plug-in scan mode, registered at start-up, and which of them serves
// the current scan mode. The answer is cached per mode; the scan thread and the GUI thread both ask,
// so the cache is guarded.
class TScannerPluginRegistry
{
public:
    // False, and nothing added, when a plug-in of the same ScannerType is already registered.
    bool RegisterScannerPlugin(const IScannerPluginRef& APlugin);
    // The first registered plug-in of that mode; null when none.
    IScannerPluginRef FindScannerPlugin(quint8 AMode) const;
    // The plug-in of AMode, looked up once per change of mode; null in modes without plug-in.
    IScannerPluginRef GetCurrentScannerPlugin(quint8 AMode);
    bool CurrentPluginSupportsVirtualFiles(quint8 AMode);
    // Releases every plug-in (end of the process).
    void Clear();

private:
    struct Entry
    {
        quint8 type; // ScannerType, asked once at registration so no plug-in is called under the lock
        IScannerPluginRef plugin;
    };
    IScannerPluginRef FindLocked(quint8 AMode) const;

    mutable QMutex FLock;
    QVector<Entry> FPlugins;
    IScannerPluginRef FCachedPlugin;
    quint8 FCachedMode = kNoCachedMode;
    static constexpr quint8 kNoCachedMode = 255;
};

// The process-wide registry. The current mode is the settings' comparison mode.
bool RegisterScannerPlugin(const IScannerPluginRef& APlugin);
IScannerPluginRef FindScannerPlugin(quint8 AMode);
IScannerPluginRef GetCurrentScannerPlugin();
bool CurrentPluginSupportsVirtualFiles();
// A trace point of the group view; does nothing.
void DebugTrace(const QString& AText);
// Releases the registered plug-ins; called once at the end of the process.
void ClearScannerPlugins();
