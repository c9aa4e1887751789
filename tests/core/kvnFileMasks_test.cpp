#include "core/kvnFileMasks.h"

#include <gtest/gtest.h>

namespace {

using namespace KvnFileMasks;

TEST(FileMasks, defaultListsHoldTheirGroupsInOrder)
{
    const QStringList include = FromCommaText(DefaultIncludeFileMasks());
    ASSERT_EQ(include.size(), 10);
    EXPECT_EQ(include.first(), QStringLiteral("Any File | *.*"));
    EXPECT_EQ(include.mid(1), FromCommaText(DefaultExcludeFileMasks()));
    QStringList names;
    for (const QString& entry : include.mid(1))
        names << entry.section(QStringLiteral(" | "), 0, 0);
    EXPECT_EQ(names, GeneralGroupNames());
    EXPECT_EQ(MaskPart(include[2]).count(QStringLiteral("*.BZ2")), 2);

    const QStringList music = FromCommaText(DefaultMusicFileMasks());
    ASSERT_EQ(music.size(), 16);
    EXPECT_EQ(music[0], QStringLiteral("MPEG-4 Audio, iTunes | *.M4A")) << "a comma inside quotes";
    EXPECT_EQ(music[3], QStringLiteral("MPEG-2 Advanced Audio Coding  | *.AAC"));
    EXPECT_EQ(MaskPart(music[3]), QStringLiteral("*.AAC"));
}

TEST(FileMasks, commaTextRoundTripsAndQuotesOnlyWhatNeedsIt)
{
    const QStringList entries{QStringLiteral("*.A;*.B"), QStringLiteral("Name | *.C"),
                              QStringLiteral("say \"hi\""), QStringLiteral("a,b")};
    const QString text = ToCommaText(entries);
    EXPECT_EQ(text, QStringLiteral("*.A;*.B,\"Name | *.C\",\"say \"\"hi\"\"\",\"a,b\""));
    EXPECT_EQ(FromCommaText(text), entries);
    EXPECT_EQ(FromCommaText(QStringLiteral("a b, c")), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(FromCommaText(QString()).isEmpty());
}

TEST(FileMasks, maskPartStartsTwoAfterTheBar)
{
    EXPECT_EQ(MaskPart(QStringLiteral("Text Files | *.TXT;*.RTF")), QStringLiteral("*.TXT;*.RTF"));
    EXPECT_EQ(MaskPart(QStringLiteral("*.X")), QStringLiteral("*.X"));
}

TEST(FileMasks, groupNamesAreReplacedIgnoringCase)
{
    const QString text = QStringLiteral("\"text files | *.TXT\",\"Web Files | *.JS\",\"Mine | *.M\"");
    const QString translated = TranslateGroupNames(
        text, [](const QString& name) { return QStringLiteral("<") + name + QLatin1Char('>'); });
    EXPECT_EQ(translated, QStringLiteral("\"<Text Files> | *.TXT\",\"<Web Files> | *.JS\",\"Mine | *.M\""));
}

} // namespace
