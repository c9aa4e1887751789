/*
 * Checks the search filter in three respects: how typed patterns are cleaned and parsed, which
 * files pass, and how the filter is shown and loaded. A test sets the patterns through their
 * setters, since these also prepare the form used for matching, and switches the other criteria on
 * through plain fields. IsFileSatisfy then gets the path, size, date and group of a file that need
 * not exist.
 */
#include "core/kvnIniFile.h"
#include "core/kvnSearchFilter.h"

#include <gtest/gtest.h>

namespace {

// A typed group pattern, the text expected after cleaning, and the ranges expected from it, each
// with both ends included.
struct GroupCase
{
    const char* name;
    const char* typed;
    const char* cleaned;
    QVector<TDupGroupRange> ranges;
};

class GroupPattern : public ::testing::TestWithParam<GroupCase>
{
};

TEST_P(GroupPattern, isCleanedAndParsedIntoRanges)
{
    TSearchFilterFiles f;
    f.SetDupGroupPattern(QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(f.fDupGroupPattern, QString::fromUtf8(GetParam().cleaned));
    EXPECT_EQ(f.fPrepareadDupGroupPattern, GetParam().ranges);
}

// Cleaning drops letters and needless separators: "1,,3-" becomes "1,3" and "a12-b15" becomes
// "12-15". Further rules touch only the ranges and leave the text alone: "9-7" is kept but means 7
// to 9, "2-5-3" means 2 to 5, and the 0 in "0,4" yields no range.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupPattern,
    ::testing::Values(GroupCase{"single", "5", "5", {{5, 5}}},
                      GroupCase{"doubledAndTrailingSeparators", "1,,3-", "1,3", {{1, 1}, {3, 3}}},
                      GroupCase{"lettersDropped", "a12-b15", "12-15", {{12, 15}}},
                      GroupCase{"leadingSeparator", ",5", "5", {{5, 5}}},
                      GroupCase{"listAndRange", "3,7-9", "3,7-9", {{3, 3}, {7, 9}}},
                      GroupCase{"reversedRange", "9-7", "9-7", {{7, 9}}},
                      GroupCase{"middleIgnored", "2-5-3", "2-5-3", {{2, 5}}},
                      GroupCase{"zeroIgnored", "0,4", "0,4", {{4, 4}}},
                      GroupCase{"nothingLeft", "abc,-", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixed time for the tests in which the date plays no part.
const QDateTime kNoon(QDate(2024, 3, 5), QTime(12, 0));

TEST(SearchFilter, emptyPatternMatchesEveryPath)
{
    TSearchFilterFiles f;
    f.SetFileNamePattern(QString());
    // The empty pattern is replaced by a star, so the field never shows an empty filter here.
    EXPECT_EQ(f.fFileNamePattern, QStringLiteral("*"));
    EXPECT_TRUE(f.IsFileSatisfy(QStringLiteral("/any/path"), 0, kNoon, 1));
}

struct NameCase
{
    const char* name;
    const char* pattern;
    const char* path;
    bool matches;
};

class NamePattern : public ::testing::TestWithParam<NameCase>
{
};

// Without a folder separator the pattern is about the file's name, with one about its whole path;
// letter case never counts.
TEST_P(NamePattern, matchesTheNameOrWithASeparatorThePath)
{
    TSearchFilterFiles f;
    f.SetFileNamePattern(QString::fromUtf8(GetParam().pattern));
    EXPECT_EQ(f.IsFileSatisfy(QString::fromUtf8(GetParam().path), 0, kNoon, 1), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamePattern,
    ::testing::Values(NameCase{"exactName", "report1.txt", "/home/u/docs/report1.txt", true},
                      NameCase{"nameOtherCase", "REPORT1.TXT", "/home/u/docs/report1.txt", true},
                      NameCase{"namePrefix", "report1*", "/home/u/docs/report1.txt", true},
                      NameCase{"extension", "*.jpg", "/photos/IMG_1.JPG", true},
                      NameCase{"extensionNotLast", "*.jpg", "/photos/IMG_1.JPG.txt", false},
                      NameCase{"folderNameIsNoFileName", "docs", "/home/u/docs/report1.txt", false},
                      NameCase{"prefixInFolderOnly", "report*", "/report/x.txt", false},
                      NameCase{"questionMarkNeedsOne", "b?", "/a/b", false},
                      NameCase{"pathPattern", "*/docs/*.txt", "/home/u/docs/report1.txt", true},
                      NameCase{"pathPatternOtherFolder", "*/docs/*.txt", "/home/u/mail/report1.txt", false},
                      NameCase{"pathPatternIsWholePath", "docs/*.txt", "/home/u/docs/report1.txt", false},
                      NameCase{"fullPath", "/a/b?", "/a/bc", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchFilter, sizeIsComparedInWholeUnits)
{
    TSearchFilterFiles f;
    f.fSearchBySize = true;
    f.fSizeMeasure = ssmKBytes;
    f.fFileSize = 1;
    // The size is cut down to whole units before it is compared: 2047 bytes are 1 KB and equal 1,
    // while 2048 bytes are 2 KB.
    const std::pair<qint64, bool> equalOne[] = {{1023, false}, {1024, true}, {2047, true}, {2048, false}};
    for (const auto& [size, passes] : equalOne)
        EXPECT_EQ(f.IsFileSatisfy(QStringLiteral("/f"), size, kNoon, 1), passes) << size;

    f.fSizeCondition = sscLargeThan;
    // Larger than 1 KB therefore begins at 2048 bytes, and less than 1 KB ends at 1023.
    EXPECT_FALSE(f.IsFileSatisfy(QStringLiteral("/f"), 2047, kNoon, 1));
    EXPECT_TRUE(f.IsFileSatisfy(QStringLiteral("/f"), 2048, kNoon, 1));
    f.fSizeCondition = sscLessThan;
    EXPECT_TRUE(f.IsFileSatisfy(QStringLiteral("/f"), 1023, kNoon, 1));
    EXPECT_FALSE(f.IsFileSatisfy(QStringLiteral("/f"), 1024, kNoon, 1));
    f.fSizeMeasure = ssmGBytes;
    f.fSizeCondition = sscEqual;
    f.fFileSize = 5;
    // The 7 bytes above 5 GB are cut off. The LL is needed because 5 shifted by 30 does not fit
    // into 32 bits.
    EXPECT_TRUE(f.IsFileSatisfy(QStringLiteral("/f"), (5LL << 30) + 7, kNoon, 1));
}

TEST(SearchFilter, lastDayCountsWholeUpToTheMidnightAfterIt)
{
    TSearchFilterFiles f;
    f.fSearchByDate = true;
    f.fStartDate = QDate(2024, 3, 1);
    f.fEndDate = QDate(2024, 3, 5);
    // The start counts from its own midnight. The end reaches to the midnight after the last day
    // and includes that instant, so 6 March 0:00:00 passes and one second later does not.
    const std::pair<QDateTime, bool> cases[] = {{QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)), false},
                                                {QDateTime(QDate(2024, 3, 1), QTime(0, 0)), true},
                                                {QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)), true},
                                                {QDateTime(QDate(2024, 3, 6), QTime(0, 0)), true},
                                                {QDateTime(QDate(2024, 3, 6), QTime(0, 0, 1)), false}};
    for (const auto& [date, passes] : cases)
        EXPECT_EQ(f.IsFileSatisfy(QStringLiteral("/f"), 0, date, 1), passes)
            << date.toString().toStdString();
}

TEST(SearchFilter, groupTestUsesTheRangesAndFailsWithoutAny)
{
    TSearchFilterFiles f;
    f.fSearchByDupGroup = true;
    f.SetDupGroupPattern(QStringLiteral("3,7-9"));
    // Group 8 is not written in the pattern but lies inside 7-9.
    for (quint32 g : {3u, 7u, 8u, 9u})
        EXPECT_TRUE(f.IsFileSatisfy(QStringLiteral("/f"), 0, kNoon, g)) << g;
    for (quint32 g : {0u, 2u, 4u, 10u})
        EXPECT_FALSE(f.IsFileSatisfy(QStringLiteral("/f"), 0, kNoon, g)) << g;
    // Nothing is left of this pattern after cleaning. Group 3 passed a moment ago, so its refusal
    // shows that the old ranges are gone and that a criterion without ranges lets no group
    // through.
    f.SetDupGroupPattern(QStringLiteral("-,"));
    EXPECT_FALSE(f.IsFileSatisfy(QStringLiteral("/f"), 0, kNoon, 3));
}

TEST(SearchFilter, labelNamesEveryCriterionInUse)
{
    TSearchFilterFiles f;
    f.SetFileNamePattern(QStringLiteral("*.mp3"));
    EXPECT_EQ(f.SearchFilterToTextLabel(), QStringLiteral("Filter by: '*.mp3'"));
    f.fSearchBySize = true;
    f.fSizeCondition = sscLargeThan;
    f.fFileSize = 3;
    f.fSizeMeasure = ssmMBytes;
    f.fSearchByDupGroup = true;
    f.SetDupGroupPattern(QStringLiteral("1-4"));
    // Criteria appear only when they are switched on, joined by semicolons, with the name pattern
    // first.
    EXPECT_EQ(f.SearchFilterToTextLabel(),
              QStringLiteral("Filter by: '*.mp3'; File size: larger than 3 MB; Duplicate Group: 1-4"));
}

TEST(SearchFilter, unreadableSectionValuesTakeTheirDefaults)
{
    TMemIniFile ini;
    // Covers several kinds of bad value: text where a number or date belongs, an empty date, a
    // number outside the list of conditions, and SizeMeasure with no entry at all.
    ini.SetText("[SearchFilterFiles]\nSearchByDate=x\nStartDate=not a date\nEndDate=\nFileSize=big\n"
                "SizeCondition=-1\n");
    TSearchFilterFiles f;
    f.LoadFromIniFile(ini);
    EXPECT_FALSE(f.fSearchByDate);
    EXPECT_EQ(f.fStartDate, QDate::currentDate().addMonths(-12));
    EXPECT_EQ(f.fEndDate, QDate::currentDate());
    EXPECT_EQ(f.fFileSize, 1);
    EXPECT_EQ(f.fSizeCondition, sscEqual);
    EXPECT_EQ(f.fSizeMeasure, ssmKBytes);
}

TEST(SearchFilter, storedDatesKeepTheirCentury)
{
    // The years lie on both sides of 2000, and one date is a leap day. A text with only two digits
    // for the year would leave the century to a guess.
    for (const QDate& d : {QDate(1999, 12, 31), QDate(2024, 2, 29), QDate(2071, 1, 2)})
        EXPECT_EQ(SearchFilterDateFromText(SearchFilterDateToText(d)), d)
            << SearchFilterDateToText(d).toStdString();
}

} // namespace
