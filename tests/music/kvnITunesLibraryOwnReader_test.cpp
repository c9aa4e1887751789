// The scan's library read on the program's own property-list reader, checked value for value against
// what Qt's general XML stream reader gives for the same text, on a generated library full of the
// odd forms a property list may take; and malformed texts, which must be refused.
#include "music/kvnITunesLibraryReader.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "support/ITunesLibraryXml.h"
#include "support/ITunesStreamLibraryReader.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using kvn::itunes::ParseLibrary;
using kvntest::ParseLibraryWithStreamReader;

namespace {

// One generated track: the i-th of the library, each taking a different mix of the odd forms.
QByteArray ownReaderTrackXml(int i)
{
    // The text depends on i alone, so a failing track can be made again from its number. The forms
    // are picked by remainders of i with different divisors and so meet in changing mixes: i = 42
    // gives the name with references (42 % 7 = 0), the genre twice (42 % 6 = 0) and blanks around
    // the Track ID (42 % 3 = 0).
    const QByteArray n = QByteArray::number(i);
    const char* const blanks[] = {"\n\t\t\t", "\r\n  ", " ", "", "\t \r\n\t"};
    // For i % 5 = 3 the filler is empty, so the tags stand directly side by side.
    const QByteArray b = blanks[i % 5];
    QByteArray t;
    t += "<key>" + n + "</key>" + b + "<dict>" + b;
    // The track's ID: plain, with blanks around the number, or a comment inside.
    if (i % 13 != 7) {
        // Tracks 7, 20, 33 and so on have no Track ID entry, although their key in the Tracks
        // dictionary still is the number.
        t += "<key>Track ID</key>";
        t += i % 3 == 0   ? "<integer> " + n + "\n</integer>"
             : i % 3 == 1 ? "<integer>" + n + "</integer>"
                          : "<integer><!-- id -->" + n + "</integer>";
        t += b;
    }
    // Names with references, CDATA, comments, characters beyond the basic plane, or none at all.
    switch (i % 7) {
    case 0:
        // The first test looks for track 42 by the decoded form of this text, and a malformed case
        // replaces "Rock &amp;", so a change of wording here has to be made there too.
        t += "<key>Name</key><string>Rock &amp; Roll &lt;" + n + "&gt; &quot;live&quot; &apos;99</string>";
        break;
    case 1:
        // Inside CDATA the markup signs are plain text. Of the three closing brackets the first
        // still belongs to the text and the other two, with the >, end the section, so track 8 is
        // named "<raw> & 8 ]".
        t += "<key>Name</key><string><![CDATA[<raw> & " + n + " ]]]></string>";
        break;
    case 2:
        // Three ways to write a character outside ASCII: a decimal reference, a hexadecimal one
        // above U+FFFF, which takes two UTF-16 units in a QString, and raw UTF-8 bytes.
        t += "<key>Name</key><string>caf&#233; &#x1F3B5; \xE6\x97\xA5\xE6\x9C\xAC " + n + "</string>";
        break;
    case 3:
        t += "<key>Name</key><string>Part<!-- cut -->" + n + "</string>";
        break;
    case 4:
        // Here the name is present but empty, while the default case leaves out the key itself; to
        // a reader these are two different inputs.
        t += "<key>Name</key><string/>";
        break;
    case 5:
        t += "<key>Name</key><string>line one\r\nline two\rthree " + n + "</string>";
        break;
    default:
        break; // no name
    }
    t += b;
    // XML allows blanks before the > of a start or end tag, so "<key >" is still a key element.
    // Tracks with i % 4 = 3 have no artist.
    if (i % 4 != 3)
        t += "<key >Artist</key >" + b + "<string>\xC3\x89milie \xE2\x80\x94 " + n + "</string>" + b;
    // The blank is written as a character reference. The malformed-text test turns this same
    // literal into a reference to NUL, so it must stay as it is.
    if (i % 5 != 4)
        t += "<key>Album</key><string>Album&#x20;" + QByteArray::number(i / 10) + "</string>" + b;
    // Track 6 is the first with a genre. Three malformed cases replace "Jazz", so their library
    // needs at least six tracks.
    if (i % 6 == 0)
        t += "<key>Genre</key><string>Jazz</string><key>Genre</key><string>ignored second</string>";
    // Numbers: plain, negative, too large for 32 bits, not numbers, decimals.
    const char* const years[] = {"1999", " 2001 ", "nineteen", "-5", "99999999999", ""};
    if (i % 6 != 5)
        t += QByteArray("<key>Year</key><integer>") + years[i % 6] + "</integer>";
    // For i % 9 = 0 an x precedes the digits: track 9 has the track number "x9", which does not
    // parse.
    t += "<key>Track Number</key><integer>" + QByteArray(i % 9 == 0 ? "x" : "") + n + "</integer>";
    // For i % 8 = 0 the size is negative, such as -9876536 for track 8.
    t += "<key>Size</key><integer>" + QByteArray(i % 8 == 0 ? "-" : "") + QByteArray::number(i * 1234567LL) +
         "</integer>";
    // The three fields below take the same texts at different shifts, so one track tries three of
    // them: for i = 3 the total time is "abc", the bit rate "-3.5" and the sample rate "1e12".
    const char* const reals[] = {"215000", "215000.9", "1e12", "abc", "-3.5", " 44100 "};
    t += QByteArray("<key>Total Time</key><integer>") + reals[i % 6] + "</integer>";
    t += QByteArray("<key>Bit Rate</key><integer>") + reals[(i + 1) % 6] + "</integer>";
    t += QByteArray("<key>Sample Rate</key><integer>") + reals[(i + 5) % 6] + "</integer>";
    // Besides plain UTC these hold an offset, a word, blanks around the date, a day that February
    // lacks, 24:00:00 on a real leap day, the year 0, a 13th month and a 60th second. Each tests
    // where one reader might accept what the other calls invalid.
    const char* const dates[] = {
        "2015-03-02T10:20:30Z",    "2015-03-02T10:20:30+02:00", "yesterday",
        " 2020-12-31T23:59:59Z\n", "2015-02-30T10:20:30Z",      "2016-02-29T24:00:00Z",
        "0000-01-01T00:00:00Z",    "2016-13-01T00:00:00Z",      "2016-01-01T00:00:60Z"};
    t += QByteArray("<key>Date Modified</key><date>") + dates[i % 9] + "</date>";
    // Date Added runs one place ahead of Date Modified, so the two dates of a track differ in
    // form: track 3 is modified at the padded 2020 date and added on the 30th of February.
    if (i % 3 != 2)
        t += QByteArray("<key>Date Added</key><date>") + dates[(i + 1) % 9] + "</date>";
    // Values nobody reads, some nested, and a processing instruction between entries.
    t += "<key>Artwork Count</key><integer>1</integer><key>Loved</key><true/>";
    // The skipped value has a key and empty elements of its own. The skip must end at the matching
    // closing tag, or the entries after it would be read at the wrong depth.
    if (i % 10 == 0)
        t += "<key>Sort Info</key><dict><key>a</key><array><string>x</string><dict/></array></dict>";
    if (i % 11 == 0)
        t += "<?note keep?>";
    // The kind and the location last, in the varied forms a location takes.
    const char* const types[] = {"File", "File", "File", "URL", "File", "Remote", "File"};
    // The same i % 7 also picks the name, so kinds and names are tied together. The three name
    // forms that the first test looks up (remainders 0, 1 and 2) fall on "File"; reordering this
    // table could drop those tracks from the result.
    t += QByteArray("<key>Track Type</key><string>") + types[i % 7] + "</string>" + b;
    switch (i % 6) {
    case 0:
        t += "<key>Location</key><string>file://localhost/home/u/Music/a%20b/" + n + ".mp3</string>";
        break;
    case 1:
        // Raw UTF-8, percent-escaped UTF-8 and a bare blank stand in one location, so decoding the
        // escapes must leave the other characters as they are.
        t += "<key>Location</key><string>file:///m/\xE6\x97\xA5\xE6\x9C\xAC/%C3%A9t%C3%A9 " + n +
             ".m4a</string>";
        break;
    case 2:
        // %E9 alone is not valid UTF-8; the path has to keep it as that byte, or the file could
        // not be found under its name.
        t += "<key>Location</key><string>file://localhost/m/latin%E9-" + n + ".mp3</string>";
        break;
    case 3:
        // Two decodings in order: the XML reference gives "amp&sand" first, and only then is the
        // location treated as a URL.
        t += "<key>Location</key><string>file:///m/amp&amp;sand/" + n + ".flac</string>";
        break;
    case 4:
        // A web address gives no local path, so such a track is dropped even when its kind is
        // "File".
        t += "<key>Location</key><string>http://example.com/" + n + ".mp3</string>";
        break;
    default:
        // A dictionary stands where a string is expected, so the location has a value of the wrong
        // type.
        t += "<key>Location</key><dict/>";
        break;
    }
    t += b + "</dict>\n";
    return t;
}

QByteArray ownReaderLibraryXml(int tracks)
{
    // The byte order mark and a comment before the root are both allowed. Malformed cases replace
    // literals from this header, among them the end of the DOCTYPE, the plist version attribute
    // and the line break and tab before the Tracks key, so its exact layout matters to them.
    QByteArray xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<!-- written by hand -->\n<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>Major Version</key><integer>1</integer>\n"
                     "\t<key>Music Folder</key><string>file:///m/</string>\n"
                     "\t<key>Tracks</key>\n\t<dict>\n";
    for (int i = 1; i <= tracks; ++i)
        xml += ownReaderTrackXml(i);
    xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n"
           // The master list, by its special name and with an upper-case flag.
           "\t\t<dict><key>Name</key><string>####!####</string><key>Master</key><TRUE/>"
           "<key>Playlist ID</key><integer>100</integer>"
           "<key>Playlist Persistent ID</key><string>AAAA0001</string>"
           "<key>Playlist Items</key><array>";
    // The master list names the numbers of dropped tracks too; item IDs are kept as written and
    // not checked against the track list.
    for (int i = 1; i <= tracks; ++i)
        xml += "<dict><key>Track ID</key><integer>" + QByteArray::number(i) + "</integer></dict>";
    // The order of the lists is fixed by the first test, which expects six of them, the empty
    // dictionary included, and finds the child with the odd items at index 2.
    xml += "</array></dict>\n"
           // A folder with an entity in its name and a comment between its keys.
           "\t\t<dict>\r\n<key>Name</key><string>Mixes &amp; Sets</string><!-- folder -->"
           "<key>Folder</key><true/><key>Playlist ID</key><integer> 101 </integer>"
           "<key>Playlist Persistent ID</key><string>BBBB0002</string></dict>\n"
           // A child of the folder: kinds (the first one counts), items in odd forms, the items key
           // twice.
           "\t\t<dict><key>Name</key><string><![CDATA[Caf\xC3\xA9 <b>]]> &#x1F3B5;</string>"
           "<key>Parent Persistent ID</key><string>BBBB0002</string>"
           "<key>Playlist Persistent ID</key><string>CCCC0003</string>"
           "<key>Podcasts</key><true/><key>Music</key><true/><key>Master</key><false/>"
           "<key>Playlist ID</key><integer>abc</integer>"
           "<key>Playlist Items</key><array>"
           "<dict><key>Track ID</key><integer>3</integer></dict>"
           "<dict><key>Track ID</key><string>4</string></dict>"
           "<dict><key>Track ID</key><integer>x5</integer></dict>"
           "<dict><key>Track ID</key><integer> 6 </integer><key>Extra</key></dict>"
           "<dict/><string>not an item</string>"
           "<dict><key>Track ID</key><integer>&#55;</integer></dict>"
           "</array>"
           "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>2</integer></dict></array>"
           "</dict>\n"
           // A list with nothing but a kind; one with a name twice; one with no keys at all.
           "\t\t<dict><key>TV Shows</key><true/><key>Name</key><string></string></dict>\n"
           "\t\t<dict><key>Name</key><string>first</string><key>Name</key><string>second</string>"
           "<key>Books</key><false/><key>Playlist Items</key><array/></dict>\n"
           "\t\t<dict/>\n"
           "\t</array>\n</dict>\n</plist>\n<!-- trailing -->\n";
    return xml;
}

void expectOwnReaderSameTrack(const TInfoTracks& own, const TInfoTracks& ref, int at)
{
    // The same lines check each track, so a failure message needs the position and the ID to tell
    // which one differs.
    SCOPED_TRACE(::testing::Message() << "track #" << at << " (ID " << ref.TrackID << ")");
    EXPECT_EQ(own.TrackID, ref.TrackID);
    EXPECT_EQ(own.FileName, ref.FileName);
    EXPECT_EQ(own.PathToFile, ref.PathToFile);
    EXPECT_EQ(own.FullPath, ref.FullPath);
    EXPECT_EQ(own.TrackName, ref.TrackName);
    EXPECT_EQ(own.Artist, ref.Artist);
    EXPECT_EQ(own.Album, ref.Album);
    EXPECT_EQ(own.TrackNumber, ref.TrackNumber);
    EXPECT_EQ(own.Year, ref.Year);
    EXPECT_EQ(own.Genre, ref.Genre);
    EXPECT_EQ(own.TotalTime, ref.TotalTime);
    EXPECT_EQ(own.BitRate, ref.BitRate);
    EXPECT_EQ(own.SampleRate, ref.SampleRate);
    EXPECT_EQ(own.Size, ref.Size);
    EXPECT_EQ(own.DateModified, ref.DateModified);
    // Validity is compared on its own, so that a date only one reader accepts shows up plainly as
    // such.
    EXPECT_EQ(own.DateModified.isValid(), ref.DateModified.isValid());
    EXPECT_EQ(own.DateAdded, ref.DateAdded);
    EXPECT_EQ(own.DateAdded.isValid(), ref.DateAdded.isValid());
}

void expectOwnReaderSamePlaylist(const TInfoPlaylists& own, const TInfoPlaylists& ref, int at)
{
    SCOPED_TRACE(::testing::Message() << "playlist #" << at << " (" << ref.Name.toStdString() << ")");
    EXPECT_EQ(own.Name, ref.Name);
    EXPECT_EQ(own.Path, ref.Path);
    EXPECT_EQ(own.iTunesTypeList, ref.iTunesTypeList);
    EXPECT_EQ(own.isMaster, ref.isMaster);
    EXPECT_EQ(own.isFolder, ref.isFolder);
    EXPECT_EQ(own.PersistentId, ref.PersistentId);
    EXPECT_EQ(own.ParentPersistentId, ref.ParentPersistentId);
    EXPECT_EQ(own.PlaylistsID, ref.PlaylistsID);
    // The vectors must match in order and in repeated entries too, not just as sets of IDs.
    EXPECT_EQ(own.arrTrackId, ref.arrTrackId);
}

// Parses the text with both readers and compares the results by position. A failed ASSERT leaves
// only this function; the calling test goes on.
void expectOwnReaderSameContent(const QByteArray& xml)
{
    auto ref = ParseLibraryWithStreamReader(xml);
    ASSERT_TRUE(ref.ok()) << ref.error().message.toStdString();
    auto own = ParseLibrary(xml);
    ASSERT_TRUE(own.ok()) << own.error().message.toStdString();
    // The sizes must match before the loop, because own is indexed with positions taken from ref.
    ASSERT_EQ(own->Tracks.size(), ref->Tracks.size());
    for (qsizetype i = 0; i < ref->Tracks.size(); ++i)
        expectOwnReaderSameTrack(own->Tracks[i], ref->Tracks[i], int(i));
    ASSERT_EQ(own->Playlists.size(), ref->Playlists.size());
    for (qsizetype i = 0; i < ref->Playlists.size(); ++i)
        expectOwnReaderSamePlaylist(own->Playlists[i], ref->Playlists[i], int(i));
}

TEST(ITunesScanOwnReader, oddLibrary_givesWhatTheStreamReaderGives)
{
    // With 200 tracks even the largest divisor, 13, goes round fifteen times.
    const QByteArray xml = ownReaderLibraryXml(200);
    expectOwnReaderSameContent(xml);

    // The fixture must really hold what it is meant to exercise: file tracks with names decoded from
    // references, CDATA and character references, dropped streams, and the master list renamed.
    const auto own = ParseLibrary(xml);
    ASSERT_TRUE(own.ok());
    // A track needs the kind "File" (5 of 7) and a file URL (4 of 6) to be kept, so at most 20 of
    // each 42 remain. The bounds are loose on purpose of leaving room for new forms, yet they
    // catch a result that is nearly empty or unfiltered.
    EXPECT_GT(own->Tracks.size(), 50);
    EXPECT_LT(own->Tracks.size(), 200);
    QStringList names;
    for (const TInfoTracks& t : own->Tracks)
        names << t.TrackName;
    // Tracks 42, 9 and 8 are looked up because both their kind and their location let them
    // through: 42 % 7 = 0 is a "File" and 42 % 6 = 0 a file URL.
    EXPECT_TRUE(names.contains(QStringLiteral("Rock & Roll <42> \"live\" '99")));
    EXPECT_TRUE(
        names.contains(QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE6\x97\xA5\xE6\x9C\xAC 9")));
    EXPECT_TRUE(names.contains(QStringLiteral("<raw> & 8 ]")));
    ASSERT_EQ(own->Playlists.size(), 6);
    EXPECT_EQ(own->Playlists[0].Name, QStringLiteral("Library"));
    EXPECT_TRUE(own->Playlists[0].isMaster);
    // Eight entries give seven IDs: 3 first, then four times -1 from the five odd entries, 7 from
    // the reference &#55;, and 2 from the second items key, which adds to the list instead of
    // replacing it.
    EXPECT_EQ(own->Playlists[2].arrTrackId, (QVector<qint32>{3, -1, -1, -1, -1, 7, 2}));
}

TEST(ITunesScanOwnReader, everyPlaceOfEachOddForm_givesWhatTheStreamReaderGives)
{
    // Libraries of one to twelve tracks put every form of the generator at the start, the middle
    // and the end of the track list and next to the playlists.
    for (int tracks = 1; tracks <= 12; ++tracks) {
        SCOPED_TRACE(tracks);
        expectOwnReaderSameContent(ownReaderLibraryXml(tracks));
    }
}

TEST(ITunesScanOwnReader, malformedTexts_areRefusedWithAReason)
{
    // Eight tracks are enough for the literals replaced below: "Jazz" first appears in track 6 and
    // "Rock &amp;" in track 7.
    const QByteArray good = ownReaderLibraryXml(8);
    // The unchanged text has to parse, or the refusals below would prove nothing about the
    // changes.
    ASSERT_TRUE(ParseLibrary(good).ok());
    const qsizetype tracksAt = good.indexOf("<key>Tracks</key>");
    // Each case copies the good text first, since replace works in place. Most break XML's own
    // rules, but "declaresEntities" is well-formed and refused all the same, and
    // "cutAfterTheRootDict" lacks only the closing plist tag, after the whole content has been
    // read.
    struct Case
    {
        const char* name;
        QByteArray xml;
    } cases[] = {
        {"endTagMismatch", QByteArray(good).replace("</string>\n\t<key>Tracks", "</strin>\n\t<key>Tracks")},
        {"undeclaredEntity", QByteArray(good).replace("Rock &amp;", "Rock &nbsp;")},
        {"referenceWithoutSemicolon", QByteArray(good).replace("&amp; Sets", "&amp Sets")},
        {"characterReferenceToNul", QByteArray(good).replace("&#x20;", "&#0;")},
        {"declaresEntities",
         QByteArray(good).replace("PropertyList-1.0.dtd\">", "PropertyList-1.0.dtd\" [<!ENTITY e \"x\">]>")},
        {"notUtf8", QByteArray(good).replace("Jazz", "J\xE9zz")},
        {"controlCharacter", QByteArray(good).replace("Jazz", "J\x01zz")},
        {"cdataEndInText", QByteArray(good).replace("Jazz", "J]]>zz")},
        {"unclosedComment", QByteArray(good).replace("<!-- trailing -->", "<!-- trailing")},
        {"secondRoot", good + "<plist/>"},
        {"textAfterRoot", good + "junk"},
        {"lessThanInAttribute", QByteArray(good).replace("version=\"1.0\">", "version=\"1<0\">")},
        {"unquotedAttribute", QByteArray(good).replace("version=\"1.0\">", "version=1.0>")},
        {"cutInsideTracks", good.left(tracksAt + 200)},
        {"cutAfterTheRootDict", good.left(good.lastIndexOf("</plist>"))},
    };
    for (const Case& c : cases) {
        // A replace that finds nothing leaves the text as it was, so this catches a case whose
        // literal no longer occurs in the generator.
        ASSERT_TRUE(c.xml != good) << c.name; // the case really changes the text
        const auto result = ParseLibrary(c.xml);
        EXPECT_FALSE(result.ok()) << c.name;
        if (!result) {
            EXPECT_FALSE(result.error().message.isEmpty()) << c.name;
        }
    }
}

TEST(ITunesScanOwnReader, errors_nameTheLineOfTheFault)
{
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<plist>\n<dict>\n<key>Tracks</key>\n<dict>\n"
                           "<key>1</key><dict><key>Name</key><string>a &bogus; b</string></dict>\n"
                           "</dict>\n</dict>\n</plist>\n";
    const auto result = ParseLibrary(xml);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.startsWith(QLatin1String("line 6:")))
        << result.error().message.toStdString();
}

TEST(ITunesScanOwnReader, libraryFile_readWholeUpToTheEditorsCap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/iTunes Library.xml");
    const QByteArray xml = ownReaderLibraryXml(20);
    ASSERT_TRUE(kvntest::WriteLibrary(path, xml));
    auto fromFile = kvn::itunes::ReadLibraryFile(path);
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().message.toStdString();
    auto fromText = ParseLibrary(xml);
    ASSERT_TRUE(fromText.ok());
    // The tracks read through the file must equal those parsed from the same bytes in memory; the
    // size check keeps the indexing below in range.
    ASSERT_EQ(fromFile->Tracks.size(), fromText->Tracks.size());
    for (qsizetype i = 0; i < fromText->Tracks.size(); ++i)
        expectOwnReaderSameTrack(fromFile->Tracks[i], fromText->Tracks[i], int(i));

    // A file above the cap (sparse: no disk is used) is refused before anything is read.
    QFile big(path);
    // The file that was just read with success grows to one byte over the cap, the smallest size
    // that must be refused.
    ASSERT_TRUE(big.resize(kvn::platform::ITunesLibraryFile::kMaxBytes + 1));
    const auto refused = kvn::itunes::ReadLibraryFile(path);
    ASSERT_FALSE(refused.ok());
    // The message has to name the file, so that the user can tell which library was refused.
    EXPECT_TRUE(refused.error().message.contains(path)) << refused.error().message.toStdString();
}

} // namespace
