/*
 * Logs a scan request, then passes its masks, folders and size limits to the engine's setters.
 * Both branches set all three path lists, so no list of an earlier request stays behind. The mode
 * is logged here but not set.
 */
#include "mainwindow/setup/kvnScanRequest.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineSetup.h"

void ApplyScanRequest(const TScanRequest& request)
{
    Logger().WriteLog(QStringLiteral("Scan Mode: ") + TKvnSettings::ComparisonModeName(request.mode));
    Logger().WriteLog(QStringLiteral("Include masks: ") + request.includeMasks);
    Logger().WriteLog(QStringLiteral("Exclude masks: ") + request.excludeMasks);
    Logger().WriteLog(QStringLiteral("Include folders: \n") +
                      request.includeFolders.join(QLatin1Char('\n')));
    Logger().WriteLog(QStringLiteral("Exclude folders: \n") +
                      request.excludeFolders.join(QLatin1Char('\n')));
    EngineSetIncludeFileMasks(request.includeMasks);
    EngineSetExcludeFileMasks(request.excludeMasks);
    if (request.masterMode) {
        EngineSetExcludeFilePaths({});
        EngineSetMasterFilePaths(request.includeFolders);
        // With A in the first list and B in the second, the masters are A and the scan covers A
        // and B.
        EngineSetIncludeFilePaths(request.includeFolders + request.excludeFolders);
    } else {
        EngineSetIncludeFilePaths(request.includeFolders);
        EngineSetExcludeFilePaths(request.excludeFolders);
        EngineSetMasterFilePaths({});
    }
    EngineSetFileSizeMin(request.minSize);
    EngineSetFileSizeMax(request.maxSize);
}
