// File URLs of media-library entries to local paths and back.
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

namespace {

using kvn::platform::decodeFileName;
using kvn::platform::fileUrlFromLocalPath;
using kvn::platform::localPathFromFileUrl;

TEST(FileUrl, urlsToPaths)
{
    struct Case
    {
        const char* name;
        QString url;
        QString path; // empty: not a local file
    };
    const Case cases[] = {
        {"emptyHost", QStringLiteral("file:///home/u/a%20b.mp3"), QStringLiteral("/home/u/a b.mp3")},
        {"localhost", QStringLiteral("file://localhost/home/u/x.mp3"), QStringLiteral("/home/u/x.mp3")},
        {"upperCaseScheme", QStringLiteral("FILE://LOCALHOST/m/x.mp3"), QStringLiteral("/m/x.mp3")},
        {"utf8Escapes", QStringLiteral("file:///m/%C3%84rger.mp3"), QStringLiteral("/m/\u00c4rger.mp3")},
        {"plainUnicode", QStringLiteral("file:///m/\u00c4rger.mp3"), QStringLiteral("/m/\u00c4rger.mp3")},
        {"invalidUtf8Escape", QStringLiteral("file:///m/a%FF.mp3"),
         decodeFileName(QByteArray("/m/a\xff.mp3"))},
        {"otherHost", QStringLiteral("file://server/share/x.mp3"), QString()},
        {"stream", QStringLiteral("http://radio.example/stream.mp3"), QString()},
        {"windowsDrive", QStringLiteral("C:\\Music\\x.mp3"), QString()},
        {"singleSlash", QStringLiteral("file:/m/x.mp3"), QString()},
        {"noPath", QStringLiteral("file://localhost"), QString()},
        {"nulEscape", QStringLiteral("file:///m/a%00b.mp3"), QString()},
        {"literalNul", QString::fromUtf8("file:///m/a\0b.mp3", 17), QString()},
        {"literalNulAtEnd", QString::fromUtf8("file:///m/a.mp3\0", 16), QString()},
        {"badEscape", QStringLiteral("file:///m/a%zzb.mp3"), QString()},
        {"cutEscape", QStringLiteral("file:///m/a%4"), QString()},
        {"query", QStringLiteral("file:///m/a.mp3?x=1"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localPathFromFileUrl(c.url), c.path);
    }
}

TEST(FileUrl, pathsRoundTripThroughUrls)
{
    const QString paths[] = {
        QStringLiteral("/home/u/Music/plain.mp3"),
        QStringLiteral("/home/u/Music/a b/100% #1?.mp3"),
        QStringLiteral("/home/u/Music/\u65e5\u672c/\U0001F3B5.flac"),
        decodeFileName(QByteArray("/m/latin1-\xe9t\xe9.mp3")),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QString url = fileUrlFromLocalPath(path);
        EXPECT_TRUE(url.startsWith(QLatin1String("file:///")));
        // Only ASCII goes into the stored text: the reserved characters and every other byte escaped.
        for (QChar c : url) {
            EXPECT_LT(c.unicode(), 0x80);
            EXPECT_NE(c, QLatin1Char(' '));
            EXPECT_NE(c, QLatin1Char('#'));
        }
        EXPECT_EQ(localPathFromFileUrl(url), path);
    }
}

} // namespace
