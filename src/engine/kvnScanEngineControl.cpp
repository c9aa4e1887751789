#include "engine/kvnScanEngineControl.h"

#include <atomic>

namespace {

// Read by EngineStop from any thread, so the reference itself is atomic.
std::atomic<TScanEngine*> gEngine{nullptr};

} // namespace

TScanEngine* Engine()
{
    return gEngine.load();
}

void EngineCreate()
{
    if (!gEngine.load())
        gEngine.store(new TScanEngine(Settings.FComparisonMode, Settings.CompareOptions));
}

void EngineFree()
{
    // Nobody reaches the engine through the reference while it is being destroyed.
    delete gEngine.exchange(nullptr);
}

void EngineResetProgress()
{
    TScanEngine::ResetProgress();
}

void EngineBuildFileList(TKvnScanOptions ScanOptions)
{
    if (TScanEngine* e = Engine())
        e->BuildFileList(ScanOptions);
}

void EngineStop()
{
    if (TScanEngine* e = Engine())
        e->Stop();
}

void EngineGetCurrentProgress(TScanEngineStatusInfo& ProgressInfo)
{
    if (TScanEngine* e = Engine())
        e->GetCurrentProgress(ProgressInfo);
}

bool EngineScanThreadExecuting()
{
    const TScanEngine* e = Engine();
    return e && e->ScanThreadExecuting();
}

void EngineSetOnFinishedScan(TFinishEvent AHandler)
{
    if (TScanEngine* e = Engine())
        e->OnFinishedScan = std::move(AHandler);
}
