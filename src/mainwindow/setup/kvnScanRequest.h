#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a scan is asked to do, as the user set it up on step 1: the scan mode, the two folder lists,
// the file masks and the size limits. The step-1 page makes it (TMainSetup::ScanRequest); the scan
// hands it to the engine in one go (ApplyScanRequest).
struct TScanRequest
{
    quint8 mode = 0;
    // The folder comparison: the first list holds the master folders, the second the folders
    // compared with them.
    bool masterMode = false;
    QStringList includeFolders;
    QStringList excludeFolders;
    QString includeMasks;
    QString excludeMasks;
    // In bytes; 0: no limit.
    qint64 minSize = 0;
    qint64 maxSize = 0;

    bool operator==(const TScanRequest&) const = default;
};

// Logs the request and sets the engine's folders, masks and size limits from it. In the folder
// comparison the master folders are scanned too and nothing is excluded.
void ApplyScanRequest(const TScanRequest& request);
