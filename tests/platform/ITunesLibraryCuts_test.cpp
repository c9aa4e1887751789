// The library editor cuts the file's UTF-8 bytes into its pieces without decoding the whole text:
// every piece, every value and the text written back must be those that a cut of the decoded text
// gives, whatever characters stand around the cuts.
#include "platform/stores/ITunesLibraryDocument.h"
#include "support/ITunesLibraryBuilder.h"

#include <gtest/gtest.h>

namespace {

using kvn::platform::ITunesLibraryDocument;
using kvntest::LibraryPlaylistSpec;
using kvntest::LibraryTrackSpec;

// Names of one, two, three and four UTF-8 bytes a character (the last two UTF-16 units each),
// also right before the tags where the parser cuts.
QString itunesCutsName(int i)
{
    const QString letters[] = {QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("\u20ac"),
                               QStringLiteral("\U0001F3B5")};
    QString name;
    for (int k = 0; k <= i % 9; ++k)
        name += letters[(i + k) % 4];
    return name;
}

std::string itunesCutsState(const ITunesLibraryDocument& doc)
{
    std::string out;
    for (const auto& t : doc.tracks())
        out += std::to_string(t.id) + "|" + t.name.toStdString() + "|" + t.location.toStdString() + "|" +
               std::to_string(t.locationFrom) + "-" + std::to_string(t.locationTo) + "|" +
               t.text.toString().toStdString() + "\n";
    for (const auto& p : doc.playlists()) {
        out += p.name.toStdString() + "|" + p.head.toString().toStdString() + "|" +
               p.tail.toString().toStdString() + "|" + p.indent.toStdString() + "\n";
        for (const auto& r : p.rows)
            out += std::to_string(r.trackId) + ":" + r.text.toString().toStdString() + "\n";
    }
    return out;
}

TEST(ITunesLibraryCuts, bytesAndDecodedTextGiveTheSamePiecesAndTheSameFile)
{
    QList<LibraryTrackSpec> tracks;
    QList<qint64> all;
    for (int i = 1; i <= 40; ++i) {
        tracks.append(
            {i, kvntest::FileUrlOf(QStringLiteral("/m/") + itunesCutsName(i + 3) + QStringLiteral(".mp3")),
             itunesCutsName(i)});
        all.append(i);
    }
    const QList<LibraryPlaylistSpec> playlists = {
        {QStringLiteral("Library"), all, true},
        {itunesCutsName(5), {3, 1, 3}},
        {itunesCutsName(6), {}, false, LibraryPlaylistSpec::Items::SelfClosing},
        {itunesCutsName(7), {}, false, LibraryPlaylistSpec::Items::None},
    };
    // A comment of wide characters before the root, too: the raw pieces are cut as well.
    QString text = kvntest::ITunesLibraryText(tracks, playlists);
    text.insert(text.indexOf(QStringLiteral("<plist")), QStringLiteral("<!-- \U0001F3B5\u00e9 -->\n"));

    auto fromText = ITunesLibraryDocument::parse(text);
    auto fromBytes = ITunesLibraryDocument::parseUtf8(text.toUtf8());
    ASSERT_TRUE(fromText) << fromText.error().message.toStdString();
    ASSERT_TRUE(fromBytes) << fromBytes.error().message.toStdString();
    EXPECT_EQ(itunesCutsState(*fromBytes), itunesCutsState(*fromText));
    EXPECT_EQ(fromBytes->serializeUtf8(), text.toUtf8());
    EXPECT_EQ(fromBytes->serialize(), text);
    ASSERT_EQ(fromBytes->tracks().size(), 40u);
    EXPECT_EQ(fromBytes->tracks()[8].name, itunesCutsName(9));

    // An edit lands where it belongs in the byte-cut document too.
    ASSERT_TRUE(fromText->removeTrack(3));
    ASSERT_TRUE(fromBytes->removeTrack(3));
    fromText->removeRows(3);
    fromBytes->removeRows(3);
    EXPECT_EQ(fromBytes->serializeUtf8(), fromText->serialize().toUtf8());
}

TEST(ITunesLibraryCuts, aTextThatDeclaresAnotherEncodingIsStillReadAsUtf8)
{
    const QString text =
        kvntest::ITunesLibraryText({{1, QStringLiteral("file:///m/x.mp3"), QStringLiteral("\u00c4rger")}},
                                   {{QStringLiteral("Library"), {1}, true}});
    QString declared = text;
    declared.replace(QStringLiteral("encoding=\"UTF-8\""), QStringLiteral("encoding=\"ISO-8859-1\""));
    ASSERT_NE(declared, text) << "the builder declares its encoding";
    auto doc = ITunesLibraryDocument::parseUtf8(declared.toUtf8());
    ASSERT_TRUE(doc) << doc.error().message.toStdString();
    ASSERT_EQ(doc->tracks().size(), 1u);
    EXPECT_EQ(doc->tracks()[0].name, QStringLiteral("\u00c4rger"));
    EXPECT_EQ(doc->serializeUtf8(), declared.toUtf8());
}

} // namespace
