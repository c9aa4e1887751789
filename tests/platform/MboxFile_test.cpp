// The mbox reader and the profile lookup of the local mail store on hostile and ordinary input.
#include "platform/FileOps.h"
#include "platform/stores/MboxFile.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "support/WriteFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ProfileCase
{
    const char* name;
    QByteArray ini;
    QString expected; // relative to the base folder; empty: refused
};

TEST(ThunderbirdProfile, profilesIniTable)
{
    // An [Install...] section outranks Default=1 in a profile section, and a single profile needs
    // no mark at all. A relative path that climbs out with .. or starts at the root is refused,
    // and so is a bare name flagged as absolute. The noise case passes its length because the
    // leading NUL would otherwise end the string at once.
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
    // Each case gets a base folder of its own, so no profiles.ini of an earlier case can answer
    // for a later one. The profile folders themselves are not created: the lookup has to work from
    // the ini text alone.
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        kvntest::WriteFile(base.path() + QStringLiteral("/profiles.ini"), c.ini);
        auto dir = kvn::mail::TThunderbirdProfile::DefaultProfileDir(base.path());
        // The streamed text is evaluated only when the expectation fails, which is when dir holds
        // a value, so dereferencing it there is valid.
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
    // With a limit of 4096 bytes, the 5000-byte body is counted as too large and the mail behind
    // it is still delivered. A first line without LF is too large whatever its length, which is
    // why the 8 bytes of "From - x" count as well, and why the file with bare CRs is one message.
    // In the negative-or-text case the second "From - a" has no date, so it stays in the first
    // body.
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
         "From - a\nSubject: x\n\n" + QByteArray(5000, 'y') +
             "\n\nFrom - Mon Jan  1 00:00:00 2024\nSubject: z\n\nq\n",
         2, 1},
        {"separatorsBackToBack",
         "From - Mon Jan  1 00:00:00 2024\n\nFrom - Mon Jan  1 00:00:00 2024\n\nFrom - Mon Jan  1 00:00:00 "
         "2024\n",
         3, 0},
        {"contentLengthPastTheEnd", "From - a\nContent-Length: 99999999999\n\nbody\n", 1, 0},
        {"contentLengthNegativeOrText",
         "From - a\nContent-Length: -5\n\nx\n\nFrom - a\nContent-Length: 1e3\n\ny\n", 1, 0},
        {"contentLengthIntoTheNextLine", "From - a\nContent-Length: 3\n\nbody\n", 1, 0},
        {"onlyEmptyLines", "From x\n\n\n\n\r\n\r\n", 1, 0},
        {"crOnly", "From - a\rSubject: x\r\rFrom - Mon Jan  1 00:00:00 2024\r", 1, 1},
        {"crlfText", "From - a\r\nSubject: x\r\n\r\nbody\r\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            kvntest::WriteFile(dir.path() + QStringLiteral("/") + QLatin1String(c.name), c.bytes);
        int messages = 0, tooLarge = 0;
        // The callback returns true to be given the next message. A message over the limit still
        // reaches it, with TooLarge set.
        const kvn::Status read = kvn::mail::TMboxFile(path).ForEach(4096, [&](kvn::mail::TMboxMessage&& m) {
            ++messages;
            tooLarge += m.TooLarge ? 1 : 0;
            // The limit holds for messages marked TooLarge, too, so a huge mail can't make the
            // reader hand over a huge text.
            EXPECT_LE(m.Text.size(), 4096);
            return true;
        });
        // Damage inside a folder is no read error: all these inputs, the empty file included, end
        // with an ok status.
        EXPECT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(tooLarge, c.tooLarge);
    }
}

TEST(MboxFile, statusHeaderTable)
{
    // The value is exactly four hex digits, so 000B gives 11, while a G or a fifth digit gives -1.
    // The header name matches in either case and extra blanks before the value are skipped. In the
    // last case the line stands after the empty line, so it is body text and doesn't count.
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
    // The first body holds a "From " line directly after a text line, which is no separator, and
    // the second holds a quoted one. The offsets tested below are taken from this layout.
    const QByteArray mbox = "From - a\nSubject: one\n\nbody\nFrom here, no blank line\n\n"
                            "From - Mon Jan  1 00:00:00 2024\nSubject: two\n\n>From quoted\n\n";
    const QString path = kvntest::WriteFile(dir.path() + QStringLiteral("/Inbox"), mbox);
    const kvn::mail::TMboxFile file(path);
    QVector<kvn::mail::TMboxMessage> all;
    // The limit of 1 << 20 bytes is far above both messages, so neither is cut or marked too
    // large.
    ASSERT_TRUE(file.ForEach(1 << 20,
                             [&](kvn::mail::TMboxMessage&& m) {
                                 all << m;
                                 return true;
                             })
                    .ok());
    ASSERT_EQ(all.size(), 2);
    // An Offset that ForEach reported must lead ReadAt to the same message, since callers can keep
    // the offset and read the mail later.
    for (const kvn::mail::TMboxMessage& m : all) {
        auto again = file.ReadAt(m.Offset, 1 << 20);
        ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
        EXPECT_EQ(again->End, m.End);
        EXPECT_EQ(again->Text, m.Text);
        EXPECT_EQ(again->FromLine, m.FromLine);
    }
    // One > is taken off the quoted line, and the empty line that closes the message in the folder
    // is not part of its text.
    EXPECT_EQ(all[1].Text, QByteArray("Subject: two\n\nFrom quoted\n"));
    const qint64 bodyFrom = mbox.indexOf("From here");
    // Refused are a negative offset, one inside the first separator, the start of a "From " line
    // in a body, the end of the file and a place beyond it.
    for (qint64 offset : {qint64(-1), qint64(3), bodyFrom, qint64(mbox.size()), qint64(mbox.size() + 10)})
        EXPECT_FALSE(file.ReadAt(offset, 1 << 20).ok()) << offset;
}

// The folders that Thunderbird and neomutt wrote (tests/data/mbox, README.md there).
QString realFolder(const char* relative)
{
    // The macro has to expand to a string literal, as it is joined with the next one at compile
    // time.
    return QStringLiteral(KORVANE_SOURCE_DIR "/tests/data/mbox/") + QLatin1String(relative);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that can't be opened from comparing equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QVector<kvn::mail::TMboxMessage> mboxReadAll(const QString& path)
{
    QVector<kvn::mail::TMboxMessage> all;
    // A failed read is reported as a test failure here, and the messages gathered up to then are
    // still returned, so callers check the size before they index.
    const kvn::Status read = kvn::mail::TMboxFile(path).ForEach(1 << 20, [&](kvn::mail::TMboxMessage&& m) {
        all << m;
        return true;
    });
    EXPECT_TRUE(read.ok()) << read.error().message.toStdString();
    return all;
}

// The Subject header of a message text, "" without one.
QByteArray subjectOf(const QByteArray& text)
{
    // Splitting at LF leaves a CR at the end of lines from CR LF mails; trimmed() removes it, so
    // the empty line that ends the headers is found in both forms.
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed().isEmpty())
            break;
        // The match is case-sensitive and takes the first such header; 9 is the length of
        // "Subject: " with its blank.
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    }
    return {};
}

QList<QByteArray> subjects(const QString& path)
{
    // The order is the folder's order, so comparing two lists checks the sequence as well as the
    // content.
    QList<QByteArray> out;
    for (const auto& m : mboxReadAll(path))
        out << subjectOf(m.Text);
    return out;
}

// What follows the header section, line ends made LF.
QByteArray bodyOf(QByteArray text)
{
    // With line ends made equal, a CR LF copy and an LF copy of a mail give the same body, and one
    // search finds the end of the headers in both.
    text.replace("\r\n", "\n");
    const qsizetype end = text.indexOf("\n\n");
    return end < 0 ? QByteArray() : text.mid(end + 2);
}

// The double blank before the 1 is the asctime form, in which the day takes two columns. Most
// separator lines built below end in this date.
const QByteArray kDate = "Mon Jan  1 00:00:00 2024";
// A body that a writer measured rather than quoted: its own separator line and ">From " line.
const QByteArray kMeasured = "a\n\nFrom bob@example.org " + kDate + "\n>From kept\n";

// A folder, a FIFO or a device put where the mail folder was is refused by every reader before a
// byte is read: the FIFO must not hold the scan up, the device must not feed it endless bytes.
TEST(MboxFile, everyReaderRefusesWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Inbox.sbd");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = dir.path() + QStringLiteral("/Sent");
    // Nobody opens the other end of the FIFO, so a plain blocking open for reading would wait here
    // without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {folder, fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        const kvn::mail::TMboxFile file(path);
        // These two return no status, so a refusal shows as a plain false and as a format that is
        // not Known.
        EXPECT_FALSE(file.LooksLikeMbox());
        EXPECT_FALSE(file.Format().Known);
        int seen = 0;
        // The callback must not run at all: the refusal comes before the first message, not after
        // some have been handed out.
        const kvn::Status all = file.ForEach(1 << 20, [&](kvn::mail::TMboxMessage&&) {
            ++seen;
            return true;
        });
        ASSERT_FALSE(all.ok());
        EXPECT_EQ(all.error().code, EINVAL);
        EXPECT_TRUE(all.error().message.contains(QStringLiteral("not a regular file")))
            << all.error().message.toStdString();
        EXPECT_EQ(seen, 0);
        // Reading a single message takes its own way into the file, so it needs the same check as
        // the full scan.
        const auto one = file.ReadAt(0, 1 << 20);
        ASSERT_FALSE(one.ok());
        EXPECT_EQ(one.error().code, EINVAL);
    }
}

TEST(MboxSeparators, formsThatMailProgramsWriteTable)
{
    QTemporaryDir dir;
    // In the measured case kMeasured is 60 bytes long and the header says so; its inner separator
    // line stays in the body and its >From line keeps the >. In the wrong-length case 5 counts
    // "abc", its LF and the empty line too, where the body has 4 bytes, and both mails must still
    // be found. Without a length, a separator needs an empty line before it and a sender and date
    // behind "From ", but the first line of the file needs neither.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QList<QByteArray> subjects;
        // Left empty where only the split into messages matters.
        QByteArray firstText; // empty: not checked
    } cases[] = {
        {"crlfAnonymousSender",
         "From - " + kDate +
             "\r\nX-Mozilla-Status: 0001\nSubject: one\r\n\r\nbody\r\n>From quoted\r\n\r\n"
             "From - " +
             kDate + "\r\nSubject: two\r\n\r\nx\r\n\r\n",
         {"one", "two"},
         "X-Mozilla-Status: 0001\nSubject: one\r\n\r\nbody\r\nFrom quoted\r\n"},
        {"lfWithAddress",
         "From ann@example.org " + kDate +
             "\nSubject: one\n\nb\n\nFrom bob@example.org Tue Jan  2 10:00:00 2024\n"
             "Subject: two\n\nc\n",
         {"one", "two"},
         "Subject: one\n\nb\n"},
        {"measuredBodyHoldsASeparatorLine",
         "From ann@example.org " + kDate +
             "\nSubject: one\nContent-Length: " + QByteArray::number(kMeasured.size()) + "\n\n" + kMeasured +
             "\nFrom bob@example.org " + kDate + "\nSubject: two\n\nc\n",
         {"one", "two"},
         "Subject: one\nContent-Length: " + QByteArray::number(kMeasured.size()) + "\n\n" + kMeasured},
        {"wrongContentLengthIsIgnored",
         "From ann@example.org " + kDate +
             "\nSubject: one\nContent-Length: 5\n\nabc\n\nFrom bob@example.org " + kDate +
             "\nSubject: two\n\nc\n",
         {"one", "two"},
         {}},
        {"fromWordsInABodyAreNoSeparator",
         "From - " + kDate + "\nSubject: one\n\nhi\n\nFrom Monday on I am away.\n\nFrom the desk: 10:00\n",
         {"one"},
         "Subject: one\n\nhi\n\nFrom Monday on I am away.\n\nFrom the desk: 10:00\n"},
        {"separatorWithoutAnEmptyLineBefore",
         "From - " + kDate + "\nSubject: one\n\nhi\nFrom - " + kDate + "\nSubject: two\n\n",
         {"one"},
         {}},
        {"lfBodyThenCrlfEmptyLine",
         "From - " + kDate + "\r\nSubject: one\n\nhi\n\r\nFrom - " + kDate + "\r\nSubject: two\r\n\r\n",
         {"one", "two"},
         "Subject: one\n\nhi\n"},
        {"anyFromLineStartsTheFile", "From x\nSubject: one\n\n", {"one"}, "Subject: one\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = kvntest::WriteFile(dir.filePath(QLatin1String(c.name)), c.bytes);
        const auto all = mboxReadAll(path);
        QList<QByteArray> got;
        for (const auto& m : all)
            got << subjectOf(m.Text);
        EXPECT_EQ(got, c.subjects);
        // The check for an empty list keeps first() from being called on nothing when the reader
        // found no message; the subjects above have failed by then.
        if (!c.firstText.isEmpty() && !all.isEmpty()) {
            EXPECT_EQ(all.first().Text, c.firstText);
        }
        // Read alone, a message must end where the scan ended it and point to the same Next, so
        // both ways agree on the boundaries.
        for (const auto& m : all) {
            auto again = kvn::mail::TMboxFile(path).ReadAt(m.Offset, 1 << 20);
            ASSERT_TRUE(again.ok()) << again.error().message.toStdString();
            EXPECT_EQ(again->Text, m.Text);
            EXPECT_EQ(again->Next, m.Next);
        }
    }
}

// A body is searched for its next separator a block (1 MiB) at a time: a separator line, or the
// empty line before it, split between two blocks at any byte is found all the same, and a "From "
// line that follows no empty line there stays in the body. LF and CR LF folders.
TEST(MboxSeparators, separatorsAcrossTheReadersBlocksTable)
{
    // This has to match the reader's block size. With another value the test would still pass, but
    // its separators would no longer lie on a block's edge.
    constexpr qint64 kBlock = 1024 * 1024;
    for (const QByteArray lineEnd : {QByteArray("\n"), QByteArray("\r\n")}) {
        // Nineteen positions move the separator from 9 bytes before the block's end to 9 bytes
        // after it. CR LF and "From " together are 7 bytes, so each split inside them is met.
        for (int shift = -9; shift <= 9; ++shift) {
            for (const bool separated : {true, false}) {
                SCOPED_TRACE(lineEnd.size() * 100 + shift * (separated ? 1 : -1));
                const QByteArray first = "From a@example.org Mon Jan  1 00:00:00 2024" + lineEnd + "Subject: one" +
                                         lineEnd + lineEnd;
                const QByteArray second = "From b@example.org Tue Jan  2 00:00:00 2024" + lineEnd + "Subject: two" +
                                          lineEnd + lineEnd + "Bye." + lineEnd;
                // The body's lines fill the first block up to `shift` bytes before the second
                // message's separator line (or its empty line) begins at the block's end.
                const QByteArray gap = separated ? lineEnd : QByteArray();
                // 70-byte lines fill the body until a little over 200 bytes are left, then one
                // line of y takes up the rest. With LF, the last line is 200 to 270 bytes long, so
                // fill can't be negative.
                QByteArray body;
                const QByteArray line = QByteArray(70, 'x') + lineEnd;
                while (first.size() + body.size() + line.size() < kBlock + shift - gap.size() - 200)
                    body += line;
                // Solved for the start of the second message: first, body, this line with its line
                // end, and the gap add up to exactly kBlock + shift. Without the gap the y line is
                // longer by one line end, so the "From " line stays at the same place in both
                // variants.
                const qint64 fill = kBlock + shift - gap.size() - first.size() - body.size() - lineEnd.size();
                body += QByteArray(fill, 'y') + lineEnd;
                QTemporaryDir dir;
                const QString path =
                    kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), first + body + gap + second);
                std::vector<kvn::mail::TMboxMessage> read;
                // The first message is about 1 MiB long, so the limit is raised to 16 MiB here;
                // with the usual 1 << 20 it could count as too large.
                ASSERT_TRUE(kvn::mail::TMboxFile(path).ForEach(1 << 24, [&](kvn::mail::TMboxMessage&& m) {
                    read.push_back(std::move(m));
                    return true;
                }));
                if (!separated) {
                    ASSERT_EQ(read.size(), 1u) << "a \"From \" line after a body line is the body's";
                    // The text runs on to the end of the second mail, which shows that its
                    // separator line was taken as body and nothing was lost.
                    EXPECT_TRUE(read[0].Text.endsWith("Bye." + lineEnd));
                    continue;
                }
                ASSERT_EQ(read.size(), 2u);
                EXPECT_EQ(read[1].Offset, kBlock + shift);
                // End lies before the empty line, Next message or not: with CR LF and shift 3 the
                // second mail starts at kBlock + 3 and the first one ends at kBlock + 1.
                EXPECT_EQ(read[0].End, kBlock + shift - lineEnd.size());
                EXPECT_TRUE(read[1].Text.startsWith("Subject: two"));
            }
        }
    }
}

TEST(MboxSeparators, foldersWrittenByThunderbirdAndNeomutt)
{
    // Two subjects come twice on purpose: the last two mails repeat the first and the third, so
    // the reader must not merge equal mails.
    const QList<QByteArray> inbox = {"Quarterly report", "Lunch on Friday?", "Photos", "Quarterly report",
                                     "Photos"};
    const auto thunderbird = mboxReadAll(realFolder("thunderbird/Inbox"));
    const auto neomutt = mboxReadAll(realFolder("neomutt/Inbox"));
    EXPECT_EQ(subjects(realFolder("thunderbird/Inbox")), inbox);
    EXPECT_EQ(subjects(realFolder("neomutt/Inbox")), inbox);
    EXPECT_EQ(subjects(realFolder("thunderbird/Inbox.sbd/Archive")), QList<QByteArray>{"Lunch on Friday?"});
    // The sizes are asserted before the loop, as it indexes both lists up to 4.
    ASSERT_EQ(thunderbird.size(), 5);
    ASSERT_EQ(neomutt.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Both programs stored the same mail, each in its own way: quoted or measured, CR LF or LF.
        EXPECT_EQ(bodyOf(thunderbird[i].Text), bodyOf(neomutt[i].Text));
        // Measured tells whether the body's end came from a Content-Length. The Thunderbird folder
        // has its "From " lines quoted instead.
        EXPECT_FALSE(thunderbird[i].Measured);
        EXPECT_TRUE(neomutt[i].Measured);
    }
    // In a measured body a "From " line after an empty line is plain text, and a ">From " line
    // keeps its >, since the writer added none.
    EXPECT_TRUE(bodyOf(neomutt[0].Text)
                    .contains("\n\nFrom the desk of Ann: numbers are up.\n>From a quoted line\n"));
    // Repeated mails give byte-equal texts, so a text alone can't tell which copy is meant; the
    // Offset can.
    EXPECT_EQ(thunderbird[0].Text, thunderbird[3].Text);
    EXPECT_EQ(neomutt[2].Text, neomutt[4].Text);
}

TEST(MboxSeparators, damagedCopiesOfRealFoldersReadInOrderAndCopyWithoutLeaks)
{
    QTemporaryDir dir;
    const QByteArray folders[] = {fileBytes(realFolder("thunderbird/Inbox")),
                                  fileBytes(realFolder("neomutt/Inbox"))};
    // The pieces are what the reader decides by: line ends, separators with and without the empty
    // line before them, lengths that are wrong or overflow 64 bits, quoting, a status header and a
    // NUL.
    const QByteArray pieces[] = {"\n",
                                 "\r\n",
                                 "From ",
                                 "\nFrom - " + kDate + "\n",
                                 "\r\n\r\nFrom x@y " + kDate + "\r\n",
                                 "Content-Length: 7\n",
                                 "Content-Length: 99999999999999999999\n",
                                 ">From ",
                                 "X-Mozilla-Status: 0009\n",
                                 QByteArray(1, '\0')};
    // The seed is fixed and the sequence of mt19937 is laid down by the standard, so a round that
    // fails by its number fails again in the next run.
    std::mt19937 random(20240101);
    const QString path = dir.filePath(QStringLiteral("damaged"));
    const QString copy = dir.filePath(QStringLiteral("copy"));
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        QByteArray bytes = folders[round % 2];
        // One to four edits, each made on the result of the one before.
        for (int edits = 1 + int(random() % 4); edits > 0; --edits) {
            // The + 1 lets an edit fall at the very end and keeps the divisor above zero once a
            // truncation has emptied the bytes.
            const qsizetype at = qsizetype(random() % quint32(bytes.size() + 1));
            switch (random() % 3) {
            case 0:
                bytes.insert(at, pieces[random() % std::size(pieces)]);
                break;
            case 1:
                // Up to 39 bytes go; a count that reaches past the end removes just what is there.
                bytes.remove(at, qsizetype(random() % 40));
                break;
            default:
                bytes.truncate(at);
            }
        }
        kvntest::WriteFile(path, bytes);
        const kvn::mail::TMboxFile file(path);
        // Taken from the damaged folder, so the copy below is written in whatever form the reader
        // still made out.
        const kvn::mail::TMboxFormat format = file.Format();
        QVector<kvn::mail::TMboxMessage> all;
        const kvn::Status read = file.ForEach(1 << 16, [&](kvn::mail::TMboxMessage&& m) {
            all << m;
            return true;
        });
        if (!read.ok())
            continue; // no longer an mbox at all
        // Starting at -1 lets the first message begin at offset 0; from there on the offsets must
        // grow strictly.
        qint64 previous = -1;
        for (const auto& m : all) {
            EXPECT_GT(m.Offset, previous);
            // The order of the four positions is the rule callers cut by: separator, text, end of
            // text, start of the next message. TextStart may equal End, because a message can be
            // empty.
            EXPECT_TRUE(m.Offset < m.TextStart && m.TextStart <= m.End && m.End <= m.Next &&
                        m.Next <= bytes.size())
                << m.Offset << ' ' << m.TextStart << ' ' << m.End << ' ' << m.Next;
            previous = m.Offset;
        }
        // A message over the 64 KiB limit has no full text to compare or to copy.
        if (all.isEmpty() || all.first().TooLarge)
            continue;
        const auto again = file.ReadAt(all.first().Offset, 1 << 16);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->Text, all.first().Text);
        // Whatever the mail holds, its copy is one mail in the folder it is written to.
        kvntest::WriteFile(copy, QByteArray());
        // The copy was just emptied and has no form of its own, so Append goes by the format
        // passed in.
        ASSERT_TRUE(kvn::mail::TMboxFile(copy).Append(all.first().FromLine, all.first().Text, format).ok());
        const auto copied = mboxReadAll(copy);
        // A second mail here would mean that a line of the text was written so that it reads as a
        // separator.
        ASSERT_EQ(copied.size(), 1) << bytes.toStdString();
        // The text is compared only where it can come back unchanged: a measuring folder adds a
        // Content-Length header, and a text without a final LF has to be given one before the
        // closing empty line.
        if (!copied.first().Measured && all.first().Text.endsWith('\n')) {
            EXPECT_EQ(copied.first().Text, all.first().Text);
        }
    }
}

TEST(MboxAppend, aMailIsWrittenInTheTargetFolderOwnFormTable)
{
    // value(0) gives an empty message if the folder could not be read, and the assertion below
    // then ends the test instead of an index out of range.
    const auto report = mboxReadAll(realFolder("thunderbird/Inbox")).value(0);
    const auto measured = mboxReadAll(realFolder("neomutt/Inbox")).value(0);
    ASSERT_FALSE(report.Text.isEmpty());
    const struct
    {
        const char* name;
        const char* target; // a real folder copied, or empty for a new one
        // Points to report or measured above, which outlive the table.
        const kvn::mail::TMboxMessage* message;
        // Counts only for an empty target; a folder that holds mails shows its own form, so those
        // cases pass {}.
        kvn::mail::TMboxFormat fallback;
        QByteArray separatorStart;
        QByteArray lineEnd;
        // bodyOf() has turned CR LF into LF, so one byte for each LF is added back: "a\r\nb\r\n"
        // has 6 bytes, 4 after the change plus 2 line ends. The header's own line end is CR LF,
        // like the mail's, though the folder writes LF.
        QByteArray addedHeader; // a folder that measures its bodies measures this one, too
    } cases[] = {
        {"measuredMailIntoThunderbird", "thunderbird/Inbox", &measured, {}, "From - ", "\r\n", {}},
        {"thunderbirdMailIntoNeomutt",
         "neomutt/Inbox",
         &report,
         {},
         "From MAILER-DAEMON ",
         "\n",
         "Content-Length: " +
             QByteArray::number(bodyOf(report.Text).size() + bodyOf(report.Text).count('\n')) + "\r\n"},
        {"neomuttMailIntoNeomutt", "neomutt/Inbox", &measured, {}, "From ann@example.org ", "\n", {}},
        {"intoAnEmptyFolderAsTheSourceWrites",
         "",
         &report,
         {"\r\n", true, false, true},
         "From - ",
         "\r\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Trash"));
        // Kept whole, as the append must leave these bytes alone and taking it back must restore
        // them exactly.
        const QByteArray before = *c.target ? fileBytes(realFolder(c.target)) : QByteArray();
        kvntest::WriteFile(path, before);
        const int count = int(mboxReadAll(path).size());
        const kvn::mail::TMboxFile target(path);
        auto appended = target.Append(c.message->FromLine, c.message->Text, c.fallback);
        ASSERT_TRUE(appended.ok()) << appended.error().message.toStdString();
        const QByteArray after = fileBytes(path);
        EXPECT_TRUE(after.startsWith(before)) << "the folder's mails stay as they were";
        const auto all = mboxReadAll(path);
        ASSERT_EQ(all.size(), count + 1) << "no line of the mail reads as a separator";
        QByteArray expected = c.message->Text;
        // The index is that of the CR LF ending the last header; two bytes on is the start of the
        // empty line, so the new header becomes the last one.
        if (!c.addedHeader.isEmpty())
            expected.insert(expected.indexOf("\r\n\r\n") + 2, c.addedHeader);
        EXPECT_EQ(all.last().Text, expected) << "the mail reads back as it was";
        EXPECT_TRUE(all.last().FromLine.startsWith(c.separatorStart)) << all.last().FromLine.toStdString();
        // FromLine is stored without its line end, so the bytes right behind it in the file show
        // which one the folder got.
        EXPECT_EQ(after.mid(all.last().Offset + all.last().FromLine.size(), c.lineEnd.size()), c.lineEnd);
        EXPECT_TRUE(after.endsWith("\n" + c.lineEnd))
            << "an empty line in the folder's line end closes the mail";
        // Append returns what TakeBack needs to undo it, and the file must then be byte for byte
        // what it was.
        ASSERT_TRUE(target.TakeBack(*appended).ok());
        EXPECT_EQ(fileBytes(path), before);
    }
}

// Appends a mail the way a delivery program without locks would, while a rewrite runs.
void deliverLate(const QString& folder, int n)
{
    // The number in the subject lets a test ask for the mail of one particular step.
    const QByteArray mail = "From carol@example.org Fri Jan  5 08:00:00 2024\nSubject: late " +
                            QByteArray::number(n) + "\n\nDelivered during the rewrite.\n\n";
    // Opened by path on each call, so the mail goes to the file that bears the folder's name at
    // that moment, and O_APPEND puts it at the current end. Plain system calls are used, so a
    // delivery doesn't run the hook that called it.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, mail.constData(), size_t(mail.size())), mail.size());
    ::close(fd);
}

class MboxRewrite : public ::testing::Test
{
protected:
    // The hooks capture local variables of a test by reference. One left in place when a test ends
    // early would run later on variables that are gone.
    void TearDown() override { kvn::fs::setFaultInjection(nullptr); }
    QTemporaryDir dir;
};

// A delivery program that writes without asking for the folder's locks comes at every step of
// the removal in turn: the mail it adds follows the folder, wherever the removal stood.
TEST_F(MboxRewrite, aMailDeliveredAtAnyStepOfTheRemovalStays)
{
    // The loop has no fixed bound: each round delivers one step later, until a removal ends before
    // its step is reached. If a removal made 7 hooked calls, round 8 would count 7, deliver
    // nothing and stop.
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        const QString path = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")),
                                                fileBytes(realFolder("neomutt/Inbox")));
        const auto lunch = mboxReadAll(path).value(1);
        ASSERT_EQ(subjectOf(lunch.Text), "Lunch on Friday?");
        int calls = 0;
        // The hook runs at the file operations of kvn::fs. Returning 0 lets the operation go on,
        // so here it only marks a moment and makes nothing fail.
        kvn::fs::setFaultInjection([&](const char*, const QString&) {
            if (++calls == step)
                deliverLate(path, step);
            return 0;
        });
        const kvn::Status removed = kvn::mail::TMboxFile(path).RemoveByRewrite(lunch);
        // Taken off before the checks, so nothing that follows can count as a step or deliver
        // another mail.
        kvn::fs::setFaultInjection(nullptr);
        ASSERT_TRUE(removed.ok()) << removed.error().message.toStdString();
        QList<QByteArray> expected = {"Quarterly report", "Photos", "Quarterly report", "Photos"};
        if (calls < step)
            break; // the removal has fewer steps: every one was met
        // The late mail must come last, behind the mails that moved up into the gap.
        expected << "late " + QByteArray::number(step);
        EXPECT_EQ(subjects(path), expected) << "every delivered mail is in the folder";
        // QDir::Hidden is needed to see dot files as well, so a leftover under a hidden name fails
        // the test, too.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Inbox")})
            << "no journal stays";
    }
}

// The same for an append: the delivered mail and the appended one are both in the folder, once.
TEST_F(MboxRewrite, aMailDeliveredAtAnyStepOfAnAppendStays)
{
    const auto report = mboxReadAll(realFolder("neomutt/Inbox")).value(0);
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        // The folder starts with a single mail, so its subject must stay first whatever happens
        // behind it.
        const QString path = kvntest::WriteFile(dir.filePath(QStringLiteral("Trash")),
                                                fileBytes(realFolder("thunderbird/Inbox.sbd/Archive")));
        int calls = 0;
        kvn::fs::setFaultInjection([&](const char*, const QString&) {
            if (++calls == step)
                deliverLate(path, step);
            return 0;
        });
        const auto appended = kvn::mail::TMboxFile(path).Append(report.FromLine, report.Text, {});
        kvn::fs::setFaultInjection(nullptr);
        ASSERT_TRUE(appended.ok()) << appended.error().message.toStdString();
        if (calls < step)
            break;
        const QList<QByteArray> got = subjects(path);
        // Which of the two new mails comes first depends on the step, so they are counted rather
        // than compared as a list. 0 would be a lost mail, 2 a doubled one.
        EXPECT_EQ(got.count("Quarterly report"), 1) << got.join(',').toStdString();
        EXPECT_EQ(got.count("late " + QByteArray::number(step)), 1) << got.join(',').toStdString();
        EXPECT_EQ(got.first(), "Lunch on Friday?");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Trash")});
    }
}

// Mail programs and delivery agents open the folder, then wait for one of its locks, then append:
// a removal that replaced the folder by a new file made them write into the unlinked old one.
TEST_F(MboxRewrite, aWriterThatOpenedTheFolderBeforeAndWaitsOnItsLockWritesIntoIt)
{
    for (const char* how : {"fcntl", "flock", "dot"}) {
        SCOPED_TRACE(how);
        const QString path =
            kvntest::WriteFile(dir.filePath(QLatin1String(how)), fileBytes(realFolder("neomutt/Inbox")));
        const auto lunch = mboxReadAll(path).value(1);
        // The lock is taken before the writer starts, so the writer is sure to have to wait for
        // it.
        auto lock = kvn::mail::TMboxLock::Acquire(path);
        ASSERT_TRUE(lock.ok()) << lock.error().message.toStdString();
        QProcess writer;
        // The script opens the folder first, then prints "waiting", then asks for the lock. This
        // order matters: once the line has arrived, its descriptor is known to be older than the
        // removal.
        writer.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral(
                          "import fcntl,os,sys,time\n"
                          "how,path=sys.argv[1],sys.argv[2]\n"
                          "f=open(path,'ab')\n"
                          "print('waiting',flush=True)\n"
                          "if how=='dot':\n"
                          " while True:\n"
                          "  try: os.close(os.open(path+'.lock',os.O_CREAT|os.O_EXCL|os.O_WRONLY)); break\n"
                          "  except FileExistsError: time.sleep(0.01)\n"
                          "else: (fcntl.lockf if how=='fcntl' else fcntl.flock)(f,fcntl.LOCK_EX)\n"
                          "f.write(b'From dave@example.org Sat Jan  6 09:00:00 2024\\nSubject: "
                          "waited\\n\\nHi.\\n\\n')\n"
                          "f.close()\n"
                          "if how=='dot': os.unlink(path+'.lock')\n"),
                      QLatin1String(how), path});
        ASSERT_TRUE(writer.waitForReadyRead(10'000)) << writer.readAllStandardError().toStdString();
        const kvn::Status removed = kvn::mail::TMboxFile(path).RemoveByRewrite(lunch);
        ASSERT_TRUE(removed.ok()) << removed.error().message.toStdString();
        {
            // Moving the lock into a variable of this block releases it at the closing brace,
            // which lets the writer go on before the test waits for it.
            auto released = std::move(*lock);
        }
        ASSERT_TRUE(writer.waitForFinished(10'000));
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
        // The writer's mail shows up under the path only if the removal changed the file in place,
        // since the writer still holds the file it opened earlier.
        EXPECT_EQ(subjects(path),
                  (QList<QByteArray>{"Quarterly report", "Photos", "Quarterly report", "Photos", "waited"}));
    }
}

// A program that ignores the locks and appends through a descriptor it opened before the removal.
TEST_F(MboxRewrite, aWriterHoldingTheFolderOpenWritesIntoTheLiveFolder)
{
    const QString path =
        kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), fileBytes(realFolder("neomutt/Inbox")));
    const auto lunch = mboxReadAll(path).value(1);
    // With O_APPEND the write goes to the end as it is at that time, so the shorter folder gets
    // the mail directly behind its last one, with no hole at the old length.
    const int held = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const kvn::Status removed = kvn::mail::TMboxFile(path).RemoveByRewrite(lunch);
    ASSERT_TRUE(removed.ok()) << removed.error().message.toStdString();
    const QByteArray mail = "From erin@example.org Sun Jan  7 10:00:00 2024\nSubject: held\n\nHi.\n\n";
    EXPECT_EQ(::write(held, mail.constData(), size_t(mail.size())), mail.size());
    ::close(held);
    EXPECT_EQ(subjects(path),
              (QList<QByteArray>{"Quarterly report", "Photos", "Quarterly report", "Photos", "held"}));
}

TEST_F(MboxRewrite, aMailThatIsNoLongerThereRefusesAndChangesNothing)
{
    const QString path =
        kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), fileBytes(realFolder("neomutt/Inbox")));
    auto lunch = mboxReadAll(path).value(1);
    const QByteArray before = fileBytes(path);
    // One byte off in either direction, the place is no start of a message, and the removal must
    // refuse instead of taking the nearest one.
    for (auto change : {+1, -1}) {
        auto moved = lunch;
        moved.Offset += change;
        EXPECT_FALSE(kvn::mail::TMboxFile(path).RemoveByRewrite(moved).ok());
    }
    auto edited = lunch;
    // Both words have four letters, so offsets and sizes still match and only a comparison of the
    // text can find the difference.
    edited.Text.replace("noon", "nine");
    const kvn::Status refused = kvn::mail::TMboxFile(path).RemoveByRewrite(edited);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ESTALE);
    // Checked after all three refusals, so none of them may have written to the folder.
    EXPECT_EQ(fileBytes(path), before);
}

// A process that takes a folder's lock in one way and holds it until its input closes.
struct OtherLocker
{
    explicit OtherLocker(const QString& folder, const QString& how)
    {
        // For "dot" the lock is the file beside the folder, made with O_EXCL so that an existing
        // one fails; for the others it is a lock on the open folder. "held" is printed only after
        // the lock is taken.
        process.start(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import fcntl,os,sys\n"
                 "how,path=sys.argv[1],sys.argv[2]\n"
                 "if how=='dot':\n os.close(os.open(path+'.lock',os.O_CREAT|os.O_EXCL|os.O_WRONLY))\n"
                 "else:\n f=open(path,'a')\n"
                 " (fcntl.lockf if how=='fcntl' else fcntl.flock)(f,fcntl.LOCK_EX)\n"
                 "print('held',flush=True)\nsys.stdin.read()\n"
                 "if how=='dot': os.unlink(path+'.lock')\n"),
             how, folder});
        // Waiting for the line makes sure that the lock exists before the test tries for it; it
        // stays false if the script failed or took over ten seconds.
        held = process.waitForReadyRead(10'000);
    }
    ~OtherLocker()
    {
        // Closing the input ends the script's read(), so it removes its lock file or drops its
        // lock by exiting. The wait makes sure this is done before the test goes on.
        process.closeWriteChannel();
        process.waitForFinished(10'000);
    }
    QProcess process;
    bool held = false;
};

// What another process can take of a folder's locks right now: "dot fcntl flock" for each it got.
QString lockableByOthers(const QString& folder)
{
    QProcess p;
    // This has to be another process: a process's own fcntl locks don't conflict with each other.
    // LOCK_NB makes a taken lock fail at once instead of waiting, and what the script does get is
    // given back when it ends.
    p.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import fcntl,os,sys\npath=sys.argv[1]\ngot=[]\n"
             "try:\n os.close(os.open(path+'.lock',os.O_CREAT|os.O_EXCL|os.O_WRONLY)); got.append('dot');"
             " os.unlink(path+'.lock')\nexcept OSError: pass\n"
             "f=open(path,'a')\n"
             "for name,take in (('fcntl',fcntl.lockf),('flock',fcntl.flock)):\n"
             " try:\n  take(f,fcntl.LOCK_EX|fcntl.LOCK_NB); got.append(name)\n except OSError: pass\n"
             "print(' '.join(got))\n"),
         folder});
    EXPECT_TRUE(p.waitForFinished(10'000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(MboxFolderLock, heldAsMailProgramsHoldItAndReleased)
{
    QTemporaryDir dir;
    const QString folder = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), "");
    // Asked before the lock is taken, this shows that the probe can get all three, so the empty
    // answer below means that they are held.
    EXPECT_EQ(lockableByOthers(folder), QStringLiteral("dot fcntl flock"));
    {
        auto lock = kvn::mail::TMboxLock::Acquire(folder);
        ASSERT_TRUE(lock.ok()) << lock.error().message.toStdString();
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral(".lock")));
        // Our own reads of the folder must not drop the lock (a process's fcntl lock would go).
        mboxReadAll(folder);
        EXPECT_EQ(lockableByOthers(folder), QString());
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral(".lock")));
    EXPECT_EQ(lockableByOthers(folder), QStringLiteral("dot fcntl flock"));
}

TEST(MboxFolderLock, aLockFileWhoseOwnerEndedIsTakenOverAtOnce)
{
    // A process that ran and ended: its number names no process now.
    QProcess ended;
    ended.start(QStringLiteral("cat"), {});
    ASSERT_TRUE(ended.waitForStarted(10'000));
    // The number is read while the process runs, as QProcess no longer gives it after the end.
    const qint64 gone = ended.processId();
    ended.closeWriteChannel();
    ASSERT_TRUE(ended.waitForFinished(10'000));
    // Its number stands for a live owner; sleep outlasts the table and is killed at the end.
    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(10'000));
    // A number in the file decides by itself: a live owner keeps the lock even after an hour, a
    // dead one loses it at age 0. Age counts only without a number, with 10 seconds and 3600 lying
    // on either side of the five minutes.
    const struct
    {
        const char* name;
        QByteArray content;
        qint64 ageSeconds;
        bool taken;
    } cases[] = {
        {"ownProcess", QByteArray::number(qint64(getpid())) + "\n", 3600, false},
        {"runningAndOld", QByteArray::number(running.processId()) + "\n", 3600, false},
        {"runningAndRecent", QByteArray::number(running.processId()) + "\n", 10, false},
        {"noPidRecent", "locked\n", 10, false},
        {"emptyRecent", "", 10, false},
        // A lock file that names no process is old after five minutes, as lock-file libraries take it.
        {"noPidOld", "locked\n", 3600, true},
        {"emptyOld", "", 3600, true},
        {"endedJustNow", QByteArray::number(gone) + "\n", 0, true},
        {"endedWithoutNewline", QByteArray::number(gone), 0, true},
        {"endedLongAgo", QByteArray::number(gone) + "\n", 3600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), "");
        const QString lockFile = kvntest::WriteFile(folder + QStringLiteral(".lock"), c.content);
        // Seconds are turned into nanoseconds; some 1.7 * 10^18 still fits a qint64, whose limit
        // is about 9.2 * 10^18.
        const qint64 when = (QDateTime::currentSecsSinceEpoch() - c.ageSeconds) * 1'000'000'000;
        ASSERT_TRUE(kvn::fs::setFileTimes(lockFile, when, when).ok());
        {
            auto lock = kvn::mail::TMboxLock::Acquire(folder);
            EXPECT_EQ(lock.ok(), c.taken);
            if (!c.taken) {
                EXPECT_EQ(fileBytes(lockFile), c.content) << "another program's lock stays as it was";
            }
        }
        // Checked after the block has ended: a lock taken over has been released and its file is
        // gone, while a refused one has left the other program's file where it was.
        EXPECT_EQ(QFile::exists(lockFile), !c.taken);
    }
    running.kill();
    running.waitForFinished(10'000);
}

TEST(MboxFolderLock, anotherProgramsLockRefusesTable)
{
    for (const char* how : {"dot", "fcntl", "flock"}) {
        SCOPED_TRACE(how);
        QTemporaryDir dir;
        const QString folder = kvntest::WriteFile(dir.filePath(QStringLiteral("Inbox")), "");
        // Declared after dir, so it is destroyed first: the script can still remove its lock file
        // before the folder is deleted.
        OtherLocker other(folder, QLatin1String(how));
        ASSERT_TRUE(other.held) << other.process.readAllStandardError().toStdString();
        auto lock = kvn::mail::TMboxLock::Acquire(folder);
        ASSERT_FALSE(lock.ok());
        EXPECT_EQ(lock.error().code, EBUSY);
        EXPECT_TRUE(lock.error().message.contains(QStringLiteral("locked by another program")));
        // Only in the "dot" case is there a file, the other program's. With fcntl or flock held by
        // another, the file that Acquire may have made on the way must be gone again.
        EXPECT_EQ(QFile::exists(folder + QStringLiteral(".lock")), qstrcmp(how, "dot") == 0)
            << "a refused lock leaves no lock file of ours";
    }
}

} // namespace
