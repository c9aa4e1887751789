#pragma once

#include "engine/scan/kvnScanEngine.h"

// The one scan engine of the process and the plain procedures through which the windows create,
// free and drive it, so that no window keeps an engine reference of its own. Every procedure
// called before EngineCreate or after EngineFree does nothing and returns its neutral value.
// Main thread only, except EngineStop, which any thread may call.

// The engine; null before EngineCreate and after EngineFree.
TScanEngine* Engine();

// Makes the engine with the settings' comparison mode and compare options. Once per process run
// (a second call keeps the engine there is).
void EngineCreate();
// Drops the engine reference first, then frees the engine (a running scan is stopped and
// waited for).
void EngineFree();

void EngineResetProgress();
// Starts a scan. The table argument of the windows' call is not used. Callers must not start a
// scan while EngineScanThreadExecuting() is true.
void EngineBuildFileList(TKvnScanOptions ScanOptions);
// Asks the running scan to stop.
void EngineStop();
// The progress snapshot; ProgressInfo is left unchanged without an engine.
void EngineGetCurrentProgress(TScanEngineStatusInfo& ProgressInfo);
bool EngineScanThreadExecuting();
// The handler called on the main thread when a scan has ended (the main window's ScanFinished).
void EngineSetOnFinishedScan(TFinishEvent AHandler);
