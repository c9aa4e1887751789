#pragma once

class TScanEngine;

// The one scan engine of the process, reached by the engine interface procedures. Null before the
// main window creates the engine (EngineCreate) and after it frees it. Set on the main thread only;
// read from any thread (EngineStop).
TScanEngine* ScanEngine();
// Sets (or, with null, clears) the instance. Setting an engine also installs the master-file
// question behind the item tick (ConfirmMasterSelect); clearing removes it. The caller owns the
// engine and clears the instance before freeing it.
void SetScanEngine(TScanEngine* engine);
