// Removing a folder judged empty: only what the judge saw goes, each file while it is still that
// file; whatever arrives at the last moment (written from the file layer's seam, right before the
// system call) stays, and so does the folder.
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "platform/SeenFolder.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvn;

namespace {

// Writes a file with raw calls, so that the seam is not asked again.
void writeRaw(const QString& path, const QByteArray& data)
{
    const int fd = ::open(platform::encodeFileName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

// Zero-byte files are the leftovers these tests let pass.
bool zeroBytes(const QString&, const fs::FileStat& st)
{
    return st.isRegular() && st.size == 0;
}

struct IntruderCase
{
    const char* name;
    QStringList leftovers;   // zero-byte files the judge sees
    const char* atOperation; // the seam's operation at which the intruder comes
    std::function<void(const QString& folder)> intrude;
    QStringList staying; // names the folder holds afterwards
};

const IntruderCase kIntruders[] = {
    {"cacheFileArrivesBeforeTheFolderGoes",
     {},
     "rmdir",
     [](const QString& folder) { writeRaw(folder + QStringLiteral("/Thumbs.db"), "thumbnail cache"); },
     {QStringLiteral("Thumbs.db")}},
    {"emptyFileArrivesBeforeALeftoverGoes",
     {QStringLiteral("old.log")},
     "unlink",
     [](const QString& folder) { writeRaw(folder + QStringLiteral("/new.log"), ""); },
     {QStringLiteral("new.log")}},
    {"leftoverReplacedByAnotherEmptyFile",
     {QStringLiteral("old.log")},
     "unlink",
     [](const QString& folder) {
         writeRaw(folder + QStringLiteral("/.swap"), "");
         ASSERT_EQ(::rename(platform::encodeFileName(folder + QStringLiteral("/.swap")).constData(),
                            platform::encodeFileName(folder + QStringLiteral("/old.log")).constData()),
                   0);
     },
     {QStringLiteral("old.log")}},
    {"leftoverWrittenTo",
     {QStringLiteral("desktop.ini")},
     "unlink",
     [](const QString& folder) { writeRaw(folder + QStringLiteral("/desktop.ini"), "[.ShellClassInfo]"); },
     {QStringLiteral("desktop.ini")}},
};

TEST(SeenFolderRemoval, whatArrivesAtTheLastMomentStays_andIsNamed)
{
    for (const IntruderCase& c : kIntruders) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(QStringLiteral("empty"));
        ASSERT_TRUE(fs::makeFolder(folder));
        for (const QString& name : c.leftovers)
            writeRaw(folder + QLatin1Char('/') + name, "");
        auto seen = fs::judgeFolder(folder, zeroBytes, false);
        ASSERT_TRUE(seen) << seen.error().message.toStdString();

        bool intruded = false;
        fs::setFaultInjection([&](const char* op, const QString&) {
            if (!intruded && std::strcmp(op, c.atOperation) == 0) {
                intruded = true;
                c.intrude(folder);
            }
            return 0;
        });
        QStringList left;
        const Status removed = fs::removeSeenFolder(*seen, &left);
        fs::setFaultInjection({});

        ASSERT_TRUE(intruded);
        ASSERT_FALSE(removed);
        left.sort();
        EXPECT_EQ(left, c.staying);
        for (const QString& name : c.staying) {
            EXPECT_TRUE(removed.error().message.contains(name)) << removed.error().message.toStdString();
            EXPECT_TRUE(fs::exists(folder + QLatin1Char('/') + name, fs::Follow::No));
        }
        auto now = fs::listDirectory(folder);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->size(), c.staying.size());
    }
}

TEST(SeenFolderRemoval, seenLeftoversGoWithTheFolder_andAGoneFolderIsNoFailure)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(fs::makeFolder(folder));
    writeRaw(folder + QStringLiteral("/a"), "");
    writeRaw(folder + QStringLiteral("/b"), "");
    auto seen = fs::judgeFolder(folder, zeroBytes, false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->leftovers.size(), 2);
    ASSERT_TRUE(fs::removeSeenFolder(*seen));
    EXPECT_FALSE(fs::exists(folder, fs::Follow::No));
    EXPECT_TRUE(fs::removeSeenFolder(*seen)) << "gone already";

    // What the rule does not let pass makes the folder not empty, named in the reason.
    ASSERT_TRUE(fs::makeFolder(folder));
    writeRaw(folder + QStringLiteral("/notes.txt"), "mine");
    auto full = fs::judgeFolder(folder, zeroBytes, false);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().message.contains(QStringLiteral("notes.txt")));
}

// A folder that cannot be listed is not judged empty: its handle opens without read permission,
// its listing does not. Root lists any folder, so the test runs as an ordinary user only.
TEST(SeenFolderRemoval, aFolderThatCannotBeListedIsNeverJudgedEmpty)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists a folder without read permission";
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("unreadable"));
    ASSERT_TRUE(fs::makeFolder(folder));
    writeRaw(folder + QStringLiteral("/notes.txt"), "mine");
    const QByteArray bytes = platform::encodeFileName(folder);
    ASSERT_EQ(::chmod(bytes.constData(), 0300), 0);
    auto judged = fs::judgeFolder(folder, zeroBytes, false);
    ::chmod(bytes.constData(), 0700);
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error().code, EACCES);
    EXPECT_TRUE(fs::exists(folder + QStringLiteral("/notes.txt"), fs::Follow::No));
}

// A symbolic link is never followed into the folder it names: the judge refuses a folder reached
// through one, and a removal that meets a link put in the folder's place names the link. Neither
// report lists the files of the link's target.
TEST(SeenFolderRemoval, aSymbolicLinkIsNamed_neverItsTargetsFiles)
{
    QTemporaryDir tmp;
    const QString full = tmp.filePath(QStringLiteral("full"));
    ASSERT_TRUE(fs::makePath(full + QStringLiteral("/empty")));
    writeRaw(full + QStringLiteral("/secret.txt"), "mine");
    writeRaw(full + QStringLiteral("/empty/secret.txt"), "mine");
    ASSERT_TRUE(fs::symLink(full, tmp.filePath(QStringLiteral("link"))));

    auto through = fs::judgeFolder(tmp.filePath(QStringLiteral("link/empty")), zeroBytes, false);
    ASSERT_FALSE(through);
    EXPECT_FALSE(through.error().message.contains(QStringLiteral("secret.txt")))
        << through.error().message.toStdString();
    EXPECT_TRUE(through.error().message.contains(QStringLiteral("symbolic link")))
        << through.error().message.toStdString();

    const QString folder = tmp.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(fs::makeFolder(folder));
    writeRaw(folder + QStringLiteral("/a"), "");
    auto seen = fs::judgeFolder(folder, zeroBytes, false);
    ASSERT_TRUE(seen) << seen.error().message.toStdString();
    bool swapped = false;
    fs::setFaultInjection([&](const char* op, const QString&) {
        if (!swapped && std::strcmp(op, "rmdir") == 0) {
            swapped = true;
            EXPECT_EQ(::rename(platform::encodeFileName(folder).constData(),
                               platform::encodeFileName(folder + QStringLiteral(".away")).constData()),
                      0);
            EXPECT_EQ(::symlink(platform::encodeFileName(full).constData(),
                                platform::encodeFileName(folder).constData()),
                      0);
        }
        return 0;
    });
    QStringList left;
    const Status removed = fs::removeSeenFolder(*seen, &left);
    fs::setFaultInjection({});
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(removed);
    EXPECT_FALSE(removed.error().message.contains(QStringLiteral("secret.txt")))
        << removed.error().message.toStdString();
    EXPECT_TRUE(removed.error().message.contains(QStringLiteral("symbolic link")))
        << removed.error().message.toStdString();
    EXPECT_FALSE(left.contains(QStringLiteral("secret.txt")));
    EXPECT_TRUE(fs::exists(full + QStringLiteral("/secret.txt")));
}

// The folder was swapped for another one (same name) after it was judged: nothing in the newcomer
// is touched, even a file of the judged name and size.
TEST(SeenFolderRemoval, anotherFolderInItsPlace_isLeftWhole)
{
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(fs::makeFolder(folder));
    writeRaw(folder + QStringLiteral("/a"), "");
    auto seen = fs::judgeFolder(folder, zeroBytes, false);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(fs::renameNoReplace(folder, tmp.filePath(QStringLiteral("judged"))));
    ASSERT_TRUE(fs::makeFolder(folder));
    writeRaw(folder + QStringLiteral("/a"), "");
    EXPECT_FALSE(fs::removeSeenFolder(*seen));
    EXPECT_TRUE(fs::exists(folder + QStringLiteral("/a")));
}

} // namespace
