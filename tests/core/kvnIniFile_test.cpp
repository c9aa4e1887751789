#include "core/kvnIniFile.h"
#include "support/Fifo.h"
#include "support/FileSizeLimit.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray bom()
{
    return QByteArray("\xEF\xBB\xBF");
}

TMemIniFile fromText(const char* text)
{
    TMemIniFile ini;
    ini.SetText(QByteArray(text));
    return ini;
}

TEST(MemIniFile, saveKeepsUnknownSectionsKeysCommentsAndTheirOrder)
{
    TMemIniFile ini = fromText("; made by hand\n# and by a shell script\n"
                               "[Zeta]\nunknown=1\n; note inside\n# old=value\nlast = spaced value \n\n"
                               "[Alpha]\nB=2\nA=1\n");
    ini.WriteString(QStringLiteral("alpha"), QStringLiteral("a"), QStringLiteral("changed"));
    ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("New"), QStringLiteral("x"));
    ini.WriteString(QStringLiteral("Added"), QStringLiteral("K"), QStringLiteral("v"));

    EXPECT_EQ(ini.ReadSection(QStringLiteral("Zeta")),
              (QStringList{QStringLiteral("unknown"), QStringLiteral("last")}))
        << "a comment is no key";
    EXPECT_EQ(ini.GetBytes(), bom() + "; made by hand\r\n# and by a shell script\r\n"
                                      "[Zeta]\r\nunknown=1\r\n; note inside\r\n# old=value\r\n"
                                      "last=spaced value\r\n\r\n"
                                      "[Alpha]\r\nB=2\r\nA=changed\r\nNew=x\r\n\r\n"
                                      "[Added]\r\nK=v\r\n\r\n");
}

TEST(MemIniFile, firstOfRepeatedSectionsAndKeysIsTheOneReadAndWritten)
{
    TMemIniFile ini = fromText("[S]\nk=first\nK=second\n[s]\nk=third\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), {}), QStringLiteral("first"));
    ini.WriteString(QStringLiteral("s"), QStringLiteral("K"), QStringLiteral("new"));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("S")),
              (QStringList{QStringLiteral("k=new"), QStringLiteral("K=second")}));
    EXPECT_EQ(ini.ReadSections().size(), 2);
}

TEST(MemIniFile, entriesBeforeTheFirstSectionAreNeverRead)
{
    TMemIniFile ini = fromText("orphan=1\n[S]\nk=v\n");
    EXPECT_FALSE(ini.ValueExists(QString(), QStringLiteral("orphan")));
    EXPECT_EQ(ini.GetBytes(), bom() + "[S]\r\nk=v\r\n\r\n");
}

struct NumberCase
{
    const char* name;
    const char* value;
    int asInteger; // with default -7
    bool asBool;   // with default false
};

class NumberReading : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberReading, fallsBackToTheDefaultForAnythingButAnInteger)
{
    const TMemIniFile ini = fromText((std::string("[S]\nk=") + GetParam().value + "\n").c_str());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("k"), -7), GetParam().asInteger);
    EXPECT_EQ(ini.ReadBool(QStringLiteral("S"), QStringLiteral("k"), false), GetParam().asBool);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberReading,
    ::testing::Values(NumberCase{"decimal", "42", 42, true}, NumberCase{"negative", "-3", -3, true},
                      NumberCase{"zero", "0", 0, false}, NumberCase{"two", "2", 2, true},
                      NumberCase{"dollarHex", "$1F", 31, true}, NumberCase{"cHex", "0x10", 16, true},
                      NumberCase{"word", "abc", -7, false}, NumberCase{"empty", "", -7, false},
                      NumberCase{"trailingWord", "12abc", -7, false},
                      NumberCase{"beyond32Bits", "4294967296", -7, false},
                      NumberCase{"blanksAroundAreTrimmed", "  5  ", 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemIniFile, floatsReadWithEitherDecimalSeparator)
{
    const TMemIniFile ini = fromText("[S]\na=1234.6\nb=1234,4\nc=1e3\nd=x\n");
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("S"), QStringLiteral("a"), 0), 1234.6);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("S"), QStringLiteral("b"), 0), 1234.4);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("S"), QStringLiteral("c"), 0), 1000);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("S"), QStringLiteral("d"), 9), 9);
    TMemIniFile out;
    out.WriteFloat(QStringLiteral("S"), QStringLiteral("big"), 9007199254740991.0);
    EXPECT_EQ(out.ReadFloat(QStringLiteral("S"), QStringLiteral("big"), 0), 9007199254740991.0);
}

TEST(MemIniFile, binaryValuesAreTwoUpperCaseDigitsPerByte)
{
    TMemIniFile ini;
    ini.WriteBinaryStream(QStringLiteral("S"), QStringLiteral("k"), QByteArray("\x00\xab\xff\x0a", 4));
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), {}), QStringLiteral("00ABFF0A"));
    EXPECT_EQ(ini.ReadBinaryStream(QStringLiteral("S"), QStringLiteral("k")),
              QByteArray("\x00\xab\xff\x0a", 4));

    // Reading stops at the first pair that is not hexadecimal, and at an odd last digit.
    const TMemIniFile broken = fromText("[S]\nk=41ab4Z42\nodd=414\n");
    EXPECT_EQ(broken.ReadBinaryStream(QStringLiteral("S"), QStringLiteral("k")), QByteArray("A\xab"));
    EXPECT_EQ(broken.ReadBinaryStream(QStringLiteral("S"), QStringLiteral("odd")), QByteArray("A"));
}

struct EncodingCase
{
    const char* name;
    QByteArray bytes;
};

class TextEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(TextEncoding, markDecidesElseUtf8ElseLatin1)
{
    TMemIniFile ini;
    ini.SetText(GetParam().bytes);
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), {}), QStringLiteral("Grüße"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextEncoding,
    ::testing::Values(EncodingCase{"utf8Mark", QByteArray("\xEF\xBB\xBF[S]\r\nk=Gr\xC3\xBC\xC3\x9F"
                                                          "e\r\n")},
                      EncodingCase{"utf8NoMark", QByteArray("[S]\nk=Gr\xC3\xBC\xC3\x9F"
                                                            "e\n")},
                      EncodingCase{"latin1NoMark", QByteArray("[S]\rk=Gr\xFC\xDF"
                                                              "e\r")},
                      EncodingCase{"utf16le",
                                   QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0G\0r\0\xFC\0\xDF\0e\0", 26)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemIniFile, fileRoundTripAndFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.settings"));

    TMemIniFile missing(path);
    EXPECT_TRUE(missing.Load().ok()) << "a missing file is an empty one";
    EXPECT_TRUE(missing.ReadSections().isEmpty());

    missing.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    ASSERT_TRUE(missing.UpdateFile().ok());
    TMemIniFile again(path);
    ASSERT_TRUE(again.Load().ok());
    EXPECT_EQ(again.ReadString(QStringLiteral("S"), QStringLiteral("k"), {}), QStringLiteral("v"));

    // A folder where the file should be cannot be read or replaced, whoever runs the test.
    const QString folder = dir.filePath(QStringLiteral("folder.settings"));
    ASSERT_TRUE(QDir().mkdir(folder));
    TMemIniFile blocked(folder);
    EXPECT_FALSE(blocked.Load().ok());
    blocked.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    const kvn::Status status = blocked.UpdateFile();
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message.contains(folder));
}

// A disk that refuses the last bytes (here a file size limit, which binds root too) must fail the
// save and leave the settings as they were, not put a cut file in their place.
TEST(MemIniFile, aWriteRefusedAtTheEndFailsTheSaveAndKeepsTheFileThatWasThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.settings"));
    TMemIniFile ini(path);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    ASSERT_TRUE(ini.UpdateFile().ok());
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();

    for (int i = 0; i < 200; ++i)
        ini.WriteString(QStringLiteral("S"), QStringLiteral("key%1").arg(i),
                        QStringLiteral("value %1").arg(i));
    kvn::Status saved;
    {
        const kvntest::FileSizeLimit limit(rlim_t(before.size()) + 64);
        saved = ini.UpdateFile();
    }
    EXPECT_FALSE(saved.ok()) << "the save reported success";
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("a.settings")})
        << "the cut draft is left behind";
}

// Settings files, saved scans and scan profiles all load through here: what is not a regular file
// must fail at once, not wait for a writer or read an endless device, and must not keep what the
// object held before.
TEST(MemIniFile, aFifoADeviceOrAnOversizedFileFailsPromptlyAndLeavesTheObjectEmpty)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("scan.ssc"));
    ASSERT_TRUE(kvntest::MakeFifo(fifo));
    const QString huge = dir.filePath(QStringLiteral("huge.csp"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(65) << 20)); // sparse: no disk space taken
    }
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), huge}) {
        TMemIniFile ini(path);
        ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("before"));
        kvn::Status loaded;
        EXPECT_TRUE(kvntest::ReturnsPromptly(fifo, [&] { loaded = ini.Load(); })) << path.toStdString();
        ASSERT_FALSE(loaded.ok()) << path.toStdString();
        EXPECT_TRUE(loaded.error().message.contains(path)) << loaded.error().message.toStdString();
        EXPECT_TRUE(ini.ReadSections().isEmpty()) << path.toStdString();
    }
}

} // namespace
