/*
 * Hands mail files and folders to an opener: the installed one, or xdg-open when there is none.
 */
#include "sources/kvnMailDisplay.h"

#include <mutex>
#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

namespace {

std::mutex gLock;
TMailOpener gOpener;

} // namespace

void SetMailOpener(TMailOpener opener)
{
    std::lock_guard<std::mutex> guard(gLock);
    gOpener = std::move(opener);
}

bool OpenMailPath(const QString& path)
{
    // Copied under the lock and called outside it, so an opener may itself call SetMailOpener
    // without deadlock.
    TMailOpener opener;
    {
        std::lock_guard<std::mutex> guard(gLock);
        opener = gOpener;
    }
    if (opener)
        return opener(path);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

QString WriteTemporaryEml(const QByteArray& message)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/korvane-mail-XXXXXX.eml"));
    file.setAutoRemove(false);
    // A short write or a failed flush counts as failure too; with auto-remove off, the partial
    // file has to be removed by hand.
    if (!file.open() || file.write(message) != message.size() || !file.flush()) {
        file.remove();
        return {};
    }
    return file.fileName();
}
