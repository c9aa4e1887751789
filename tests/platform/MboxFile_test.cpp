// The mbox reader and the profile lookup of the local mail store on hostile and ordinary input.
#include "platform/MboxFile.h"
#include "platform/ThunderbirdProfile.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace {

struct ProfileCase
{
    const char* name;
    QByteArray ini;
    QString expected; // relative to the base folder; empty: refused
};

TEST(ThunderbirdProfile, profilesIniTable)
{
    const ProfileCase cases[] = {
        {"defaultMarked",
         "[Profile1]\nPath=one\nIsRelative=1\n[Profile0]\nPath=two\nIsRelative=1\nDefault=1\n",
         QStringLiteral("two")},
        {"installSectionWins",
         "[Install4F96D1932A9F858E]\nDefault=one\n[Profile1]\nPath=one\nIsRelative=1\n"
         "[Profile0]\nPath=two\nIsRelative=1\nDefault=1\n",
         QStringLiteral("one")},
        {"onlyProfile", "[Profile0]\nPath=solo\nIsRelative=1\n", QStringLiteral("solo")},
        {"dotDotEscapes", "[Profile0]\nPath=../../etc\nIsRelative=1\nDefault=1\n", QString()},
        {"absoluteButRelative", "[Profile0]\nPath=/etc\nIsRelative=1\nDefault=1\n", QString()},
        {"relativeButAbsoluteFlag", "[Profile0]\nPath=here\nIsRelative=0\nDefault=1\n", QString()},
        {"noProfiles", "[General]\nStartWithLastProfile=1\n", QString()},
        {"binaryNoise", QByteArray("\0\1\2[[[==]\n", 11), QString()},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        kvntest::WriteFile(base.path() + QStringLiteral("/profiles.ini"), c.ini);
        auto dir = kvn::mail::TThunderbirdProfile::DefaultProfileDir(base.path());
        if (c.expected.isEmpty())
            EXPECT_FALSE(dir.ok()) << dir->toStdString();
        else {
            ASSERT_TRUE(dir.ok()) << dir.error().message.toStdString();
            EXPECT_EQ(*dir, base.path() + QLatin1Char('/') + c.expected);
        }
    }
}

TEST(MboxFile, hostileFoldersAreReadWithoutHarm)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        int messages;
        int tooLarge;
    } cases[] = {
        {"empty", "", 0, 0},
        {"separatorOnly", "From - x", 1, 1},
        {"noLineEndInAHugeFromLine", "From " + QByteArray(100'000, 'x'), 1, 1},
        {"bigMessage",
         "From - a\nSubject: x\n\n" + QByteArray(5000, 'y') + "\n\nFrom - b\nSubject: z\n\nq\n", 2, 1},
        {"separatorsBackToBack", "From - a\n\nFrom - b\n\nFrom - c\n", 3, 0},
        {"crlfText", "From - a\r\nSubject: x\r\n\r\nbody\r\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            kvntest::WriteFile(dir.path() + QStringLiteral("/") + QLatin1String(c.name), c.bytes);
        int messages = 0, tooLarge = 0;
        const kvn::Status read = kvn::mail::TMboxFile(path).ForEach(4096, [&](kvn::mail::TMboxMessage&& m) {
            ++messages;
            tooLarge += m.TooLarge ? 1 : 0;
            EXPECT_LE(m.Text.size(), 4096);
            return true;
        });
        EXPECT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(tooLarge, c.tooLarge);
    }
}

TEST(MboxFile, statusHeaderTable)
{
    const struct
    {
        QByteArray text;
        qint64 status;
    } cases[] = {
        {"X-Mozilla-Status: 0001\nSubject: a\n\nbody\n", 1},
        {"Subject: a\nx-mozilla-status:  000B\n\nbody\n", 0xB},
        {"X-Mozilla-Status: 00G1\n\n", -1},
        {"X-Mozilla-Status: 12345\n\n", -1},
        {"Subject: a\n\nX-Mozilla-Status: 0008\n", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvn::mail::TMboxFile::MozillaStatus(c.text), c.status) << c.text.toStdString();
}

TEST(MboxFile, readAtFindsOnlyMessagesThatBeginThere)
{
    QTemporaryDir dir;
    const QByteArray mbox = "From - a\nSubject: one\n\nbody\nFrom here, no blank line\n\n"
                            "From - b\nSubject: two\n\n>From quoted\n\n";
    const QString path = kvntest::WriteFile(dir.path() + QStringLiteral("/Inbox"), mbox);
    const kvn::mail::TMboxFile file(path);
    QVector<kvn::mail::TMboxMessage> all;
    ASSERT_TRUE(file.ForEach(1 << 20,
                             [&](kvn::mail::TMboxMessage&& m) {
                                 all << m;
                                 return true;
                             })
                    .ok());
    ASSERT_EQ(all.size(), 2);
    for (const kvn::mail::TMboxMessage& m : all) {
        auto again = file.ReadAt(m.Offset, 1 << 20);
        ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
        EXPECT_EQ(again->End, m.End);
        EXPECT_EQ(again->Text, m.Text);
        EXPECT_EQ(again->FromLine, m.FromLine);
    }
    EXPECT_EQ(all[1].Text, QByteArray("Subject: two\n\nFrom quoted\n"));
    const qint64 bodyFrom = mbox.indexOf("From here");
    for (qint64 offset : {qint64(-1), qint64(3), bodyFrom, qint64(mbox.size()), qint64(mbox.size() + 10)})
        EXPECT_FALSE(file.ReadAt(offset, 1 << 20).ok()) << offset;
}

} // namespace
