/*
 * Drives the recycle bin through real deletes and restores and checks what is left on disk. The
 * fixture points the XDG folders into a temporary tree and clears the bin's record of recycled
 * items, which outlives a single test. A test then creates files, trashes them and looks at the
 * places that must agree: the original path, the trash's files folder and its info folder. The
 * failure tests hold the bin to one rule: when a move cannot happen, the data stays where it was.
 */
#include "core/kvnRecycleBin.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/TreeBuilder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace kvn;

namespace {

// A real trash under a temporary XDG_DATA_HOME; the log goes to a temporary XDG_STATE_HOME.
class RecycleBinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {

        // Paths built from root are compared with the path stored in the info files, so links in
        // the temporary path are resolved first.
        root = *fs::realPath(tmp.root());
        savedData = qgetenv("XDG_DATA_HOME");
        savedState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
        ASSERT_TRUE(fs::makePath(root + QStringLiteral("/files")));
        TWinRecycleFiles::Activate();
    }
    void TearDown() override
    {
        // A variable that was not set before comes back empty, which the XDG base directory rules
        // treat like unset.
        qputenv("XDG_DATA_HOME", savedData);
        qputenv("XDG_STATE_HOME", savedState);
    }

    // Takes the name as raw bytes, so a test can create one that is not valid UTF-8, and returns
    // the path in decoded form. The check is an EXPECT because ASSERT needs a function that
    // returns void.
    QString file(const QByteArray& nameBytes, const QByteArray& data)
    {
        const QString path = root + QStringLiteral("/files/") + platform::decodeFileName(nameBytes);
        EXPECT_TRUE(fs::writeNewFile(path, data));
        return path;
    }
    // A file that cannot be read gives a marker text, so a failed comparison shows what happened.
    QByteArray read(const QString& path)
    {
        auto data = fs::readSmallFile(path, 4096);
        return data ? *data : QByteArray("<missing>");
    }
    QString trash() const { return root + QStringLiteral("/data/Trash"); }

    kvntest::TreeBuilder tmp; // removes names that are not valid UTF-8 too
    QString root;
    QByteArray savedData, savedState;
};

TEST_F(RecycleBinTest, recycleThree_restoreTwo_thirdStaysWithItsInfo)
{
    const QString odd = file("caf\xe9\xff.bin", "odd name");
    const QString spaced = file("a b 100%.txt", "spaced");
    const QString plain = file("plain.txt", "plain");
    std::vector<float> progress;
    const auto onProcess = [&](qint32, bool&, float fraction) { progress.push_back(fraction); };
    ASSERT_TRUE(TWinRecycleFiles::Delete(QStringList{odd, spaced, plain}, true, onProcess));
    // The callback gets the share done so far, once per item: three items give 1/3, 2/3 and 1.
    EXPECT_EQ(progress, (std::vector<float>{1.f / 3, 2.f / 3, 1.f}));
    for (const QString& path : {odd, spaced, plain})
        EXPECT_FALSE(fs::exists(path, fs::Follow::No));

    ASSERT_TRUE(TWinRecycleFiles::Restore(odd));
    ASSERT_TRUE(TWinRecycleFiles::Restore(spaced));
    EXPECT_EQ(read(odd), "odd name");
    EXPECT_EQ(read(spaced), "spaced");
    // Only the path inside the info file is percent-encoded; the info file's own name keeps its
    // blanks and percent sign.
    EXPECT_FALSE(fs::exists(trash() + QStringLiteral("/info/a b 100%.txt.trashinfo")));

    // The third one: its bytes in the trash, its info file in the format other programs read.
    EXPECT_EQ(read(trash() + QStringLiteral("/files/plain.txt")), "plain");
    const QByteArray info = read(trash() + QStringLiteral("/info/plain.txt.trashinfo"));
    // The slash is exempt from encoding, so the folder separators stay as they are.
    const QByteArray expectedPath =
        QByteArray(platform::encodeFileName(root)).toPercentEncoding("/") + "/files/plain.txt";
    ASSERT_TRUE(info.startsWith("[Trash Info]\nPath=" + expectedPath + "\nDeletionDate="))
        << info.constData();
    // The date follows the last equals sign, and trimming drops the line end.
    const QDateTime when =
        QDateTime::fromString(QString::fromLatin1(info.split('=').last().trimmed()), Qt::ISODate);
    EXPECT_LE(std::abs(when.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(fs::listDirectory(trash() + QStringLiteral("/info"))->size(), 1);
}

TEST_F(RecycleBinTest, spacesAndPercent_areEncodedInTheInfoPath)
{
    const QString spaced = file("a b 100%.txt", "spaced");
    ASSERT_TRUE(TWinRecycleFiles::Delete(QStringList{spaced}));
    const QByteArray info = read(trash() + QStringLiteral("/info/a b 100%.txt.trashinfo"));
    // Each blank becomes %20 and the percent sign %25, so "a b 100%" turns into a%20b%20100%25.
    EXPECT_TRUE(info.contains("/files/a%20b%20100%25.txt\n")) << info.constData();
}

TEST_F(RecycleBinTest, restoreOntoTakenPlace_failsAndKeepsTheFileInTheTrash)
{
    const QString path = file("taken.txt", "old");
    ASSERT_TRUE(TWinRecycleFiles::Delete(QStringList{path}));
    // The item is looked up before the restore, so its two trash paths can be checked after the
    // failure.
    const auto item = TWinRecycleFiles::RecycledItem(path);
    ASSERT_TRUE(item);
    ASSERT_TRUE(fs::writeNewFile(path, "new"));

    const Status restored = TWinRecycleFiles::RestoreItem(path, false);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().code, EEXIST);
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(read(item->trashedPath), "old");
    EXPECT_TRUE(fs::exists(item->infoPath));

    // Once the place is free again, the same record brings it back.
    ASSERT_TRUE(fs::removeFile(path));
    EXPECT_TRUE(TWinRecycleFiles::Restore(path));
    EXPECT_EQ(read(path), "old");
}

TEST_F(RecycleBinTest, restoreWhoseMoveFails_keepsTheInfoFile)
{
    const QString folder = root + QStringLiteral("/files/sub");
    ASSERT_TRUE(fs::makeFolder(folder));
    const QString path = folder + QStringLiteral("/x.txt");
    ASSERT_TRUE(fs::writeNewFile(path, "x"));
    // Trashing its only file leaves the folder empty, which lets removeFolder succeed.
    ASSERT_TRUE(TWinRecycleFiles::Delete(QStringList{path}));
    // The folder became a file: the move back cannot happen, even for root.
    ASSERT_TRUE(fs::removeFolder(folder));
    ASSERT_TRUE(fs::writeNewFile(folder, "not a folder"));
    EXPECT_FALSE(TWinRecycleFiles::Restore(path));
    // The record has to survive the failed restore too, or the item could not be found for another
    // try.
    const auto item = TWinRecycleFiles::RecycledItem(path);
    ASSERT_TRUE(item);
    EXPECT_TRUE(fs::exists(item->trashedPath));
    EXPECT_TRUE(fs::exists(item->infoPath));
}

TEST_F(RecycleBinTest, untrashableFile_isReportedAndNeverDeleted)
{
    // A regular file where the trash folder should be: no trash can be made.
    ASSERT_TRUE(fs::makePath(root + QStringLiteral("/data")));
    ASSERT_TRUE(fs::writeNewFile(trash(), "blocks the trash"));
    const QString path = file("precious.txt", "precious");
    const QString other = file("other.txt", "other");
    const auto results = TWinRecycleFiles::DeleteEach(QStringList{path, other});
    ASSERT_EQ(results.size(), 2);
    // Each path has its own result even when nothing could be moved. ENOTDIR comes from the
    // regular file that stands where a folder is needed.
    EXPECT_EQ(results[0].error().code, ENOTDIR);
    EXPECT_FALSE(TWinRecycleFiles::Delete(QStringList{path}));
    EXPECT_EQ(read(path), "precious");
    EXPECT_EQ(read(other), "other");
    EXPECT_FALSE(TWinRecycleFiles::RecycledItem(path));
}

TEST_F(RecycleBinTest, activate_forgetsEarlierItemsAndEmptyCallsAnswerFalse)
{
    const QString path = file("early.txt", "e");
    ASSERT_TRUE(TWinRecycleFiles::Delete(QStringList{path}));
    TWinRecycleFiles::Activate();
    // Restore goes by the bin's record and not by the trash folder: the file is still in the
    // trash, yet it is no longer found.
    EXPECT_FALSE(TWinRecycleFiles::Restore(path));
    EXPECT_TRUE(fs::exists(trash() + QStringLiteral("/files/early.txt")));
    EXPECT_FALSE(TWinRecycleFiles::Delete(QStringList{}));
    EXPECT_FALSE(TWinRecycleFiles::Restore(root + QStringLiteral("/files/never.txt")));
}

TEST_F(RecycleBinTest, textForm_cancelAndFolders)
{
    const QString a = file("a.txt", "a");
    const QString b = file("b.txt", "b");
    const QString empty = root + QStringLiteral("/files/emptyfolder");
    ASSERT_TRUE(fs::makeFolder(empty));

    // Cancelled after the first item: the second stays where it is.
    const auto results =
        TWinRecycleFiles::DeleteEach(QStringList{a, b}, [](qint32, bool& cancel, float) { cancel = true; });
    // The flag is set in the callback of the first item, which is already done by then, so only
    // the second gets ECANCELED.
    EXPECT_TRUE(results[0].ok());
    EXPECT_EQ(results[1].error().code, ECANCELED);
    EXPECT_TRUE(fs::exists(b));

    // In the text form each path is ended by the character with code 1, the last one included.
    ASSERT_TRUE(TWinRecycleFiles::Delete(b + QChar(1) + empty + QChar(1), true));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(TWinRecycleFiles::Restore(empty)); // a folder comes back only as a folder
    ASSERT_TRUE(TWinRecycleFiles::RestoreFolder(empty));
    EXPECT_TRUE(fs::statPath(empty)->isDirectory());
    // The wrong kind of restore fails without using up the record, so the next line can still
    // bring b back.
    EXPECT_FALSE(TWinRecycleFiles::RestoreFolder(b));
    EXPECT_TRUE(TWinRecycleFiles::Restore(b));
}

} // namespace
