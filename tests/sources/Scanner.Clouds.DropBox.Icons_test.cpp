/*
 * Feeds zip archives built in memory to TIconArchive::Read and checks the pictures it returns,
 * keyed by icon name. One test fixes which entries are kept, what key each gets and which archives
 * give nothing at all. The other damages a small sound archive at each byte and bit and checks
 * only the limits on count and size. Read is static and reports through its error argument, so the
 * cases share no state.
 */
#include "sources/Scanner.Clouds.DropBox.Icons.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using Scanner::Clouds::DropBox::TIconArchive;

namespace {

const QByteArray kGif = "GIF89a-page-icon";

TEST(DropboxIcons, archiveIsReadWithinBoundsAndNamesNeverBecomePaths)
{
    struct Case
    {
        const char* name;
        QByteArray archive;
        QStringList keys;
    };
    // The key is the entry's last path part without its extension, with both slash kinds as
    // separators: "../../etc/passwd.gif" gives "passwd" and "C:\x\win.png" gives "win". The text
    // file, the empty name and the name with a NUL give no key; the explicit length 8 keeps that
    // NUL and what follows it in the name.
    const QByteArray good = kvntest::MakeZip({{"icons/page_white48.gif", kGif},
                                              {"../../etc/passwd.gif", kGif},
                                              {"C:\\x\\win.png", "\x89PNG\r\n\x1a\nrest"},
                                              {"icons/notes.txt", "not a picture"},
                                              {QByteArray("nul\0.gif", 8), kGif},
                                              {"", kGif}});
    const Case cases[] = {
        {"good", good, {"page_white48", "passwd", "win"}},
        {"empty", QByteArray(), {}},
        {"truncated", good.left(good.size() / 2), {}},
        {"lyingSize", kvntest::MakeZip({{"a.gif", kGif}}, 100), {}},
        {"bombSize", kvntest::MakeZip({{"a.gif", kGif}}, qint64(1) << 30), {}},
        {"garbage", QByteArray(4096, '\x50'), {}},
    };
    for (const Case& c : cases) {
        QString error;
        const auto icons = TIconArchive::Read(c.archive, error);
        EXPECT_EQ(icons.keys(), c.keys) << c.name;
    }
    QString error;
    // One byte over the limit is enough for a refusal, and this refusal must come with an error
    // text.
    EXPECT_TRUE(TIconArchive::Read(QByteArray(TIconArchive::kMaxArchiveBytes + 1, 'x'), error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(DropboxIcons, everyCutAndBitFlipOfAnArchiveStaysWithinBounds)
{
    const QByteArray good =
        kvntest::MakeZip({{"icons/page_white48.gif", kGif}, {"icons/folder.png", "\x89PNG\r\n\x1a\nx"}});
    // A damaged archive may still yield icons, perhaps under changed names, so neither keys nor
    // errors are compared. What must hold is that no picture exceeds the entry limit and that two
    // entries never become more than two icons.
    auto check = [](const QByteArray& archive) {
        QString error;
        const auto icons = TIconArchive::Read(archive, error);
        for (const QByteArray& icon : icons)
            EXPECT_LE(icon.size(), TIconArchive::kMaxEntryBytes);
        EXPECT_LE(icons.size(), 2);
    };
    // Runs from the empty archive up to one byte short of the whole.
    for (qsizetype cut = 0; cut < good.size(); ++cut)
        check(good.left(cut));
    for (qsizetype at = 0; at < good.size(); ++at)
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray flipped = good;
            flipped[at] = char(flipped[at] ^ (1 << bit));
            check(flipped);
        }
}

} // namespace
