// The mbox changes of the mail actions, driven from outside for the kill harness
// (tests/mbox-kill-harness.py), which kills this program at random moments.
//
//   korvane-mbox-harness move SOURCE TARGET EVERY OFFSET
//       moves every EVERY-th mail of SOURCE from the OFFSET-th on into TARGET, in one call under
//       both folders' locks, as a delete (TARGET the Trash) or a move of ticked mails does
//   korvane-mbox-harness scan FOLDER...
//       reads each folder as a scan does (finishing a change cut short first) and prints one line
//       per mail: the folder, a tab, the SHA-256 of the mail's text; a folder refused prints "refused"
#include "platform/stores/MboxFile.h"

#include <cstdio>
#include <optional>
#include <QCoreApplication>

namespace {

int move(const QString& source, const QString& target, int every, int offset)
{
    auto sourceLock = kvn::mail::TMboxLock::Acquire(source);
    if (!sourceLock) {
        std::fprintf(stderr, "%s\n", qPrintable(sourceLock.error().message));
        return 1;
    }
    std::optional<kvn::mail::TMboxLock> targetLock;
    if (target != source) {
        auto taken = kvn::mail::TMboxLock::Acquire(target);
        if (!taken) {
            std::fprintf(stderr, "%s\n", qPrintable(taken.error().message));
            return 1;
        }
        targetLock.emplace(std::move(*taken));
    }
    const kvn::mail::TMboxFile file(source);
    std::vector<kvn::mail::TMboxMove> moves;
    int index = 0;
    const kvn::Status read = file.ForEach(1 << 26, [&](kvn::mail::TMboxMessage&& m) {
        if (index >= offset && (index - offset) % every == 0)
            moves.push_back({std::move(m), 0});
        ++index;
        return true;
    });
    const kvn::Status moved = read ? file.MoveAllTo(moves, kvn::mail::TMboxFile(target), file.Format()) : read;
    if (!moved) {
        std::fprintf(stderr, "%s\n", qPrintable(moved.error().message));
        return 1;
    }
    std::printf("moved %zu\n", moves.size());
    return 0;
}

int scan(const QStringList& folders)
{
    int refused = 0;
    for (const QString& folder : folders) {
        const kvn::Status read =
            kvn::mail::TMboxFile(folder).ForEach(1 << 26, [&](kvn::mail::TMboxMessage&& m) {
                std::printf("%s\t%s\n", qPrintable(folder),
                            kvn::mail::TMboxFile::Identity(m.Text).toHex().constData());
                return true;
            });
        if (!read) {
            std::printf("%s\trefused %s\n", qPrintable(folder), qPrintable(read.error().message));
            ++refused;
        }
    }
    return refused ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("move"))
        return move(args[2], args[3], std::max(1, args[4].toInt()), args[5].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("scan"))
        return scan(args.mid(2));
    std::fprintf(stderr, "usage: korvane-mbox-harness move SOURCE TARGET EVERY OFFSET | scan FOLDER...\n");
    return 2;
}
