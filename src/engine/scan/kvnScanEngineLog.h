#pragma once

#include "core/kvnSettings.h"

#include <QString>

#include <functional>

// The engine's way into the program log. Scan stages take a TFileEventSink so that they can be run
// and checked without a log; the engine passes the one that writes to the program log.
using TFileEventSink =
    std::function<void(TKvnLogEvent event, const QString& folderPath, const QString& fileName,
                       const QString& data)>;

// Writes a file event (folder with trailing "/", file name, bracketed data) to the program log.
void LogEngineFileEvent(TKvnLogEvent event, const QString& folderPath, const QString& fileName,
                        const QString& data);
// Writes an error line to the program log.
void WriteEngineError(const QString& message);
