#include "engine/lists/kvnSavedList.h"
#include "engine/lists/kvnSavedListReader.h"
#include "engine/lists/kvnSavedListZ.h"

#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <QBuffer>

using namespace KvnSavedList;

namespace {

// ---- Dates -------------------------------------------------------------------------------------

enum class DateOutcome
{
    Exact,
    Latest,
    Earliest,
    NotADate
};

struct DateCase
{
    const char* name;
    const char* text;
    DateOutcome outcome;
};

void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.text;
}

class FarOffDates : public ::testing::TestWithParam<DateCase>
{
};

// Item times are nanoseconds in 64 bits: a date a list may hold beyond their range must neither
// overflow nor wrap round, but load as the nearest time they hold.
TEST_P(FarOffDates, becomeTheNearestTimeAnItemCanHold)
{
    const DateCase& c = GetParam();
    const auto date = ParseDate(QString::fromLatin1(c.text));
    if (c.outcome == DateOutcome::NotADate) {
        EXPECT_FALSE(date) << date->toString(Qt::ISODate).toStdString();
        return;
    }
    ASSERT_TRUE(date);
    const qint64 ns = ModifiedFromDate(*date);
    const QDateTime back = QDateTime::fromSecsSinceEpoch(ns / 1'000'000'000);
    switch (c.outcome) {
    case DateOutcome::Exact:
        EXPECT_EQ(ns / 1'000'000'000, date->toSecsSinceEpoch());
        EXPECT_EQ(ns % 1'000'000'000, 0);
        break;
    case DateOutcome::Latest:
        EXPECT_GT(ns, ModifiedFromDate(QDateTime(QDate(2262, 4, 1), QTime(0, 0))));
        EXPECT_GT(std::numeric_limits<qint64>::max() - ns, 0);
        EXPECT_EQ(back.date().year(), 2262);
        break;
    case DateOutcome::Earliest:
        EXPECT_LT(ns, ModifiedFromDate(QDateTime(QDate(1677, 10, 1), QTime(0, 0))));
        EXPECT_EQ(back.date().year(), 1677);
        break;
    case DateOutcome::NotADate:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FarOffDates,
    ::testing::Values(DateCase{"ordinary", "2024-03-05 14:07:09", DateOutcome::Exact},
                      DateCase{"epoch", "1970-01-01", DateOutcome::Exact},
                      DateCase{"beforeTheEpoch", "1969-12-31 23:59:59", DateOutcome::Exact},
                      DateCase{"lastFullYearThatFits", "2261-12-31 23:59:59", DateOutcome::Exact},
                      DateCase{"firstFullYearThatFits", "1678-01-01", DateOutcome::Exact},
                      DateCase{"year2263", "2263-01-01", DateOutcome::Latest},
                      DateCase{"year2263InADottedLocale", "01.01.2263 00:00:01", DateOutcome::Latest},
                      DateCase{"lastDayOfTheCalendar", "9999-12-31 23:59:59", DateOutcome::Latest},
                      DateCase{"year1601", "1601-01-01", DateOutcome::Earliest},
                      DateCase{"yearOne", "0001-01-01 12:00:00", DateOutcome::Earliest},
                      DateCase{"negativeYear", "-0044-03-15", DateOutcome::Earliest},
                      DateCase{"fiveDigitYear", "10000-01-01", DateOutcome::NotADate},
                      DateCase{"hugeNumber", "99999999999999999999-01-01", DateOutcome::NotADate}),
    [](const auto& info) { return std::string(info.param.name); });

// A list's dates read in a row give the same times as each read alone, in a zone with summer time:
// the hours of the clock changes (the gap in spring, the hour shown twice in autumn) included, and
// hours met again after others. A time of the hour shown twice is either of its two instants (the
// system picks one by what it converted last), so times are compared as the clock shows them.
TEST(ModifiedDatesInARow, sameTimesAsEachDateReadAlone)
{
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const char* texts[] = {"2024-03-31 01:59:59", "2024-03-31 02:30:00", "2024-03-31 03:00:00",
                           "2024-03-31 03:15:00", "2024-10-27 01:59:59", "2024-10-27 02:00:00",
                           "2024-10-27 02:30:00", "2024-10-27 02:59:59", "2024-10-27 03:00:00",
                           "2024-10-27 02:10:00", "2024-03-31 01:00:00", "2024-07-01",
                           "2024-07-01 00:00:01", "1969-12-31 23:59:59", "2263-01-01",
                           "01.01.2263 00:00:01", "3/5/2024 2:07:09 PM", "2024-02-30", "yesterday"};
    TModifiedDates dates;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QString t = QString::fromLatin1(text);
        const std::optional<QDateTime> alone = ParseDate(t);
        const std::optional<qint64> inARow = dates.FromText(t);
        ASSERT_EQ(inARow.has_value(), alone.has_value());
        if (alone) {
            const auto shown = [](qint64 ns) {
                return QDateTime::fromSecsSinceEpoch(ns / 1'000'000'000).toString(Qt::ISODate);
            };
            EXPECT_EQ(shown(*inARow), shown(ModifiedFromDate(*alone)));
            EXPECT_EQ(*inARow % 1'000'000'000, 0);
        }
    }
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    tzset();
}

// ---- Reading the text while it inflates ----------------------------------------------------

// Hands out `data` `step` bytes at a time.
TInflateReader::TSource bytesSource(const QByteArray& data, qint64 step)
{
    return [data, step, offset = qint64(0)](char* buffer, qint64 size) mutable -> kvn::Result<qint64> {
        const qint64 n = std::min({size, step, data.size() - offset});
        memcpy(buffer, data.constData() + offset, size_t(n));
        offset += n;
        return n;
    };
}

QByteArray compressed(const QString& text)
{
    return *Compress(ToUtf16Le(text));
}

// A zlib stream of `prefix` followed by `zeros` zero bytes, made a mebibyte at a time so that
// the test never holds what the bomb inflates to.
QByteArray zeroBomb(const QByteArray& prefix, qint64 zeros)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    TDeflateWriter writer(buffer);
    EXPECT_TRUE(writer.Write(prefix));
    const QByteArray piece(1 << 20, '\0');
    for (qint64 left = zeros; left > 0; left -= piece.size())
        EXPECT_TRUE(writer.Write(left >= piece.size() ? piece : piece.left(left)));
    EXPECT_TRUE(writer.Finish());
    return out;
}

struct ReadOutcome
{
    QStringList lines;
    std::optional<kvn::Error> error;
    qint64 inflated = 0;
};

ReadOutcome readAllLines(TSavedListReader& reader)
{
    ReadOutcome out;
    QString line;
    for (;;) {
        auto more = reader.NextLine(line);
        if (!more) {
            out.error = more.error();
            break;
        }
        if (!*more)
            break;
        out.lines << line;
    }
    out.inflated = reader.InflatedBytes();
    return out;
}

// Lines of many lengths, with characters outside the basic plane, so that line ends and the two
// halves of characters fall across every boundary of the inflated pieces.
QStringList variedLines()
{
    QStringList lines;
    const QString wide = QString::fromUtf8("\xF0\x9F\x8E\xB5"); // a surrogate pair
    for (int i = 0; i < 3000; ++i)
        lines << QString::number(i) + QString(i % 257, QChar(u'a' + i % 26)) + (i % 7 == 0 ? wide : "") +
                     (i % 11 == 0 ? QStringLiteral("\r") : QString());
    return lines;
}

TEST(SavedListReader, linesComeBackWhateverTheReadsAndPiecesAre)
{
    const QStringList lines = variedLines();
    const QByteArray file = compressed(lines.join("\r\n") + "\r\nno line end at the end");
    for (qint64 step : {qint64(1), qint64(7), qint64(1) << 16}) {
        TSavedListReader reader(bytesSource(file, step));
        const ReadOutcome got = readAllLines(reader);
        ASSERT_FALSE(got.error) << got.error->message.toStdString();
        EXPECT_EQ(got.lines, lines) << "reads of " << step << " bytes";
    }
}

// A second pass can start at any point the first one kept: from there it reads the very text of
// the whole, so that each stretch of lines (from two characters after its point to two after the
// next) is read once, in order, and no line is lost or read twice between stretches.
TEST(SavedListReader, readersStartedAtKeptPointsShareTheLinesExactly)
{
    QStringList lines;
    for (int round = 0; round < 12; ++round)
        lines += variedLines();
    const QString text = lines.join("\r\n") + "\r\nno line end at the end";
    const QByteArray file = compressed(text);
    TSavedListReader first(bytesSource(file, 1 << 16));
    first.KeepPointsEvery(1 << 20);
    const ReadOutcome whole = readAllLines(first);
    ASSERT_FALSE(whole.error);
    ASSERT_EQ(whole.lines, lines);
    const std::vector<TInflatePoint> points = first.Points();
    ASSERT_GE(points.size(), 5u) << "the text spans several points";

    QStringList shared;
    for (std::size_t k = 0; k <= points.size(); ++k) {
        const qint64 from = k == 0 ? 0 : TSavedListReader::FirstCharAt(points[k - 1]) + 2;
        const qint64 to = k < points.size() ? TSavedListReader::FirstCharAt(points[k]) + 2
                                            : std::numeric_limits<qint64>::max();
        std::optional<TSavedListReader> reader;
        if (k == 0) {
            reader.emplace(bytesSource(file, 1 << 16));
        } else {
            ASSERT_TRUE(points[k - 1].state);
            reader.emplace(bytesSource(file.mid(points[k - 1].compressed), 7), points[k - 1]);
        }
        QStringView line;
        for (;;) {
            auto read = reader->NextLine(line);
            ASSERT_TRUE(read) << read.error().message.toStdString();
            if (!*read || reader->LineStart() >= to)
                break;
            if (reader->LineStart() < from)
                continue;
            // Where the reader says the line starts is where it starts in the text.
            ASSERT_EQ(QStringView(text).mid(reader->LineStart(), line.size()), line);
            shared << line.toString();
        }
    }
    EXPECT_EQ(shared, lines);
}

TEST(SavedListReader, brokenTextIsRefused)
{
    struct Case
    {
        const char* name;
        QByteArray file;
    };
    const QByteArray good = compressed("[Version 8]\r\nline\r\n");
    const Case cases[] = {{"oddByteCount", *Compress(ToUtf16Le("[Version 8]\r\n") + "x")},
                          {"cutShort", good.chopped(3)},
                          {"notCompressed", ToUtf16Le("[Version 8]\r\n")},
                          {"empty", QByteArray()}};
    for (const Case& c : cases) {
        TSavedListReader reader(bytesSource(c.file, 1 << 16));
        const ReadOutcome got = readAllLines(reader);
        EXPECT_TRUE(got.error) << c.name;
    }
}

// Every cut of a small list and every flip of each of its bits is refused, or (for a flip the
// stream does not notice) gives back the very lines of the list: nothing in between.
TEST(SavedListReader, everyCutAndBitFlipIsRefusedOrReadsTheSameLines)
{
    const QStringList lines = {"[Version 8]", "a.txt[,]/x[,]0[,]4[,]", "b[,]/y z[,]"};
    const QByteArray good = compressed(lines.join("\r\n") + "\r\n");
    for (qsizetype cut = 0; cut < good.size(); ++cut) {
        TSavedListReader reader(bytesSource(good.left(cut), 5));
        EXPECT_TRUE(readAllLines(reader).error) << "cut at " << cut;
    }
    for (qsizetype at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray bad = good;
            bad[at] = char(bad[at] ^ (1 << bit));
            TSavedListReader reader(bytesSource(bad, 1 << 16));
            const ReadOutcome got = readAllLines(reader);
            if (!got.error) {
                EXPECT_EQ(got.lines, lines) << "byte " << at << ", bit " << bit;
            }
        }
    }
}

// The bombs inflate to far more than is read before they are refused.
TEST(SavedListReader, aBombWithoutLineEndsIsRefusedAfterTheLongestLine)
{
    constexpr qint64 kBomb = qint64(48) << 20;
    for (const QByteArray& prefix : {QByteArray(), ToUtf16Le("[Version 8]\r\n")}) {
        const QByteArray bomb = zeroBomb(prefix, kBomb);
        ASSERT_LT(bomb.size(), 128 << 10);
        TSavedListReader reader(bytesSource(bomb, 1 << 16));
        const ReadOutcome got = readAllLines(reader);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->code, EFBIG);
        EXPECT_LT(got.inflated, 2 * kMaxLineChars + (1 << 20)) << "refused early";
    }
}

TEST(SavedListReader, aBombOfGoodLinesIsRefusedAtTheTextCap)
{
    const QString item = "a.txt[,]/x[,]0[,]4[,]{short:}{full:}[,]2024-01-01[,]1[,]1[,]0[,]0[,]0[,]\r\n";
    QByteArray text = ToUtf16Le("[Version 8]\r\n");
    const QByteArray line = ToUtf16Le(item);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    TDeflateWriter writer(buffer);
    ASSERT_TRUE(writer.Write(text));
    for (int i = 0; i < 40'000; ++i)
        ASSERT_TRUE(writer.Write(line));
    ASSERT_TRUE(writer.Finish());

    constexpr qint64 kCap = 1 << 20;
    TSavedListReader reader(bytesSource(out, 1 << 16), kCap);
    const ReadOutcome got = readAllLines(reader);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code, EFBIG);
    EXPECT_LE(got.inflated, kCap + (1 << 18));
    ASSERT_FALSE(got.lines.isEmpty());
    EXPECT_LT(got.lines.size(), 40'000);
    EXPECT_EQ(got.lines.last() + "\r\n", item);

    TSavedListReader roomy(bytesSource(out, 1 << 16), qint64(64) << 20);
    const ReadOutcome all = readAllLines(roomy);
    ASSERT_FALSE(all.error) << all.error->message.toStdString();
    EXPECT_EQ(all.lines.size(), 40'001);
}

} // namespace
