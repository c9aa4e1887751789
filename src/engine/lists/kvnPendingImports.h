#pragma once

#include "engine/scan/kvnScanEngineTypes.h"

#include <mutex>
#include <utility>

// The import procedure waiting for the next scan. The window sets it on the main thread and the
// scan thread takes it when its walk begins, so every access holds the lock: a scan never reads
// a procedure while the window replaces it.
class TPendingImports
{
public:
    void Set(TImportProc proc)
    {
        const std::lock_guard<std::mutex> lock(fLock);
        fProc = std::move(proc);
    }
    // Takes the procedure off, leaving none for the scan after this one.
    TImportProc Take()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return std::exchange(fProc, TImportProc());
    }
    bool Has() const
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return bool(fProc);
    }

private:
    mutable std::mutex fLock;
    TImportProc fProc;
};
