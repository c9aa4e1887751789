// The library editor's own XML reader: on texts with every form the XML of a library may take
// (references, CDATA, comments, blanks and line ends of all kinds, wide characters, keys we do not
// know) it cuts the same pieces and reads the same values as Qt's general XML reader did, and the
// file comes back byte for byte; edited, it is written as before. Malformed and hostile texts are
// refused with a reason, never read in part.
#include "music/kvnITunesLibraryReader.h"
#include "platform/stores/ITunesLibraryDocument.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "support/ITunesDocumentState.h"
#include "support/ITunesStreamDocumentReader.h"
#include "support/WriteFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {

using kvn::platform::ITunesLibraryDocument;
using kvn::platform::ITunesLibraryFile;

// A small generator of the same numbers on every run.
struct ItunesReaderDice
{
    quint32 state;
    int operator()(int n)
    {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % quint32(n));
    }
};

// A library in all the forms XML allows: each track, playlist and row picks its own. `eol` is the
// line end of the whole text.
QByteArray itunesReaderOddLibrary(quint32 seed, const char* eol)
{
    ItunesReaderDice dice{seed};
    const QByteArray nl(eol);
    auto pick = [&](std::initializer_list<const char*> forms) {
        return QByteArray(*(forms.begin() + dice(int(forms.size()))));
    };
    auto key = [&](const char* name) {
        return pick({"<key>%</key>", "<key >%</key >", "<key><!-- k -->%</key>", "<key>%<!---->",
                     "<key>%</key>"})
            .replace("%", name)
            .replace("<!---->", "<!----></key>");
    };
    auto indent = [&](int depth) {
        const QByteArray step = pick({"\t", "  ", "\t", ""});
        return nl + step.repeated(depth);
    };
    const QByteArray names[] = {
        "Plain name",
        "Rock &amp; Roll &lt;live&gt; &quot;one&quot; &apos;two&apos;",
        "Caf&#233; &#x1F3B5; &#x20AC;&#65;",
        "<![CDATA[Raw <b>bold</b> & more]]>",
        "Mo<!-- a comment -->rning",
        "\xc3\x84rger \xe2\x82\xac \xf0\x9f\x8e\xb5",
        "Two<![CDATA[ & ]]>&amp;<![CDATA[]]>Parts",
        "Line one\r\nline two\rthree&#13;&#10;four",
        "   blanks around   ",
    };
    QByteArray text;
    text += pick({"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                  "<?xml version='1.0' encoding='utf-8' standalone='no' ?>", "<?xml version=\"1.0\"?>", ""});
    text += nl;
    text += pick({"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
                  "<!DOCTYPE plist [ <!ELEMENT plist ANY> <!-- no entities --> <?pi x?>"
                  "<!ATTLIST plist version CDATA \"1.0\"> ]>",
                  "<!-- no document type -->"});
    text += nl + "<?editor mark=\"1\"?>" + nl + "<plist version=\"1.0\">" + nl + "<dict>";
    text += indent(1) + key("Major Version") + "<integer>1</integer>";
    text += indent(1) + key("Application Version") + "<string>12.9 &amp; more</string>";
    text += indent(1) + key("Features") + "<dict>" + key("Nested") +
            "<array><data>AAEC</data><real>1.5</real>"
            "<dict/><array/></array></dict>";
    text += indent(1) + key("Tracks") + indent(1) + "<dict>";
    const int trackCount = 24;
    for (int i = 1; i <= trackCount; ++i) {
        const QByteArray id = QByteArray::number(i * 3);
        if (dice(4) == 0)
            text += indent(2) + "<!-- track " + id + " -->";
        text += indent(2) + key(id) + pick({"", "<!-- c -->", " "}) + indent(2) + "<dict>";
        text += indent(3) + key("Track ID") +
                pick({"<integer>%</integer>", "<integer> % </integer>", "<integer>+%</integer>",
                      "<integer>%<!-- n --></integer>"})
                    .replace("%", id);
        text += indent(3) + key("Name") +
                pick({"<string>", "<string xml:space=\"preserve\">", "<string >"}) +
                names[dice(int(std::size(names)))] + "</string>";
        if (dice(5) == 0)
            text += indent(3) + key("Comments") + "<string/>";
        text += indent(3) + key("Track Type") +
                pick({"<string>File</string>", "<string>URL</string>", "<string></string>"});
        if (dice(6) != 0)
            text += indent(3) + key("Location") +
                    pick({"<string>file:///m/a%20%.mp3</string>",
                          "<string>file://localhost/m/&#233;t&#xE9;%.mp3</string>",
                          "<string><![CDATA[file:///m/x&y%.mp3]]></string>",
                          "<string>file:///m/\xf0\x9f\x8e\xb5%.mp3</string>",
                          "<string>file:///m/a&amp;b<!-- -->%.mp3</string>"})
                        .replace("%", id);
        text += indent(3) + key("Loved") + pick({"<true/>", "<false/>", "<true></true>", "<true />"});
        if (dice(3) == 0)
            text += indent(3) + key("Artwork") + "<array>" + indent(4) + "<dict>" + key("Kind") +
                    "<integer>1</integer></dict>" + indent(3) + "</array>";
        text += indent(2) + pick({"</dict>", "</dict >"});
    }
    text += indent(1) + "</dict>";
    text += indent(1) + key("Between") + "<string>kept</string><!-- between the lists -->";
    text += indent(1) + key("Playlists") + indent(1) + "<array>";
    auto rows = [&](int count) {
        QByteArray out;
        for (int r = 0; r < count; ++r) {
            const QByteArray id = QByteArray::number((1 + dice(trackCount)) * 3);
            out += indent(4) + pick({"<dict>", "<!-- row --><dict>"}) + indent(5) + key("Track ID") +
                   pick({"<integer>%</integer>", "<integer>%</integer>", "<integer> %</integer>"})
                       .replace("%", id) +
                   indent(4) + "</dict>";
        }
        return out;
    };
    const QByteArray listNames[] = {
        "Library", "Road &amp; Rail", "<![CDATA[Chill]]>", "\xc3\x84rger", "Empty", "Twice", "Bare"};
    for (int p = 0; p < int(std::size(listNames)); ++p) {
        text += indent(2) + "<dict>";
        text += indent(3) + key("Name") + "<string>" + listNames[p] + "</string>";
        if (p == 0)
            text += indent(3) + key("Master") + "<true/>";
        text += indent(3) + key("Playlist ID") + "<integer>" + QByteArray::number(9000 + p) + "</integer>";
        if (p % 2 == 0)
            text += indent(3) + key("Playlist Persistent ID") + "<string>7C0000000000000" +
                    QByteArray::number(p) + "</string>";
        if (listNames[p] == QByteArray("Empty")) {
            text += indent(3) + key("Playlist Items") + pick({"<array/>", "<array />", "<array></array>"});
        } else if (listNames[p] == QByteArray("Twice")) {
            text +=
                indent(3) + key("Playlist Items") + indent(3) + "<array>" + rows(3) + indent(3) + "</array>";
            text += indent(3) + key("Smart Info") + "<data>AAAA</data>";
            text +=
                indent(3) + key("Playlist Items") + indent(3) + "<array>" + rows(2) + indent(3) + "</array>";
        } else if (listNames[p] != QByteArray("Bare")) {
            text += indent(3) + key("Playlist Items") + indent(3) + "<array>" +
                    rows(p == 0 ? trackCount : 6) + indent(3) + "</array>";
            if (dice(2) == 0)
                text += indent(3) + key("Visible") + "<false/>";
        }
        text += indent(2) + "</dict>";
    }
    text += indent(2) + "<dict/>" + indent(1) + "</array>";
    text +=
        indent(1) + key("Music Folder") + "<string>file:///m/</string>" + nl + "</dict>" + nl + "</plist>";
    text += pick({"", "\n", "\n<!-- after the root -->\n", " \r\n<?tail?>"});
    return text;
}

TEST(ITunesEditorReader, oddLibraries_readAsTheGeneralReaderReadsThem_andComeBackByteForByte)
{
    struct Case
    {
        quint32 seed;
        const char* eol;
    };
    const Case cases[] = {{1, "\n"},   {2, "\r\n"}, {3, "\r"}, {4, "\n"},
                          {5, "\r\n"}, {6, "\n"},   {7, ""},   {8, "\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        const QByteArray bytes = itunesReaderOddLibrary(c.seed, c.eol);
        auto ours = ITunesLibraryDocument::parseUtf8(bytes);
        auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
        ASSERT_TRUE(general) << general.error().message.toStdString() << "\n" << bytes.toStdString();
        ASSERT_TRUE(ours) << ours.error().message.toStdString();
        ASSERT_EQ(ours->tracks().size(), 24u);
        ASSERT_EQ(ours->playlists().size(), 8u);
        EXPECT_EQ(kvntest::ITunesDocumentState(*ours), kvntest::ITunesDocumentState(*general));
        EXPECT_EQ(ours->serializeUtf8(), bytes);
        EXPECT_EQ(ours->serialize(), QString::fromUtf8(bytes));
    }
}

TEST(ITunesEditorReader, oddLibraries_referencesAndSectionsGiveTheirCharacters)
{
    // Values straight from the text, not through either reader.
    const QByteArray bytes = itunesReaderOddLibrary(1, "\r\n");
    auto doc = ITunesLibraryDocument::parseUtf8(bytes);
    ASSERT_TRUE(doc) << doc.error().message.toStdString();
    QStringList names;
    for (const auto& track : doc->tracks())
        names.append(track.name);
    const QStringList expected = {
        QStringLiteral("Rock & Roll <live> \"one\" 'two'"),
        QStringLiteral("Caf\u00e9 \U0001F3B5 \u20acA"),
        QStringLiteral("Raw <b>bold</b> & more"),
        QStringLiteral("Morning"),
        QStringLiteral("Two & &Parts"),
        QStringLiteral("Line one\nline two\nthree\r\nfour"),
    };
    for (const QString& name : expected)
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    QStringList lists;
    for (const auto& list : doc->playlists())
        lists.append(list.name);
    EXPECT_EQ(lists.mid(0, 4), (QStringList{QStringLiteral("Library"), QStringLiteral("Road & Rail"),
                                            QStringLiteral("Chill"), QStringLiteral("\u00c4rger")}));
    EXPECT_TRUE(doc->playlists()[0].master);
}

// The same edits on the documents of both readers.
void itunesReaderEdit(ITunesLibraryDocument& doc, ITunesLibraryDocument::RemovedTrack& removed)
{
    const auto& tracks = doc.tracks();
    const qint64 gone = tracks[2].id;
    doc.removeTrack(gone, &removed);
    doc.removeRows(gone, &removed);
    doc.setLocation(tracks[5].id, QStringLiteral("file:///m/new & \u00e9 \U0001F3B5.mp3"));
    doc.appendRow(QStringLiteral("Road & Rail"), tracks[7].id);
    doc.appendRow(QStringLiteral("Empty"), tracks[8].id);
    doc.appendRow(QStringLiteral("Bare"), tracks[9].id);
    kvn::platform::ITunesTrackFields fields;
    fields.name = QStringLiteral("Added <&> \u00e9");
    fields.trackNumber = 4;
    doc.addTrack(fields, QStringLiteral("file:///m/added.mp3"));
    doc.removeRows(tracks[10].id);
}

TEST(ITunesEditorReader, oddLibraries_editedAsBefore)
{
    for (quint32 seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const QByteArray bytes = itunesReaderOddLibrary(seed, seed == 12 ? "\r\n" : "\n");
        auto ours = ITunesLibraryDocument::parseUtf8(bytes);
        auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
        ASSERT_TRUE(ours && general);
        ITunesLibraryDocument::RemovedTrack oursRemoved, generalRemoved;
        itunesReaderEdit(*ours, oursRemoved);
        itunesReaderEdit(*general, generalRemoved);
        EXPECT_EQ(ours->serializeUtf8().toStdString(), general->serializeUtf8().toStdString());
        EXPECT_NE(ours->serializeUtf8(), bytes);
        // And the undo of the removal, at a new place.
        ours->restoreTrack(oursRemoved, QStringLiteral("file:///m/back.mp3"));
        general->restoreTrack(generalRemoved, QStringLiteral("file:///m/back.mp3"));
        EXPECT_EQ(ours->serializeUtf8().toStdString(), general->serializeUtf8().toStdString());
    }
}

// Adds a track and takes it out again: edits that change nothing.
void itunesReaderNoChange(ITunesLibraryFile& library)
{
    kvn::platform::ITunesTrackFields fields;
    fields.path = QStringLiteral("/m/passing.mp3");
    const qint64 id = library.addTrack(fields);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(library.track(id));
    library.removeTrack(id);
}

// An odd library written to a file of its own.
struct ItunesReaderFile
{
    ItunesReaderFile(quint32 seed, const char* eol)
        : bytes(itunesReaderOddLibrary(seed, eol)),
          path(kvntest::WriteFile(dir.path() + QStringLiteral("/library.xml"), bytes))
    {}
    QTemporaryDir dir; // first: the path is made in it
    QByteArray bytes;
    QString path;
};

TEST(ITunesEditorReader, savedFile_isTheInputUntilAnEdit_thenWhatTheGeneralReaderGave)
{
    const ItunesReaderFile written(21, "\r\n");
    const QByteArray& bytes = written.bytes;
    const QString& path = written.path;
    ITunesLibraryFile library(path);
    ASSERT_TRUE(library.load());
    const auto tracks = library.tracks();
    const auto withFile =
        std::find_if(tracks.begin(), tracks.end(), [](const auto& track) { return !track.path.isEmpty(); });
    ASSERT_NE(withFile, tracks.end());
    const qint64 id = withFile->id;
    // A track added and taken out again: the text is the one read, and nothing is written.
    itunesReaderNoChange(library);
    ASSERT_TRUE(library.save());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), bytes.toStdString());
    file.close();

    ITunesLibraryFile edited(path);
    ASSERT_TRUE(edited.load());
    edited.removeTrack(id);
    ASSERT_FALSE(edited.track(id));
    ASSERT_TRUE(edited.save());
    auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
    ASSERT_TRUE(general);
    general->removeTrack(id);
    general->removeRows(id);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), general->serializeUtf8().toStdString());
}

TEST(ITunesEditorReader, malformedTexts_areRefusedWithTheirReason)
{
    const QByteArray good = itunesReaderOddLibrary(1, "\n");
    auto in = [&](const char* from, const QByteArray& to) {
        QByteArray bytes = good;
        const qsizetype at = bytes.indexOf(from);
        EXPECT_GE(at, 0) << from;
        return bytes.replace(at, qsizetype(std::strlen(from)), to);
    };
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* reason; // a part of the message
    };
    const Case cases[] = {
        {"end tag of another element", in("</key>", "</kye>"), "does not close"},
        {"end tag missing", in("</dict>", ""), "does not close"},
        {"end tag without a start", good + "</plist>", "end tag without"},
        {"second root", good + "<plist/>", "second root"},
        {"text after the root", good + "trailing", "after the root"},
        {"text before the root", "junk" + good, "before the root"},
        {"undeclared entity", in("&amp; more", "&nbsp; more"), "not declared"},
        {"entity without its semicolon", in("&amp; more", "&amp more"), "bad reference"},
        {"NUL reference", in("&amp; more", "&#0; more"), "character reference"},
        {"surrogate reference", in("&amp; more", "&#xD800; more"), "character reference"},
        {"reference beyond Unicode", in("&amp; more", "&#x110000; more"), "character reference"},
        {"reference with capital X", in("&amp; more", "&#X41; more"), "character reference"},
        {"huge reference", in("&amp; more", "&#99999999999999999999; more"), "character reference"},
        {"entity declaration", "<!DOCTYPE plist [<!ENTITY a \"x\">]><plist><dict/></plist>",
         "declares entities"},
        {"parameter entity", "<!DOCTYPE plist [<!ENTITY % a \"x\">]><plist><dict/></plist>",
         "declares entities"},
        {"second document type", in("<plist version", "<!DOCTYPE a><!DOCTYPE b><plist version"),
         "document type"},
        {"document type inside", in("<dict>", "<dict><!DOCTYPE x>"), "document type"},
        {"a NUL byte", in("kept", QByteArray("ke\0pt", 5)), "does not allow"},
        {"a control character", in("kept", "ke\x01pt"), "does not allow"},
        {"U+FFFE", in("kept", "ke\xef\xbf\xbept"), "does not allow"},
        {"Latin-1", in("kept", "k\xe9pt"), "not UTF-8"},
        {"overlong", in("kept", "ke\xc0\xafpt"), "not UTF-8"},
        {"encoded surrogate", in("kept", "ke\xed\xa0\x80pt"), "not UTF-8"},
        {"cut sequence", good + "\xe2\x82", "not UTF-8"},
        {"\"]]>\" in text", in("kept", "ke]]>pt"), "]]>"},
        {"\"--\" in a comment", in("<!-- between the lists -->", "<!-- between -- the lists -->"),
         "comment"},
        {"unclosed comment", in("<!-- between the lists -->", "<!-- between the lists"), "comment"},
        {"unclosed CDATA", "<plist><dict><key>a</key><string><![CDATA[x]></string></dict></plist>", "CDATA"},
        {"declaration not at the start", " <?xml version=\"1.0\"?><plist><dict/></plist>", "declaration"},
        {"XML 1.1", "<?xml version=\"1.1\"?><plist><dict/></plist>", "declaration"},
        {"reserved instruction", "<plist><dict/><?XmL x?></plist>", "declaration"},
        {"attribute twice", in("<plist version=\"1.0\"", "<plist version=\"1.0\" version=\"1\""), "twice"},
        {"unquoted attribute", in("<plist version=\"1.0\"", "<plist version=1.0"), "unquoted"},
        {"\"<\" in an attribute", in("<plist version=\"1.0\"", "<plist version=\"<\""), "\"<\""},
        {"tag without a name", in("<dict>", "< dict>"), "without a name"},
        {"name starting with a digit", in("<dict>", "<1dict>"), "without a name"},
        {"text between keys", in("<dict>", "<dict>stray"), "text where an element belongs"},
        {"markup in a value", in("Road &amp; Rail", "Road <b/> Rail"), "markup inside a simple value"},
        {"empty", QByteArray(), "no root"},
        {"a second track list", in("<key>Playlists</key>", "<key>Tracks</key><dict/><key>Playlists</key>"),
         "second track list"},
        {"a second playlist list",
         in("<key>Playlists</key>", "<key>Playlists</key><array/><key>Playlists</key>"),
         "second playlist list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = ITunesLibraryDocument::parseUtf8(c.bytes);
        ASSERT_FALSE(doc);
        const std::string message = doc.error().message.toStdString();
        EXPECT_NE(message.find("not an iTunes library"), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST(ITunesEditorReader, errors_nameTheLineOfTheFault)
{
    QByteArray bytes = itunesReaderOddLibrary(1, "\n");
    const qsizetype at = bytes.indexOf("Application Version");
    bytes.insert(at, "&bad;");
    const qsizetype line = 1 + bytes.left(at).count('\n');
    auto doc = ITunesLibraryDocument::parseUtf8(bytes);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().message.contains(QStringLiteral("(line %1)").arg(line)))
        << doc.error().message.toStdString();
}

TEST(ITunesEditorReader, deepNesting_isReadWithoutRecursion_orRefusedWhenUnbalanced)
{
    // A million levels in a value the editor does not know: kept as it is, byte for byte.
    const QByteArray head = "<plist><dict><key>Deep</key>";
    const qsizetype depth = 1'000'000;
    const QByteArray deep = head + QByteArray("<array>").repeated(depth) +
                            QByteArray("</array>").repeated(depth) +
                            "<key>Tracks</key><dict/></dict></plist>";
    auto doc = ITunesLibraryDocument::parseUtf8(deep);
    ASSERT_TRUE(doc) << doc.error().message.toStdString();
    EXPECT_TRUE(doc->hasTrackList());
    EXPECT_EQ(doc->serializeUtf8(), deep);
    // One end tag short, or one too many.
    for (qsizetype ends : {depth - 1, depth + 1}) {
        const QByteArray unbalanced = head + QByteArray("<array>").repeated(depth) +
                                      QByteArray("</array>").repeated(ends) + "</dict></plist>";
        auto broken = ITunesLibraryDocument::parseUtf8(unbalanced);
        ASSERT_FALSE(broken) << ends;
        EXPECT_FALSE(broken.error().message.isEmpty());
    }
}

TEST(ITunesEditorReader, everyCutOfAnOddLibrary_isRefused)
{
    const QByteArray bytes = itunesReaderOddLibrary(3, "\r\n");
    const qsizetype end = bytes.lastIndexOf("</plist>") + 8;
    for (qsizetype n = 0; n < end; ++n)
        ASSERT_FALSE(ITunesLibraryDocument::parseUtf8(bytes.left(n))) << "cut at " << n;
    EXPECT_TRUE(ITunesLibraryDocument::parseUtf8(bytes.left(end)));
}

} // namespace

namespace {

struct ItunesSaveStamp
{
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const ItunesSaveStamp& other) const
    {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

ItunesSaveStamp itunesSaveStampOf(const QString& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return {st.st_ino, st.st_mtim};
}

QByteArray itunesSaveRead(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(ITunesLibrarySave, afterOurSave_editsThatCancelOut_writeNothing)
{
    const ItunesReaderFile written(31, "\n");
    const QByteArray& bytes = written.bytes;
    const QString& path = written.path;
    ITunesLibraryFile library(path);
    ASSERT_TRUE(library.load());
    const auto tracks = library.tracks();
    library.removeTrack(tracks[1].id);
    ASSERT_FALSE(library.track(tracks[1].id));
    ASSERT_TRUE(library.save());
    const QByteArray saved = itunesSaveRead(path);
    ASSERT_NE(saved, bytes);
    const ItunesSaveStamp stamp = itunesSaveStampOf(path);

    itunesReaderNoChange(library);
    ASSERT_TRUE(library.save());
    EXPECT_EQ(itunesSaveStampOf(path), stamp) << "the file was written again";
    EXPECT_EQ(itunesSaveRead(path), saved);

    // A real edit after that is written, on top of the first.
    library.removeTrack(tracks[2].id);
    ASSERT_TRUE(library.save());
    auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
    ASSERT_TRUE(general);
    for (qint64 id : {tracks[1].id, tracks[2].id}) {
        general->removeTrack(id);
        general->removeRows(id);
    }
    EXPECT_EQ(itunesSaveRead(path).toStdString(), general->serializeUtf8().toStdString());
}

TEST(ITunesLibrarySave, anotherWriterAfterOurSave_keepsItsText_whenOurEditsCancelOut)
{
    const ItunesReaderFile written(32, "\n");
    const QString& path = written.path;
    ITunesLibraryFile library(path);
    ASSERT_TRUE(library.load());
    const qint64 id = library.tracks()[3].id;
    library.removeTrack(id);
    ASSERT_TRUE(library.save());

    // The player writes its own text in the file's place (a new file renamed over it).
    const QByteArray theirs =
        itunesSaveRead(path).replace("<string>kept</string>", "<string>theirs</string>");
    const QString temporary = kvntest::WriteFile(written.dir.path() + QStringLiteral("/player.tmp"), theirs);
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);

    itunesReaderNoChange(library);
    ASSERT_TRUE(library.save());
    EXPECT_EQ(itunesSaveRead(path), theirs);
}

// U+FEFF inside a value is a character of the text (only at the file's start is it a byte-order
// mark): both readers keep it where the general XML reader does, and a key that starts with it is
// another key.
TEST(ITunesLibraryReaderText, aByteOrderMarkAtAValuesStartIsKept)
{
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray bytes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Tracks</key>\n\t<dict>\n\t\t<key>7</key>\n\t\t<dict>\n"
        "\t\t\t<key>Track ID</key><integer>7</integer>\n"
        "\t\t\t<key>Name</key><string>" + bom + "Song</string>\n"
        "\t\t\t<key>" + bom + "Artist</key><string>Not the artist</string>\n"
        "\t\t\t<key>Location</key><string>" + bom + "file:///m/a.mp3</string>\n"
        "\t\t</dict>\n\t\t<key>8</key>\n\t\t<dict>\n"
        "\t\t\t<key>Track ID</key><integer>8</integer>\n"
        "\t\t\t<key>Track Type</key><string>File</string>\n"
        "\t\t\t<key>Name</key><string>" + bom + "Song</string>\n"
        "\t\t\t<key>" + bom + "Artist</key><string>Not the artist</string>\n"
        "\t\t\t<key>Location</key><string>file:///m/b.mp3</string>\n"
        "\t\t</dict>\n\t</dict>\n"
        "\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n"
        "\t\t\t<key>Name</key><string>" + bom + "List</string>\n"
        "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n"
        "\t\t\t\t<dict><key>Track ID</key><integer>7</integer></dict>\n"
        "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
    const QString feff(QChar(0xFEFF));

    auto ours = ITunesLibraryDocument::parseUtf8(bytes);
    auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
    ASSERT_TRUE(ours) << ours.error().message.toStdString();
    ASSERT_TRUE(general) << general.error().message.toStdString();
    ASSERT_EQ(ours->tracks().size(), 2u);
    EXPECT_EQ(ours->tracks()[0].name, feff + QStringLiteral("Song"));
    EXPECT_EQ(ours->tracks()[0].location, feff + QStringLiteral("file:///m/a.mp3"));
    ASSERT_EQ(ours->playlists().size(), 1u);
    EXPECT_EQ(ours->playlists()[0].name, feff + QStringLiteral("List"));
    EXPECT_EQ(kvntest::ITunesDocumentState(*ours), kvntest::ITunesDocumentState(*general));

    auto content = kvn::itunes::ParseLibrary(bytes);
    ASSERT_TRUE(content) << content.error().message.toStdString();
    ASSERT_EQ(content->Tracks.size(), 1u);
    EXPECT_EQ(content->Tracks[0].TrackName, feff + QStringLiteral("Song"));
    EXPECT_EQ(content->Tracks[0].FullPath, QStringLiteral("/m/b.mp3"));
    EXPECT_TRUE(content->Tracks[0].Artist.isEmpty()) << "a key that starts with U+FEFF read as Artist";
}

// Found by the fuzz target: the editor's reader dropped U+FEFF at the start of a number and read
// the track's id as 7, where the text (as the general XML reader keeps it) is no number.
TEST(ITunesLibraryReaderText, aByteOrderMarkAtANumbersStartMakesItNoNumber)
{
    const QByteArray bytes = "<plist><dict><key>Tracks</key><dict><key></key><dict><key>Track ID</key>"
                             "<integer>\xEF\xBB\xBF" "7</integer></dict></dict></dict></plist>";
    auto ours = ITunesLibraryDocument::parseUtf8(bytes);
    auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
    ASSERT_TRUE(ours) << ours.error().message.toStdString();
    ASSERT_TRUE(general) << general.error().message.toStdString();
    ASSERT_EQ(ours->tracks().size(), 1u);
    EXPECT_EQ(ours->tracks()[0].id, 0);
    EXPECT_EQ(kvntest::ITunesDocumentState(*ours), kvntest::ITunesDocumentState(*general));
    EXPECT_EQ(ours->serializeUtf8(), bytes);
}

// Found by the fuzz target: <a:array/> is no array, for the editor as for the general reader.
TEST(ITunesLibraryReaderText, anElementWithAPrefixIsNotTheElementOfItsLocalName)
{
    const QByteArray bytes = "<plist><dict><key>Playlists</key><array><dict><key>Playlist Items</key>"
                             "<a:array/></dict></array></dict></plist>";
    auto ours = ITunesLibraryDocument::parseUtf8(bytes);
    auto general = kvntest::ParseDocumentUtf8WithStreamReader(bytes);
    ASSERT_TRUE(ours) << ours.error().message.toStdString();
    ASSERT_TRUE(general) << general.error().message.toStdString();
    ASSERT_EQ(ours->playlists().size(), 1u);
    EXPECT_TRUE(ours->playlists()[0].emptyItems.isEmpty());
    EXPECT_EQ(kvntest::ITunesDocumentState(*ours), kvntest::ITunesDocumentState(*general));
    EXPECT_EQ(ours->serializeUtf8(), bytes);
}

} // namespace
