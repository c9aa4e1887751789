#include "core/kvnUtils.h"
#include "tools/kvnHashCalc.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"
#include "support/WriteFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The digest as the system's own tool gives it: an oracle that shares no code with the program.
QString sha256sumOf(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {QStringLiteral("-b"), QStringLiteral("--"), path});
    EXPECT_TRUE(tool.waitForFinished(60000)) << path.toStdString();
    return QString::fromLatin1(tool.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class HashCalcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = TfmHashCalc::ShowCalculator();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        TfmHashCalc::SetFilePicker({});
        TfmHashCalc::FreeInstance();
    }

    QTableWidget* grid() const { return window->Grid(); }
    QString digestAt(int row) const { return grid()->item(row, TfmHashCalc::scCRC32)->text(); }
    bool rowDone(int row) const { return row < grid()->rowCount() && !digestAt(row).isEmpty(); }

    QTemporaryDir dir;
    TfmHashCalc* window = nullptr;
};

TEST_F(HashCalcTest, digestsMatchSha256sum_forEmptySmallAndLargeFiles)
{
    struct Case
    {
        const char* name;
        qint64 size;
        QByteArray content; // repeated up to size
    };
    const Case cases[] = {
        {"empty.bin", 0, QByteArray()},
        {"abc.txt", 3, QByteArrayLiteral("abc")},
        {"one-mib.bin", 1 << 20, QByteArrayLiteral("0123456789abcdef\x01\xff")},
        {"hundred-mib.bin", qint64(100) << 20, QByteArrayLiteral("Korvane digest block ")},
    };
    QStringList paths;
    for (const Case& c : cases) {
        QByteArray data;
        while (data.size() < c.size)
            data += c.content;
        data.truncate(c.size);
        paths << kvntest::WriteFile(dir.filePath(QString::fromLatin1(c.name)), data);
    }
    TfmHashCalc::SetFilePicker([&] { return paths; });
    window->bBrowseClick();

    ASSERT_EQ(grid()->rowCount(), int(std::size(cases)));
    ASSERT_TRUE(waitUntil([&] { return rowDone(int(std::size(cases)) - 1) && !window->IsBusy(); }));
    for (int row = 0; row < grid()->rowCount(); ++row) {
        SCOPED_TRACE(cases[row].name);
        EXPECT_EQ(grid()->item(row, TfmHashCalc::scFileName)->text(), QString::fromLatin1(cases[row].name));
        EXPECT_EQ(grid()->item(row, TfmHashCalc::scPath)->text(), dir.path());
        EXPECT_EQ(digestAt(row), sha256sumOf(paths[row]));
    }
    // Known values, so that the oracle itself is checked too.
    EXPECT_EQ(digestAt(0),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(digestAt(1),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST_F(HashCalcTest, droppedFileWithNonUtf8Name_isReadByItsExactBytes)
{
    const QByteArray nameBytes("caf\xe9.txt");
    const QString path = dir.path() + QLatin1Char('/') + kvn::platform::decodeFileName(nameBytes);
    ASSERT_TRUE(kvn::fs::writeNewFile(path, QByteArrayLiteral("odd name")).ok());

    const QByteArray folder = QFile::encodeName(dir.path());
    window->DropUrls({QUrl::fromEncoded("file://" + folder + "/caf%E9.txt"),
                      QUrl(QStringLiteral("https://example.org/file.txt"))});

    ASSERT_EQ(grid()->rowCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return rowDone(0); }));
    const QString twin = kvntest::WriteFile(dir.filePath(QStringLiteral("twin.txt")), "odd name");
    EXPECT_EQ(digestAt(0), sha256sumOf(twin));
    EXPECT_NE(digestAt(0), TfmHashCalc::ErrorText());
    // The temporary folder cannot remove a name that is no valid UTF-8.
    EXPECT_TRUE(kvn::fs::removeFile(path).ok());
}

TEST_F(HashCalcTest, sameFileTwice_oneRowSelectedAgain_andUnreadableFileShowsError)
{
    const QString a = kvntest::WriteFile(dir.filePath(QStringLiteral("a.txt")), "a");
    const QString b = kvntest::WriteFile(dir.filePath(QStringLiteral("b.txt")), "b");
    // A link to nothing cannot be opened, whoever runs the test.
    const QString dangling = dir.filePath(QStringLiteral("gone.txt"));
    ASSERT_TRUE(kvn::fs::symLink(dir.filePath(QStringLiteral("missing")), dangling).ok());

    window->AddFiles({a, b, dangling, QStringLiteral("   "), dir.path()});
    ASSERT_EQ(grid()->rowCount(), 3); // the blank name and the folder are no files
    window->AddFile(a);
    EXPECT_EQ(grid()->rowCount(), 3);
    ASSERT_EQ(grid()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(grid()->selectionModel()->selectedRows().first().row(), 0);

    ASSERT_TRUE(waitUntil([&] { return rowDone(2); }));
    EXPECT_EQ(digestAt(0), sha256sumOf(a));
    EXPECT_EQ(digestAt(2), TfmHashCalc::ErrorText());
}

TEST_F(HashCalcTest, row_showsFolderSizeAndBothDates_inTheProgramsFormat)
{
    const QString path =
        kvntest::WriteFile(dir.filePath(QStringLiteral("dated.txt")), QByteArray(2048, 'd'));
    const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 7));
    ASSERT_TRUE(kvn::fs::setFileTimes(path, std::nullopt, modified.toMSecsSinceEpoch() * 1'000'000).ok());
    window->AddFile(path);

    ASSERT_EQ(grid()->rowCount(), 1);
    const QString format = GetDateTimeFormatString(true);
    EXPECT_EQ(grid()->item(0, TfmHashCalc::scPath)->text(), dir.path());
    EXPECT_EQ(grid()->item(0, TfmHashCalc::scSize)->text(), FormatFileSize(2048));
    EXPECT_EQ(grid()->item(0, TfmHashCalc::scModified)->text(), modified.toString(format));
    // The creation date where the file system keeps one (the file was made just now), else the
    // modification date.
    const std::optional<qint64> born = kvn::fs::birthTimeNs(path);
    EXPECT_EQ(grid()->item(0, TfmHashCalc::scDate)->text(),
              born ? QDateTime::fromMSecsSinceEpoch(*born / 1'000'000).toString(format)
                   : modified.toString(format));
    if (born) {
        EXPECT_GT(QDateTime::fromMSecsSinceEpoch(*born / 1'000'000), modified);
    }
}

// A FIFO that the test feeds: the digest is held mid-way for as long as the test wants.
class HeldDigest
{
public:
    explicit HeldDigest(const QString& path) : m_path(path)
    {
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Read and write, so that opening never waits for a reader and the pipe has no end yet.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        EXPECT_GE(m_fd, 0);
    }
    ~HeldDigest() { release(); }
    // Writes a block and waits until the digest has read all of it.
    void feed(qint64 bytes)
    {
        const QByteArray block(bytes, 'x');
        ASSERT_EQ(::write(m_fd, block.constData(), size_t(block.size())), block.size());
        ASSERT_TRUE(waitUntil([&] {
            int pending = 0;
            return ::ioctl(m_fd, FIONREAD, &pending) == 0 && pending == 0;
        }));
    }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QString m_path;
    int m_fd = -1;
};

TEST_F(HashCalcTest, stopMidWay_showsStoppedNeverADigest_andStopsTheFilesWaiting)
{
    HeldDigest held(dir.filePath(QStringLiteral("stream")));
    const QString waiting = kvntest::WriteFile(dir.filePath(QStringLiteral("waiting.txt")), "w");
    window->AddFiles({dir.filePath(QStringLiteral("stream")), waiting});
    held.feed(1 << 20);
    ASSERT_TRUE(window->IsBusy());
    EXPECT_TRUE(window->StopButton()->isEnabled());

    window->StopButton()->click();
    // The end of the stream wakes a digest that waits in a read; what it read is a full digest of
    // the stream so far, which must not be shown.
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !window->IsBusy(); }));
    EXPECT_EQ(digestAt(0), TfmHashCalc::StoppedText());
    EXPECT_EQ(digestAt(1), TfmHashCalc::StoppedText());
    EXPECT_FALSE(window->StopButton()->isEnabled());

    // Picking a stopped file again computes it.
    window->AddFile(waiting);
    ASSERT_TRUE(waitUntil([&] { return digestAt(1) != TfmHashCalc::StoppedText() && rowDone(1); }));
    EXPECT_EQ(digestAt(1), sha256sumOf(waiting));
    EXPECT_EQ(digestAt(0), TfmHashCalc::StoppedText());
}

TEST_F(HashCalcTest, clearWhileReading_stopsAndEmptiesTheGrid)
{
    HeldDigest held(dir.filePath(QStringLiteral("stream")));
    window->AddFile(dir.filePath(QStringLiteral("stream")));
    held.feed(1 << 20);
    ASSERT_TRUE(window->IsBusy());

    // Clear waits for the worker, which leaves at the next read: the end of the stream gives it one.
    held.release();
    window->bClearClick();
    EXPECT_FALSE(window->IsBusy());
    EXPECT_EQ(grid()->rowCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid()->rowCount(), 0);
}

TEST_F(HashCalcTest, openedAgain_isTheSameWindow_shownAndEmptyAfterClose)
{
    const QString a = kvntest::WriteFile(dir.filePath(QStringLiteral("a.txt")), "a");
    window->AddFile(a);
    EXPECT_EQ(TfmHashCalc::ShowCalculator(), window);
    EXPECT_EQ(grid()->rowCount(), 1);
    EXPECT_FALSE(window->isModal());

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(TfmHashCalc::Instance(), window); // closing only hides it

    EXPECT_EQ(TfmHashCalc::ShowCalculator(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(grid()->rowCount(), 0);
}

} // namespace
