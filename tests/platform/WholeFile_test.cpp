/*
 * Checks two file operations on real files in temporary folders. A table of cases sends regular
 * files, a FIFO, a folder, a device, a link and a missing name through one reader, expecting
 * either the exact bytes or a given errno with the path in the message, and a prompt return in
 * each case. A separate test stamps a file, replaces it by its bare name from inside its folder,
 * and watches through the fault hook where the new content is first written.
 */
#include "platform/FileOps.h"
#include "platform/WholeFile.h"
#include "support/Fifo.h"
#include "support/WriteFile.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace {

struct WholeFileCase
{
    const char* name;
    // Makes the thing to read in `dir` and returns its path.
    QString (*make)(const QString& dir);
    // Inclusive: ten bytes pass with a cap of 10 and give EFBIG with 9, and an empty file passes
    // with 0.
    qint64 maxBytes;
    int error; // 0: read, holding `content`
    const char* content = "0123456789";
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const WholeFileCase& c, std::ostream* os)
{
    *os << c.name;
}

QString tenBytes(const QString& dir)
{
    return kvntest::WriteFile(dir + "/ten", "0123456789");
}

class ReadRegularFile : public ::testing::TestWithParam<WholeFileCase>
{
protected:
    QTemporaryDir dir;
};

TEST_P(ReadRegularFile, readsAFileWithinTheCapAndRefusesEverythingElsePromptly)
{
    const WholeFileCase& c = GetParam();
    const QString path = c.make(dir.path());
    // Starts as an error, so a read that never assigns its result cannot pass for a success.
    kvn::Result<QByteArray> got = kvn::Error{};
    EXPECT_TRUE(kvntest::ReturnsPromptly(path, [&] { got = kvn::fs::readRegularFile(path, c.maxBytes); }))
        << "the read waited";
    if (c.error == 0) {
        ASSERT_TRUE(got) << got.error().message.toStdString();
        EXPECT_EQ(*got, QByteArray(c.content));
        return;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.error);
    EXPECT_TRUE(got.error().message.contains(path)) << got.error().message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadRegularFile,
    ::testing::Values(
        WholeFileCase{"regular", tenBytes, 1 << 20, 0}, WholeFileCase{"exactlyTheCap", tenBytes, 10, 0},
        WholeFileCase{"oneByteOverTheCap", tenBytes, 9, EFBIG},
        WholeFileCase{"empty", [](const QString& d) { return kvntest::WriteFile(d + "/e", ""); }, 0, 0, ""},
        WholeFileCase{"missing", [](const QString& d) { return d + "/none"; }, 1 << 20, ENOENT},
        WholeFileCase{"fifo",
                      [](const QString& d) {
                          // Nothing opens the FIFO for writing, so a plain blocking open for
                          // reading would wait here forever.
                          EXPECT_TRUE(kvntest::MakeFifo(d + "/fifo"));
                          return d + "/fifo";
                      },
                      1 << 20, EINVAL},
        WholeFileCase{"folder", [](const QString& d) { return d; }, 1 << 20, EISDIR},
        WholeFileCase{"endlessDevice", [](const QString&) { return QString("/dev/zero"); }, 1 << 20, EINVAL},
        WholeFileCase{"linkToAFile",
                      [](const QString& d) {
                          QFile::link(tenBytes(d), d + "/link");
                          return d + "/link";
                      },
                      1 << 20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(ReplaceFileIfUnchanged, aBareFileName_isReplacedThroughTheCurrentFolder)
{
    QTemporaryDir dir;
    const QString path = kvntest::WriteFile(dir.path() + QStringLiteral("/bare.xml"), QByteArray("old"));
    auto read = kvn::fs::readStampedFile(path, 100);
    ASSERT_TRUE(read);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // Where the new file is written before it is renamed over the name.
    QString newFile;
    // Returning 0 lets each operation go ahead; the hook only records the path.
    kvn::fs::setFaultInjection([&](const char* operation, const QString& at) {
        if (QByteArrayView(operation) == "write")
            newFile = at;
        return 0;
    });
    ASSERT_EQ(::chdir(QFile::encodeName(dir.path()).constData()), 0);
    const auto replaced =
        kvn::fs::replaceFileIfUnchanged(QStringLiteral("bare.xml"), QByteArray("new"), read->stamp);
    // The working folder belongs to the whole process, so it is restored before the result is
    // asserted: a failed ASSERT leaves the test at once.
    ASSERT_EQ(::chdir(previous), 0);
    kvn::fs::setFaultInjection({});
    EXPECT_TRUE(newFile.startsWith(QStringLiteral("./.bare.xml."))) << newFile.toStdString();
    ASSERT_TRUE(replaced) << replaced.error().message.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
    // Hidden entries are listed because the temporary name starts with a dot; a leftover would
    // show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("bare.xml")});
}

} // namespace
