/*
 * Reduces the paths an action failed on to the list items whose file is really gone, and flags
 * those as processed so that a later call passes them over.
 */
#include "engine/results/kvnVanishedItems.h"

#include "core/kvnScanLog.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <QSet>

bool ItemFileGone(const QString& path)
{
    // The name itself is examined, so a symbolic link whose target is missing still counts as
    // present.
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    if (st)
        return st->isDirectory();
    return st.error().code == ENOENT || st.error().code == ENOTDIR;
}

int MarkVanishedItems(TScanEngine& engine, const QStringList& failedPaths)
{
    if (failedPaths.isEmpty() || TScanEngine::IsPluginMode(engine.CompareMode()))
        return 0;
    const QSet<QString> failed(failedPaths.cbegin(), failedPaths.cend());
    int marked = 0;
    for (PFileItem item : engine.Files()) {
        if (!item->fSelected || item->fProcessed)
            continue;
        const TFileItemExtra* extra = item->ExtraIfAny();
        if (extra && (extra->Emails || extra->PhotoScannerItem))
            continue;
        const QString path = item->FullPath();
        // The set lookup comes first, so the disk is asked only about paths that failed, not about
        // every ticked item.
        if (!failed.contains(path) || !ItemFileGone(path))
            continue;
        TFileItem::SetProcessed(item, true);
        Logger().WriteLog(QStringLiteral("Gone since the scan, shown as missing: ") + path);
        ++marked;
    }
    return marked;
}
