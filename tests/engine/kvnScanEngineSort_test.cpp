#include "core/kvnSearchFilter.h"
#include "engine/scan/kvnScanEngine.h"
#include "support/TreeBuilder.h"

#include <ctime>
#include <gtest/gtest.h>

using kvntest::MakeItem;

namespace {

// Each item as its folder and name.
QStringList entries(const TFileItemList& list)
{
    QStringList out;
    for (PFileItem item : list)
        out << item->Path() + QLatin1Char('/') + item->Name;
    return out;
}

void fillEntries(TScanEngine& engine, const QStringList& folderAndNames)
{
    for (const QString& entry : folderAndNames) {
        const qsizetype slash = entry.lastIndexOf(QLatin1Char('/'));
        engine.Files().Append(MakeItem(entry.left(slash), entry.mid(slash + 1), 1, 1));
    }
}

// Names sort by their UTF-16 code units, not by any locale's collation: upper case before lower
// case, a character beyond the basic plane (a surrogate pair) before U+FF21, and names that share
// more than a dozen leading units by the rest of them. Equal names keep their order both ways.
TEST(SortResults, namesSortByCodeUnitsAndEqualNamesKeepTheirOrder)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80.txt"); // U+1F600
    const QString fullA = QString::fromUtf8("\xEF\xBC\xA1.txt");     // U+FF21
    const QString umlaut = QString::fromUtf8("\xC3\x84rger");        // U+00C4
    TScanEngine engine(0, {});
    fillEntries(engine, {"/1/b", "/1/" + fullA, "/1/IMG_000000000010.jpg", "/1/same", "/1/a", "/1/" + emoji,
                         "/2/same", "/1/B", "/1/IMG_000000000009.jpg", "/1/" + umlaut, "/1/ab", "/3/same",
                         "/1/IMG_00000000000"});
    const QStringList ascending{"/1/B",
                                "/1/IMG_00000000000",
                                "/1/IMG_000000000009.jpg",
                                "/1/IMG_000000000010.jpg",
                                "/1/a",
                                "/1/ab",
                                "/1/b",
                                "/1/same",
                                "/2/same",
                                "/3/same",
                                "/1/" + umlaut,
                                "/1/" + emoji,
                                "/1/" + fullA};
    ASSERT_TRUE(engine.SortResults(0, soAsc).ok());
    EXPECT_EQ(entries(engine.Files()), ascending);

    // Reversed, but the equal names keep the order they had before the sort.
    const QStringList descending{"/1/" + fullA,
                                 "/1/" + emoji,
                                 "/1/" + umlaut,
                                 "/1/same",
                                 "/2/same",
                                 "/3/same",
                                 "/1/b",
                                 "/1/ab",
                                 "/1/a",
                                 "/1/IMG_000000000010.jpg",
                                 "/1/IMG_000000000009.jpg",
                                 "/1/IMG_00000000000",
                                 "/1/B"};
    ASSERT_TRUE(engine.SortResults(24, soDesc).ok());
    EXPECT_EQ(entries(engine.Files()), descending);
}

// Sets the local time zone for one test and restores it.
class LocalZone
{
public:
    explicit LocalZone(const char* zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

struct DayCase
{
    const char* day; // the filter's first and last day, Berlin time
    const char* utc; // the item's modification time
    bool kept;
};

// Days on which the clocks change are 23 and 25 hours long: the filter's bounds are that day's
// local midnights, not a multiple of 24 hours from either.
TEST(SearchFilter, dateRangeFollowsLocalMidnightsAcrossClockChanges)
{
    const LocalZone berlin("Europe/Berlin");
    const DayCase cases[] = {
        {"2026-03-29", "2026-03-28T22:59:59.999Z", false}, {"2026-03-29", "2026-03-28T23:00:00.000Z", true},
        {"2026-03-29", "2026-03-29T21:30:00.000Z", true},  {"2026-03-29", "2026-03-29T22:00:00.000Z", true},
        {"2026-03-29", "2026-03-29T22:00:00.001Z", false}, {"2026-03-29", "2026-03-29T22:30:00.000Z", false},
        {"2026-10-25", "2026-10-24T21:59:59.999Z", false}, {"2026-10-25", "2026-10-24T22:00:00.000Z", true},
        {"2026-10-25", "2026-10-25T22:30:00.000Z", true},  {"2026-10-25", "2026-10-25T23:00:00.000Z", true},
        {"2026-10-25", "2026-10-25T23:00:00.001Z", false},
    };
    for (const DayCase& c : cases) {
        SCOPED_TRACE(std::string(c.day) + " " + c.utc);
        TSearchFilterFiles filter;
        filter.fSearchByDate = true;
        filter.fStartDate = filter.fEndDate = QDate::fromString(QString::fromLatin1(c.day), Qt::ISODate);
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODateWithMs);
        ASSERT_TRUE(when.isValid());
        TScanEngine engine(0, {});
        auto item = MakeItem(QStringLiteral("/d"), QStringLiteral("f"), 1, 1);
        item->Modified = when.toMSecsSinceEpoch() * 1'000'000;
        engine.Files().Append(std::move(item));
        engine.FilterResults(filter);
        EXPECT_EQ(engine.ItemCount(), c.kept ? 1 : 0);
        EXPECT_EQ(filter.IsFileSatisfy(QStringLiteral("/d/f"), 1, when.toLocalTime(), 1), c.kept)
            << "one item's check agrees with the list's";
    }
}

// Without valid dates the list's filter still decides as the single check does.
TEST(SearchFilter, invalidDatesDecideAsTheSingleCheck)
{
    TSearchFilterFiles filter;
    filter.fSearchByDate = true;
    filter.fEndDate = QDate(2024, 1, 1);
    const QDateTime when(QDate(2023, 6, 1), QTime(12, 0));
    TScanEngine engine(0, {});
    auto item = MakeItem(QStringLiteral("/d"), QStringLiteral("f"), 1, 1);
    item->Modified = when.toMSecsSinceEpoch() * 1'000'000;
    engine.Files().Append(std::move(item));
    engine.FilterResults(filter);
    EXPECT_EQ(engine.ItemCount(), filter.IsFileSatisfy(QStringLiteral("/d/f"), 1, when, 1) ? 1 : 0);
}

} // namespace
