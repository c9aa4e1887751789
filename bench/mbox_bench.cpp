// Removing many mails from a large mbox folder in one pass, against copying the folder once.
//
//   korvane-mbox-bench DIR [SIZE_MIB] [REMOVE]   DIR must not exist; SIZE_MIB defaults to 1024,
//                                                REMOVE to 1000
//
// The folder holds mails of about 100 KiB; REMOVE of them, spread evenly from the second on, are
// removed in one call under the folder's lock, as a delete of ticked mails does. The copy is the
// folder read and written into a new file and synced, as cp followed by sync does it. Both start
// from a folder in the page cache (it was just written and read once), and both end synced.
#include "copy_once.h"
#include "platform/stores/MboxFile.h"

#include <cstdio>
#include <fcntl.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMailBytes = 100 * 1024;

QByteArray mail(int n)
{
    QByteArray text = "From bench@example.org Mon Jan  1 00:00:00 2024\nSubject: mail " + QByteArray::number(n) +
                      "\nMessage-ID: <" + QByteArray::number(n) + "@bench>\n\n";
    const QByteArray line = QByteArray(75, char('a' + n % 26)) + '\n';
    while (text.size() < kMailBytes - 100)
        text += line;
    return text + "\n";
}

bool makeFolder(const QString& path, qint64 bytes, int& mails)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    qint64 written = 0;
    for (mails = 0; written < bytes; ++mails) {
        const QByteArray m = mail(mails);
        if (f.write(m) != m.size())
            return false;
        written += m.size();
    }
    return f.flush() && ::fsync(f.handle()) == 0;
}

void readOnce(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        while (!f.read(1 << 20).isEmpty()) {
        }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || QFileInfo::exists(args[1])) {
        std::fprintf(stderr, "usage: korvane-mbox-bench DIR [SIZE_MIB] [REMOVE]  (DIR must not exist)\n");
        return 2;
    }
    const QString dir = args[1];
    const qint64 size = (args.size() > 2 ? args[2].toLongLong() : 1024) * 1024 * 1024;
    const int remove = args.size() > 3 ? args[3].toInt() : 1000;
    QDir().mkpath(dir);
    const QString folder = dir + QStringLiteral("/Inbox");
    int mails = 0;
    if (!makeFolder(folder, size, mails) || mails < remove + 1) {
        std::fprintf(stderr, "cannot make the folder\n");
        return 1;
    }
    readOnce(folder);
    const double copy = copySeconds(folder, dir + QStringLiteral("/copy"));
    QFile::remove(dir + QStringLiteral("/copy"));

    QElapsedTimer clock;
    clock.start();
    auto lock = kvn::mail::TMboxLock::Acquire(folder);
    if (!lock) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.error().message));
        return 1;
    }
    const kvn::mail::TMboxFile file(folder);
    std::vector<kvn::mail::TMboxMessage> gone;
    const int every = std::max(1, (mails - 1) / remove);
    int index = 0;
    const kvn::Status read = file.ForEach(1 << 24, [&](kvn::mail::TMboxMessage&& m) {
        if (index >= 1 && (index - 1) % every == 0 && int(gone.size()) < remove)
            gone.push_back(std::move(m));
        ++index;
        return true;
    });
    const double found = double(clock.nsecsElapsed()) / 1e9;
    const kvn::Status removed = read ? file.RemoveAll(gone) : read;
    const double total = double(clock.nsecsElapsed()) / 1e9;
    if (!removed) {
        std::fprintf(stderr, "%s\n", qPrintable(removed.error().message));
        return 1;
    }
    std::printf("folder %.0f MiB, %d mails; removed %zu\n", double(size) / 1048576.0, mails, gone.size());
    std::printf("copy once (read, write, fsync): %.2f s\n", copy);
    std::printf("remove: read the folder %.2f s, one pass %.2f s, total %.2f s = %.2f x the copy\n", found,
                total - found, total, total / copy);
    QDir(dir).removeRecursively();
    return 0;
}
