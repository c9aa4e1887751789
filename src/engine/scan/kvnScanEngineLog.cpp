/*
 * Forwards file events unchanged to the program's logger and gives plain error messages the
 * severity lsvError.
 */
#include "engine/scan/kvnScanEngineLog.h"

#include "core/kvnScanLog.h"

void LogEngineFileEvent(TKvnLogEvent event, const QString& folderPath, const QString& fileName,
                        const QString& data)
{
    Logger().LogEvent(event, folderPath, fileName, data);
}

void WriteEngineError(const QString& message)
{
    Logger().WriteLog(message, lsvError);
}
