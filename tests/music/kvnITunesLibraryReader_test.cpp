// The iTunes library file read as a stream: playlists and file tracks as records, locations made
// into local paths (bytes kept), values that do not parse, and hostile files.
#include "music/kvnITunesLibraryReader.h"
#include "platform/FileName.h"
#include "support/ITunesLibraryXml.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QTemporaryDir>

using namespace kvntest;
using kvn::itunes::LocalPathOfLocation;
using kvn::itunes::ParseLibrary;

namespace {

// Returns the parsed library, or an empty one after recording a failure. A function with a return
// value cannot use ASSERT, so callers check the sizes themselves before they index into the
// result.
TITunesLibraryContent parsed(const QByteArray& xml)
{
    auto content = ParseLibrary(xml);
    EXPECT_TRUE(content.ok()) << content.error().message.toStdString();
    return content ? *content : TITunesLibraryContent{};
}

TEST(ITunesLocation, fileUrlsBecomeLocalPathsAndOtherUrlsNone)
{
    struct Case
    {
        // The location is given as it reads after XML decoding; only the URL step is tested here.
        // A foreign host is refused even with a usable path, and a location ending in a slash
        // names a folder, not a song.
        const char* location;
        QByteArray path; // the bytes of the local path; empty: not offered
    } cases[] = {
        {"file://localhost/home/u/My%20Music/x.mp3", "/home/u/My Music/x.mp3"},
        {"file://localhost/m/latin%E9.mp3", "/m/latin\xE9.mp3"}, // not UTF-8: kept as the byte
        {"file://otherhost/m/x.mp3", ""},
        {"http://example.com/stream.mp3", ""},
        {"file://localhost/", ""},
        {"file://localhost/m/folder/", ""},
    };
    for (const Case& c : cases) {
        const QString path = LocalPathOfLocation(QString::fromUtf8(c.location));
        // The path is turned back into bytes for the comparison, because a lone \xE9 is not valid
        // UTF-8 and could not be written as an ordinary expected string.
        EXPECT_EQ(kvn::platform::encodeFileName(path), c.path) << c.location;
        EXPECT_EQ(path.isEmpty(), c.path.isEmpty()) << c.location;
    }
}

TEST(ITunesLibraryReader, playlistsKeepTheirFlagsKindsParentsAndItems)
{
    // No tracks are given, yet the lists name IDs 1 to 3: items are kept without looking them up.
    // The trailing 10 and 11 are playlist IDs, which the last two lists leave out.
    const QByteArray xml = LibraryXml(
        {}, {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("AAAA"), {}, {1, 2, 3},
                         {{QStringLiteral("Master"), QStringLiteral("<true/>")}}, 10),
             PlaylistXml(QStringLiteral("Music"), QStringLiteral("BBBB"), {}, {1, 2},
                         {{QStringLiteral("Music"), QStringLiteral("<false/>")},
                          {QStringLiteral("Podcasts"), QStringLiteral("<true/>")}}, 11),
             PlaylistXml(QStringLiteral("Shows"), QStringLiteral("CCCC"), {}, {},
                         {{QStringLiteral("TV Shows"), QStringLiteral("<true/>")}}),
             PlaylistXml(QStringLiteral("Mixes"), QStringLiteral("DDDD"), QStringLiteral("bbbb"), {},
                         {{QStringLiteral("Folder"), QStringLiteral("<true/>")},
                          {QStringLiteral("Master"), QStringLiteral("<false/>")}})});
    const TITunesLibraryContent c = parsed(xml);
    ASSERT_EQ(c.Playlists.size(), 4);
    const TInfoPlaylists& master = c.Playlists[0];
    // The special name "####!####" is replaced by "Library", in the path as well as in the name.
    EXPECT_EQ(master.Name, "Library");
    EXPECT_EQ(master.Path, "Library");
    EXPECT_TRUE(master.isMaster);
    EXPECT_EQ(master.PlaylistsID, 10);
    EXPECT_EQ(master.arrTrackId, (QVector<qint32>{1, 2, 3}));
    // The first kind key present decides, whatever its value.
    EXPECT_EQ(c.Playlists[1].iTunesTypeList, itlMusic);
    EXPECT_EQ(c.Playlists[2].iTunesTypeList, itlTVShows);
    // Without a Playlist ID the field is -1, which keeps it apart from a real ID.
    EXPECT_EQ(c.Playlists[2].PlaylistsID, -1);
    EXPECT_TRUE(c.Playlists[3].isFolder);
    // For Master the value does count: the key is present here but false. This differs from the
    // kind keys, where presence is enough.
    EXPECT_FALSE(c.Playlists[3].isMaster);
    // The parent's ID is kept in the case it was written in, although the list it resembles has
    // "BBBB".
    EXPECT_EQ(c.Playlists[3].ParentPersistentId, "bbbb");
    // Folder is a flag of its own and sets no kind.
    EXPECT_EQ(c.Playlists[3].iTunesTypeList, itlNone);
}

TEST(ITunesLibraryReader, anItemWhoseIdIsNoNumberCountsAsMinusOne)
{
    // The replacement closes the dictionary of item 7 early and opens another, so one item becomes
    // two: the first with a word for its ID, the second with 8.
    const QByteArray xml = QByteArray(LibraryXml({}, {PlaylistXml(QStringLiteral("P"), {}, {}, {7})}))
                               .replace("<integer>7</integer>", "<string>seven</string></dict><dict>"
                                                                "<key>Track ID</key><integer>8</integer>");
    // The unreadable item keeps its place as -1, and the good one after it is still read. value(0)
    // gives a default playlist if there is none, so a failure here does not index out of range.
    EXPECT_EQ(parsed(xml).Playlists.value(0).arrTrackId, (QVector<qint32>{-1, 8}));
}

TEST(ITunesLibraryReader, onlyFileTracksWithALocalLocationAreTaken)
{
    // Only 1 and 7 pass. Track 3 has no location, 4 no kind, 2 and 5 a kind other than "File", and
    // 6 counts as a file but lies at a web address.
    const QByteArray xml =
        LibraryXml({TrackXml(1, QStringLiteral("file://localhost/m/a%20b.mp3")),
                    TrackXml(2, QStringLiteral("http://radio.example/live"), {}, QStringLiteral("URL")),
                    TrackXml(3, QString()),
                    TrackXml(4, QStringLiteral("file://localhost/m/no-type.mp3"), {}, QString()),
                    TrackXml(5, QStringLiteral("file://localhost/m/remote.mp3"), {}, QStringLiteral("Remote")),
                    TrackXml(6, QStringLiteral("https://example.com/x.mp3")),
                    TrackXml(7, QStringLiteral("file://localhost/m/sub/c.flac"))},
                   {});
    const TITunesLibraryContent c = parsed(xml);
    ASSERT_EQ(c.Tracks.size(), 2);
    EXPECT_EQ(c.Tracks[0].TrackID, 1);
    // The escape %20 becomes a blank, and the path is split after its last slash: "/m/" and "a
    // b.mp3" together give the full path again.
    EXPECT_EQ(c.Tracks[0].FullPath, "/m/a b.mp3");
    EXPECT_EQ(c.Tracks[0].FileName, "a b.mp3");
    EXPECT_EQ(c.Tracks[0].PathToFile, "/m/");
    EXPECT_EQ(c.Tracks[1].TrackID, 7);
    EXPECT_EQ(c.Tracks[1].PathToFile, "/m/sub/");
}

TEST(ITunesLibraryReader, trackValuesAndThoseThatDoNotParse)
{
    // Three tracks are read together: one with these values, one with words in place of numbers,
    // and one with none of the values, because a missing value and an unreadable one may give
    // different results.
    const PlistValues full{{QStringLiteral("Name"), QStringLiteral("<string>Song &amp; Dance</string>")},
                           {QStringLiteral("Artist"), QStringLiteral("<string>Ann</string>")},
                           {QStringLiteral("Album"), QStringLiteral("<string>First</string>")},
                           {QStringLiteral("Genre"), QStringLiteral("<string>Pop</string>")},
                           {QStringLiteral("Track Number"), QStringLiteral("<integer>4</integer>")},
                           {QStringLiteral("Year"), QStringLiteral("<integer>1999</integer>")},
                           {QStringLiteral("Total Time"), QStringLiteral("<integer>215333</integer>")},
                           {QStringLiteral("Bit Rate"), QStringLiteral("<real>191.9</real>")},
                           {QStringLiteral("Sample Rate"), QStringLiteral("<integer>44100</integer>")},
                           {QStringLiteral("Size"), QStringLiteral("<integer>3221225472</integer>")},
                           {QStringLiteral("Date Modified"), QStringLiteral("<date>2015-03-02T10:20:30Z</date>")},
                           {QStringLiteral("Date Added"), QStringLiteral("<date>yesterday</date>")}};
    const PlistValues odd{{QStringLiteral("Year"), QStringLiteral("<string>nineteen</string>")},
                          {QStringLiteral("Track Number"), QStringLiteral("<string>x</string>")},
                          {QStringLiteral("Total Time"), QStringLiteral("<string>long</string>")}};
    const TITunesLibraryContent c = parsed(LibraryXml({TrackXml(1, QStringLiteral("file:///m/a.mp3"), full),
                                                       TrackXml(2, QStringLiteral("file:///m/b.mp3"), odd),
                                                       TrackXml(3, QStringLiteral("file:///m/c.mp3"))},
                                                      {}));
    ASSERT_EQ(c.Tracks.size(), 3);
    const TInfoTracks& a = c.Tracks[0];
    EXPECT_EQ(a.TrackName, "Song & Dance");
    EXPECT_EQ(a.Artist, "Ann");
    EXPECT_EQ(a.Album, "First");
    EXPECT_EQ(a.Genre, "Pop");
    EXPECT_EQ(a.TrackNumber, 4);
    EXPECT_EQ(a.Year, 1999);
    EXPECT_EQ(a.TotalTime, 215333);
    // The fraction is cut off and not rounded: 191.9 gives 191.
    EXPECT_EQ(a.BitRate, 191);
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_EQ(a.Size, Q_INT64_C(3221225472)); // a file above 2 GiB keeps its size
    // The Z at the end means UTC, so the expected time is built in UTC and the check does not
    // depend on the machine's time zone.
    EXPECT_EQ(a.DateModified, QDateTime(QDate(2015, 3, 2), QTime(10, 20, 30), Qt::UTC));
    // A date that does not parse stays invalid, and the other values of the track are kept.
    EXPECT_FALSE(a.DateAdded.isValid());
    const TInfoTracks& b = c.Tracks[1];
    EXPECT_EQ(b.Year, QDate::currentDate().year()); // a year that is no number is this year
    // Unreadable numbers other than the year fall back to 0.
    EXPECT_EQ(b.TrackNumber, 0);
    EXPECT_EQ(b.TotalTime, 0);
    EXPECT_EQ(c.Tracks[2].Year, 0); // no year at all
}

TEST(ITunesLibraryReader, malformedAndForeignFilesAreErrors)
{
    // "otherRoot" and "plistWithArray" below are well-formed XML and must fail by their shape
    // alone. "unclosedTag" relies on the line layout that LibraryXml writes; if that changed, the
    // replace would find nothing, the good text would parse and the case would fail.
    const QByteArray good = LibraryXml({TrackXml(1, QStringLiteral("file:///m/a.mp3"))}, {});
    struct Case
    {
        const char* name;
        QByteArray xml;
    } cases[] = {
        {"empty", ""},
        {"notXml", "ID3\x03\x00 binary"},
        {"otherRoot", "<?xml version=\"1.0\"?><html><body/></html>"},
        {"plistWithArray", "<plist><array/></plist>"},
        {"truncated", good.left(good.size() / 2)},
        {"unclosedTag", QByteArray(good).replace("</dict>\n\t<key>Playlists", "\t<key>Playlists")},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ParseLibrary(c.xml).ok()) << c.name;
}

TEST(ITunesLibraryReader, entitiesDoNotExpandWithoutBoundNorReachOutside)
{
    // A thousand-fold nesting of entities ten deep: far more text than any library holds.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY l0 \"lol\">\n";
    // Each level repeats the one before ten times: l0 has 3 characters, l1 has 30, and l10 would
    // have 30,000,000,000.
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    // The track has an ID, the kind and a local location, so if the text were accepted the track
    // would be in the result and its name could be checked.
    laughs += "]>\n<plist><dict><key>Tracks</key><dict><key>1</key><dict>"
              "<key>Track ID</key><integer>1</integer><key>Track Type</key><string>File</string>"
              "<key>Location</key><string>file:///m/a.mp3</string><key>Name</key><string>&l10;</string>"
              "</dict></dict></dict></plist>";
    auto bomb = ParseLibrary(laughs);
    // Refusing the text is a valid outcome too; only a reader that accepts it has to keep the name
    // short. The limit lies between the full l4 (30,000 characters) and l5 (300,000).
    if (bomb) {
        for (const TInfoTracks& t : bomb->Tracks) {
            EXPECT_LT(t.TrackName.size(), 100'000);
        }
    }

    QTemporaryDir dir;
    const QString secret = dir.path() + QStringLiteral("/secret.txt");
    // The file really exists with this content; with a missing file the check below would pass
    // even for a reader that follows the reference.
    ASSERT_TRUE(WriteLibrary(secret, "TOPSECRET"));
    const QByteArray external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://"
                                + secret.toUtf8()
                                + "\">]>\n<plist><dict><key>Tracks</key><dict><key>1</key><dict>"
                                  "<key>Track ID</key><integer>1</integer><key>Track Type</key>"
                                  "<string>File</string><key>Location</key><string>file:///m/a.mp3</string>"
                                  "<key>Name</key><string>&x;</string></dict></dict></dict></plist>";
    auto outside = ParseLibrary(external);
    // As above, a refusal passes; if the text is accepted, the file's content must not turn up in
    // a name.
    if (outside) {
        for (const TInfoTracks& t : outside->Tracks) {
            EXPECT_FALSE(t.TrackName.contains(QLatin1String("TOPSECRET")));
        }
    }
}

TEST(ITunesLibraryReader, deepNestingInValuesNobodyReadsIsSkippedWithoutRecursion)
{
    // With 200,000 open elements, a skip that called itself once per level would use up the stack
    // and crash. A skip that only counts the depth needs no more memory for it.
    QByteArray deep;
    for (int i = 0; i < 200'000; ++i)
        deep += "<array>";
    for (int i = 0; i < 200'000; ++i)
        deep += "</array>";
    // The deep value is put into a track and into a playlist, since the values of both have to be
    // skipped. The checks below then show that the track and the item beside it were still read.
    QByteArray xml = LibraryXml({TrackXml(1, QStringLiteral("file:///m/a.mp3"),
                                          {{QStringLiteral("Artwork"), QString::fromLatin1(deep)}})},
                                {PlaylistXml(QStringLiteral("P"), {}, {}, {1},
                                             {{QStringLiteral("Smart Info"), QString::fromLatin1(deep)}})});
    const TITunesLibraryContent c = parsed(xml);
    ASSERT_EQ(c.Tracks.size(), 1);
    EXPECT_EQ(c.Playlists.value(0).arrTrackId, (QVector<qint32>{1}));
}

TEST(ITunesLibraryReader, aMillionPlaylistItemsAreRead)
{
    QByteArray items;
    // An item takes at most 57 bytes, with up to six digits in its ID, so the reserved 60 each
    // avoid growing and copying the text again and again.
    items.reserve(60 * 1'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        items += "<dict><key>Track ID</key><integer>" + QByteArray::number(i) + "</integer></dict>";
    // The single item 0 is a placeholder that the next step replaces with the million. If
    // PlaylistXml wrote items in another form, nothing would be replaced and the size check would
    // fail with 1.
    QByteArray xml = LibraryXml({}, {PlaylistXml(QStringLiteral("Big"), {}, {}, {0})});
    xml.replace("<dict><key>Track ID</key><integer>0</integer></dict>", items);
    const TITunesLibraryContent c = parsed(xml);
    ASSERT_EQ(c.Playlists.size(), 1);
    const QVector<qint32>& ids = c.Playlists[0].arrTrackId;
    ASSERT_EQ(ids.size(), 1'000'000);
    // The first and last IDs show that the list is in file order and complete at both ends.
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 999'999);
}

TEST(ITunesLibraryReader, aCancelEndsTheReadAsAnError)
{
    QStringList tracks;
    for (int i = 1; i <= 50; ++i)
        tracks << TrackXml(i, QStringLiteral("file:///m/%1.mp3").arg(i));
    int asked = 0;
    // The callback returns false ten times and true from the eleventh call on. Were it asked fewer
    // than eleven times, the read would succeed and the next check would fail.
    auto read = ParseLibrary(LibraryXml(tracks, {}), [&] { return ++asked > 10; });
    EXPECT_FALSE(read.ok());
    // A reader that ignored the answer and kept asking for each track would reach 50 calls.
    EXPECT_LT(asked, 50) << "the read stopped soon after the request";
}

TEST(ITunesLibraryReader, aFileIsReadFromItsPathAndAFolderInItsPlaceIsAnError)
{
    QTemporaryDir dir;
    // The name has characters outside ASCII, so the path must survive the conversion to the file
    // system's encoding, both when written and when read.
    const QString path = dir.path() + QStringLiteral("/lib\xC3\xA9.xml");
    ASSERT_TRUE(WriteLibrary(path, LibraryXml({TrackXml(1, QStringLiteral("file:///m/a.mp3"))}, {})));
    auto read = kvn::itunes::ReadLibraryFile(path);
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    EXPECT_EQ(read->Tracks.size(), 1);
    // A folder exists at this path but has no content to parse, so the read must report an error
    // and not an empty library.
    EXPECT_FALSE(kvn::itunes::ReadLibraryFile(dir.path()).ok());
    auto missing = kvn::itunes::ReadLibraryFile(dir.path() + QStringLiteral("/none.xml"));
    ASSERT_FALSE(missing.ok());
    // The message names the file that could not be read, as this is what the user needs to find
    // the wrong path.
    EXPECT_TRUE(missing.error().message.contains(QLatin1String("none.xml")));
}

} // namespace
