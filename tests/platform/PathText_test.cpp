#include "platform/PathText.h"

#include <gtest/gtest.h>

namespace {

TEST(PathText, normalizeSeparators_collapsesRepeatsAndDropsTheTrailingOne)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"///", "/"},
        {"/home/u", "/home/u"},
        {"/home/u/", "/home/u"},
        {"/home//u", "/home/u"},
        {"//home///u//", "/home/u"},
        {"relative//name/", "relative/name"},
        {"/a/./b/../c", "/a/./b/../c"}, // "." and ".." need the file system
        {"a", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvn::fs::normalizeSeparators(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The walk asks this of every path it compares: a path that is clean already comes back as the
// same string, not a copy.
TEST(PathText, normalizeSeparators_sharesACleanPath)
{
    for (const char* clean : {"/", "/home/u/file.txt", "name"}) {
        const QString in = QString::fromUtf8(clean);
        EXPECT_EQ(kvn::fs::normalizeSeparators(in).constData(), in.constData()) << clean;
    }
    const QString trailing = QStringLiteral("/home/u/");
    EXPECT_NE(kvn::fs::normalizeSeparators(trailing).constData(), trailing.constData());
}

} // namespace
