// Walk throughput and item memory on a generated tree.
//
//   korvane-walk-bench --generate DIR [FILES]   makes DIR with FILES files (default 200,000)
//   korvane-walk-bench DIR                      walks DIR once and prints the figures
//
// Time the whole process against `find DIR -type f` on the same warm tree for the ratio.
#include "engine/scan/kvnScanEngineWalk.h"
#include "platform/Descriptors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 100 files per folder and 100 folders per group: the shape of a photo or music collection.
constexpr int kFilesPerFolder = 100;
constexpr int kFoldersPerGroup = 100;

bool makeFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0755) == 0 || errno == EEXIST)
        return true;
    std::fprintf(stderr, "mkdir %s: %s\n", path.constData(), std::strerror(errno));
    return false;
}

int generate(const QByteArray& root, int files)
{
    if (!makeFolder(root))
        return 1;
    for (int i = 0; i < files; ++i) {
        const int folder = i / kFilesPerFolder;
        const QByteArray group = root + "/group" + QByteArray::number(folder / kFoldersPerGroup);
        const QByteArray dir = group + "/album" + QByteArray::number(folder % kFoldersPerGroup);
        if (i % kFilesPerFolder == 0 && (!makeFolder(group) || !makeFolder(dir)))
            return 1;
        const QByteArray file = dir + "/track_" + QByteArray::number(i) + ".mp3";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "create %s: %s\n", file.constData(), std::strerror(errno));
            return 1;
        }
        // Sizes spread over 0..4095 bytes, so that the walk sees the variety a real tree has.
        if (::ftruncate(fd, (i * 7919) % 4096) != 0)
            std::fprintf(stderr, "truncate %s: %s\n", file.constData(), std::strerror(errno));
        ::close(fd);
    }
    std::printf("generated %d files under %s\n", files, root.constData());
    return 0;
}

int walk(const QString& root)
{
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs, soSkipZero};
    options.includeMasks = {QStringLiteral("*")};

    TFileItemList items;
    const size_t heapBefore = mallinfo2().uordblks;
    QElapsedTimer timer;
    timer.start();
    const qint64 listed = WalkFolders({root}, options, items);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const size_t heapAfter = mallinfo2().uordblks;

    const qint64 count = items.Count();
    std::printf("files listed:      %lld\n", static_cast<long long>(listed));
    std::printf("items made:        %lld\n", static_cast<long long>(count));
    std::printf("walk time:         %.3f s\n", seconds);
    std::printf("files per second:  %.0f\n", seconds > 0 ? double(listed) / seconds : 0.0);
    std::printf("sizeof(TFileItem): %zu\n", sizeof(TFileItem));
    if (count > 0)
        std::printf("heap per item:     %.1f bytes (item, name, list slot and folder table)\n",
                    double(heapAfter - heapBefore) / double(count));
    return count > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // As the program does: the descriptor table made large enough before any thread.
    kvn::fs::reserveDescriptorTable(kvn::fs::kScanDescriptorTable);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--generate"))
        return generate(args[2].toLocal8Bit(), args.size() >= 4 ? args[3].toInt() : 200000);
    if (args.size() == 2)
        return walk(args[1]);
    std::fprintf(stderr, "usage: korvane-walk-bench --generate DIR [FILES] | korvane-walk-bench DIR\n");
    return 2;
}
