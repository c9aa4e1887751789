#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

using namespace kvn;

namespace {

TEST(kvnUtils, FormatFileSize_unitsAndDecimals)
{
    const struct
    {
        qint64 size;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1048575, "1023 KB"},
        {1572864, "1.50 MB"},
        {1073741824, "1.00 GB"},
        {5LL << 40, "5120.00 GB"},
        {-5, "-5 B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileSize(c.size), QString::fromLatin1(c.text)) << c.size;
    EXPECT_EQ(FormatFileSizeParts(1572864), std::make_pair(QStringLiteral(" MB"), QStringLiteral("1.50")));
}

TEST(kvnUtils, FormatFileSize_translatesUnitTexts)
{
    SetSizeUnitTranslator(
        [](const QString& unit) { return unit == QLatin1String("KB") ? QStringLiteral("Ko") : unit; });
    EXPECT_EQ(FormatFileSize(2048), QStringLiteral("2 Ko"));
    SetSizeUnitTranslator({});
    EXPECT_EQ(FormatFileSize(2048), QStringLiteral("2 KB"));
}

TEST(kvnUtils, DurationsAndTimes)
{
    EXPECT_EQ(FormatDuration(3725), QStringLiteral("1:02:05"));
    EXPECT_EQ(FormatDuration(65.9), QStringLiteral("1:05"));
    EXPECT_EQ(FormatDuration(5), QStringLiteral("0:05"));
    EXPECT_EQ(FormatSecondsHMS(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(FormatSecondsHMS(-3), QStringLiteral("00:00:00"));
    EXPECT_EQ(FormatSecondsHMS(3725), QStringLiteral("01:02:05"));
    EXPECT_EQ(FormatSecondsHMS(360000), QStringLiteral("100:00:00"));
}

TEST(kvnUtils, DateFormatsAndParsing)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GetDateTimeFormatString(false), QStringLiteral("dd.MM.yyyy"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(GetDateTimeFormatString(true).contains(QLatin1String("yyyy")));
    EXPECT_TRUE(GetDateTimeFormatString(true).endsWith(QLatin1String(" hh:mm:ss")));
    QLocale::setDefault(saved);

    EXPECT_EQ(ParseIsoDate(QStringLiteral("2019/12/09")), QDate(2019, 12, 9));
    EXPECT_EQ(ParseIsoDate(QStringLiteral("2019-12-09T10:00")), QDate(2019, 12, 9));
    EXPECT_FALSE(ParseIsoDate(QStringLiteral("2019-02-30")));
    EXPECT_FALSE(ParseIsoDate(QStringLiteral("20x9-02-01")));
    EXPECT_FALSE(ParseIsoDate(QStringLiteral("2019-02")));
}

TEST(kvnUtils, ReleaseDate_dayNumberWithinLimits)
{
    const QDate today(2026, 12, 12);
    EXPECT_EQ(ReleaseDateFromDayNumber(QStringLiteral("43808"), today), QDate(2019, 12, 9));
    EXPECT_EQ(ReleaseDateFromDayNumber(QStringLiteral("46400"), today), today); // after today
    EXPECT_EQ(ReleaseDateFromDayNumber(QStringLiteral("40000"), today), today); // 2009
    EXPECT_EQ(ReleaseDateFromDayNumber(QStringLiteral("soon"), today), today);
    const QDate release = GetReleaseDate();
    EXPECT_LE(release, QDate::currentDate());
    EXPECT_GE(release.year(), 2012);
}

TEST(kvnUtils, NumberGrouping_followsTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatNumberGrouped(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(FormatNumberGrouped(0), QStringLiteral("0"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatNumberGrouped(1234567), QStringLiteral("1.234.567"));
    QLocale::setDefault(saved);
}

TEST(kvnUtils, TextTools)
{
    EXPECT_EQ(PadBlanks(QStringLiteral("a b"), 3), QStringLiteral("a   b"));
    EXPECT_EQ(PadBlanks(QStringLiteral("a b"), 1), QStringLiteral("a b"));

    int position = 1;
    const QString line = QStringLiteral("1.2.3;url;;last");
    EXPECT_EQ(ExtractToken(position, line, QLatin1Char(';')), QStringLiteral("1.2.3"));
    EXPECT_EQ(ExtractToken(position, line, QLatin1Char(';')), QStringLiteral("url"));
    EXPECT_EQ(ExtractToken(position, line, QLatin1Char(';')), QString());
    EXPECT_EQ(ExtractToken(position, line, QLatin1Char(';')), QStringLiteral("last"));
    EXPECT_EQ(ExtractToken(position, line, QLatin1Char(';')), QString());

    EXPECT_EQ(ExpandExponentText(QStringLiteral(" 1.5E+3 ")), QStringLiteral("1500"));
    EXPECT_EQ(ExpandExponentText(QStringLiteral("12")), QStringLiteral("12"));
    EXPECT_EQ(ExpandExponentText(QStringLiteral("1.25E+1")), QStringLiteral("125"));
}

TEST(kvnUtils, DecodeUtf8Chars_oneBytePerCharacter)
{
    const auto bytes = [](const QByteArray& b) { return QString::fromLatin1(b); };
    EXPECT_EQ(DecodeUtf8Chars(bytes("abc")), QStringLiteral("abc"));
    EXPECT_EQ(DecodeUtf8Chars(bytes("caf\xc3\xa9")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(DecodeUtf8Chars(bytes("\xe2\x82\xac!")), QStringLiteral("\u20ac!"));
    EXPECT_EQ(DecodeUtf8Chars(bytes("ok\xc3(x")), QStringLiteral("ok"));   // broken sequence
    EXPECT_EQ(DecodeUtf8Chars(bytes("ok\xe2\x82")), QStringLiteral("ok")); // ends inside one
}

TEST(kvnUtils, ByteSwap_twoAndFourBytesOnly)
{
    quint16 two = 0x1234;
    quint32 four = 0x11223344;
    quint64 eight = 0x0102030405060708ULL;
    ByteSwap(&two, 2);
    ByteSwap(&four, 4);
    ByteSwap(&eight, 8);
    EXPECT_EQ(two, 0x3412);
    EXPECT_EQ(four, 0x44332211u);
    EXPECT_EQ(eight, 0x0102030405060708ULL);
}

class DeleteEmptyFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        savedState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", tmp.filePath(QStringLiteral("state")).toUtf8());
        savedOptions = Settings.ScanOptions;
        folder = tmp.filePath(QStringLiteral("f"));
        ASSERT_TRUE(fs::makeFolder(folder));
    }
    void TearDown() override
    {
        Settings.ScanOptions = savedOptions;
        qputenv("XDG_STATE_HOME", savedState);
    }
    void put(const char* name, const QByteArray& data)
    {
        ASSERT_TRUE(fs::writeNewFile(folder + "/" + name, data));
    }

    QTemporaryDir tmp;
    QByteArray savedState;
    TKvnScanOptions savedOptions;
    QString folder;
};

TEST_F(DeleteEmptyFolderTest, ignorableFilesGoWithTheFolder)
{
    Settings.ScanOptions.include(soRemoveZero);
    put("Thumbs.db", "cache");
    put("empty.txt", "");
    put("x.TMP", "");
    EXPECT_TRUE(kvnDeleteEmptyFolder(folder, false));
    EXPECT_TRUE(fs::exists(folder + "/Thumbs.db")); // the probe removes nothing
    EXPECT_TRUE(kvnDeleteEmptyFolder(folder, true));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(DeleteEmptyFolderTest, zeroByteFileCountsOnlyWithTheOption)
{
    Settings.ScanOptions.exclude(soRemoveZero);
    put("empty.txt", "");
    EXPECT_FALSE(kvnDeleteEmptyFolder(folder, true));
    EXPECT_TRUE(fs::exists(folder + "/empty.txt"));
}

TEST_F(DeleteEmptyFolderTest, realFileKeepsEverything)
{
    put("desktop.ini", "x");
    put("notes.txt", "mine");
    EXPECT_FALSE(kvnDeleteEmptyFolder(folder, true));
    EXPECT_TRUE(fs::exists(folder + "/desktop.ini"));
    EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
}

// A ".tmp" file with something in it is someone's unsaved work, not a leftover.
TEST_F(DeleteEmptyFolderTest, tmpFileWithContentKeepsTheFolder)
{
    Settings.ScanOptions.include(soRemoveZero);
    put("draft.tmp", QByteArray(5 * 1024 * 1024, 'd'));
    EXPECT_FALSE(kvnDeleteEmptyFolder(folder, false));
    EXPECT_FALSE(kvnDeleteEmptyFolder(folder, true));
    EXPECT_EQ(fs::statPath(folder + "/draft.tmp")->size, 5 * 1024 * 1024);
}

TEST_F(DeleteEmptyFolderTest, onlySubFolders_probeSaysYesRemovalSaysWhatHappened)
{
    ASSERT_TRUE(fs::makeFolder(folder + "/sub"));
    EXPECT_TRUE(kvnDeleteEmptyFolder(folder, false));
    EXPECT_FALSE(kvnDeleteEmptyFolder(folder, true));
    EXPECT_TRUE(fs::exists(folder + "/sub"));
}

TEST_F(DeleteEmptyFolderTest, emptyAndMissingFolders)
{
    EXPECT_TRUE(kvnDeleteEmptyFolder(folder, false));
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(kvnDeleteEmptyFolder(folder, true));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(kvnDeleteEmptyFolder(folder, true));
}

TEST_F(DeleteEmptyFolderTest, failedRemovalIsReported)
{
    put("Thumbs.db", "x");
    fs::setFaultInjection(
        [](const char* op, const QString&) { return std::strcmp(op, "rmdir") == 0 ? EBUSY : 0; });
    EXPECT_FALSE(kvnDeleteEmptyFolder(folder, true));
    fs::setFaultInjection({});
    EXPECT_TRUE(fs::exists(folder));
}

TEST(kvnUtils, MakeSymbolicLink_reportsTheRealReason)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(MakeSymbolicLink(link, QStringLiteral("target")));
    EXPECT_EQ(*fs::readSymLink(link), QStringLiteral("target"));
    EXPECT_TRUE(HasSymbolicLinkPrivilege());
    const Status again = MakeSymbolicLink(link, QStringLiteral("target"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_TRUE(again.error().message.contains(QString::fromLocal8Bit(std::strerror(EEXIST))));
    EXPECT_FALSE(again.error().message.contains(QLatin1String("dministrator")));
}

TEST(kvnUtils, CloseProcessesByName_endsEveryMatchButNotOthers)
{
    QTemporaryDir dir;
    // A copy of sleep under a name no other process has.
    const QString name = QStringLiteral("kvnsleep%1").arg(QCoreApplication::applicationPid());
    const QString program = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile(program).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    QProcess first, second, bystander;
    first.start(program, {QStringLiteral("60")});
    second.start(program, {QStringLiteral("60")});
    bystander.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(first.waitForStarted() && second.waitForStarted() && bystander.waitForStarted());

    EXPECT_TRUE(CloseProcessesByName(name.toUpper()));
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    EXPECT_TRUE(CloseProcessesByName(name)); // none left: nothing to close
    bystander.kill();
    bystander.waitForFinished();
}

} // namespace
