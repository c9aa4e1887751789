/*
 * Each call looks up the shared engine pointer afresh and forwards to it, so no copy is kept here
 * that EngineFree would leave dangling.
 */
#include "engine/scan/kvnScanEngineControl.h"

#include "engine/scan/kvnScanEngineInstance.h"

TScanEngine* Engine()
{
    return ScanEngine();
}

void EngineCreate()
{
    if (!ScanEngine())
        SetScanEngine(new TScanEngine(Settings.FComparisonMode, Settings.CompareOptions));
}

void EngineFree()
{
    // Nobody reaches the engine through the reference while it is being destroyed.
    TScanEngine* engine = ScanEngine();
    SetScanEngine(nullptr);
    // Deleting null does nothing, so a second call has no effect.
    delete engine;
}

void EngineResetProgress()
{
    // A static method, hence no null test.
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
    // Replaces the earlier handler; one passed before EngineCreate is dropped, not kept for later.
    if (TScanEngine* e = Engine())
        e->OnFinishedScan = std::move(AHandler);
}
