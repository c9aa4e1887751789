/*
 * Runs the paths that a callback lists through a folder walker into the output list, and counts
 * those the walker takes.
 */
#include "engine/lists/kvnScanEngineImport.h"

#include "engine/scan/kvnFileFilters.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/PathText.h"

#include <QSet>

TImportProc TakeImports(TScanEngine& engine)
{
    return engine.FImports.Take();
}

kvn::Result<qint64> ImportFiles(const TImportProc& imports, const TWalkOptions& options,
                                TFileItemList& output, const std::atomic<bool>* cancel,
                                IScanProgressSink* progress)
{
    // No callback means nothing to import, which is a success with zero.
    if (!imports)
        return qint64(0);
    auto listed = imports();
    if (!listed)
        return listed.error();
    TFolderWalker walker(options, output, cancel, progress);
    const TWalkLog log(options);
    QSet<QString> seen;
    qint64 taken = 0;
    for (const QString& entry : std::as_const(*listed)) {
        // Cancelling is no error: the count reached so far is returned.
        if (cancel && cancel->load(std::memory_order_relaxed))
            break;
        if (entry.isEmpty())
            continue;
        const QString path = kvn::fs::normalizeSeparators(entry);
        if (!path.startsWith(QLatin1Char('/'))) {
            log.FileSkipped(QString(), entry, KvnSkipReason::CustomFilter);
            continue;
        }
        // Compared after normalizing, so spellings that normalize alike are taken once; a repeat
        // is dropped without a log entry.
        if (seen.contains(path))
            continue;
        seen.insert(path);
        if (walker.AddCustomFile(path))
            ++taken;
    }
    return taken;
}
