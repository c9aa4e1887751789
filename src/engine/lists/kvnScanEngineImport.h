#pragma once

#include "engine/scan/kvnScanEngineWalk.h"
#include "platform/Result.h"

// The import stage: a scan of exactly the files a list names (the Excel import) in place of the
// walk of the include folders.
//
// Call point for the scan thread: before its walk stage the scan takes the engine's pending
// procedure with TakeImports; when there is one it lists its files with ImportFiles instead of
// WalkFolders, and the rest of the pipeline runs as after a walk. A failed import (the error
// says why) leaves the list empty and is logged by the scan; the procedure serves one scan only
// either way.

// Takes the pending import procedure off the engine, so the next scan walks folders again.
TImportProc TakeImports(TScanEngine& engine);

// Runs the procedure (on the calling thread) and takes every file it names through the
// import file checks (TFolderWalker::AddCustomFile): a regular file that exists becomes an item,
// anything else is skipped and logged. Empty entries are passed over; an entry that is no
// absolute path is skipped (a list made on Windows names no file here); a path named twice is
// taken once, so a file is never grouped as a copy of itself. Returns the number of items
// made, or the procedure's error with nothing added.
kvn::Result<qint64> ImportFiles(const TImportProc& imports, const TWalkOptions& options,
                                TFileItemList& output, const std::atomic<bool>* cancel = nullptr,
                                IScanProgressSink* progress = nullptr);
