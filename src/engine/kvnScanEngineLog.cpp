#include "engine/kvnScanEngineLog.h"

#include <QDebug>

void LogEngineFileEvent(TKvnLogEvent event, const QString& folderPath, const QString& fileName,
                        const QString& data)
{
    qDebug().noquote() << "file event" << int(event) << folderPath << fileName << data;
}

void WriteEngineError(const QString& message)
{
    qWarning().noquote() << message;
}
