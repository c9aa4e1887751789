#pragma once

#include "engine/scan/kvnScanEngineProgress.h"

#include <atomic>

namespace kvntest {

// A progress sink that stops the walk as it enters its n-th folder, and counts the folders it is
// told of after that (none, for a walk that stops promptly).
struct StopAtFolder : IScanProgressSink
{
    explicit StopAtFolder(int n) : stopAt(n) {}
    void FolderEntered(const QString&, qint64) override
    {
        if (cancel.load())
            ++afterStop;
        if (++entered == stopAt)
            cancel = true;
    }

    const int stopAt;
    std::atomic<bool> cancel{false};
    int entered = 0;
    int afterStop = 0;
};

} // namespace kvntest
