// The Maildir++ store's names: folder names as IMAP servers write them, message file names.
#include "platform/stores/MaildirStore.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using kvn::mail::TMaildirStore;

TEST(MaildirStore, folderNamesDecodeOrStayRaw)
{
    // Between & and - stands base64 of UTF-16BE: APw gives the bits 00000000 11111100 and two
    // spare ones, so U+00FC, while &- is a plain ampersand. The last four names don't decode
    // cleanly and must come back unchanged: AP carries only 12 bits, and 2D0 gives D83D, a high
    // surrogate without its partner.
    const struct
    {
        const char* raw;
        QString shown;
    } cases[] = {
        {"Entw&APw-rfe", QString::fromUtf8("Entw\xc3\xbcrfe")},
        {"Tom &- Jerry", QStringLiteral("Tom & Jerry")},
        {"&ZeVnLIqe-", QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")},
        {"Plain", QStringLiteral("Plain")},
        {"Open&APw", QStringLiteral("Open&APw")},   // never closed
        {"Bad&!!!-", QStringLiteral("Bad&!!!-")},   // not base64
        {"Odd&AP-", QStringLiteral("Odd&AP-")},     // half a character
        {"Lone&2D0-", QStringLiteral("Lone&2D0-")}, // a lone surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMaildirStore::DecodeFolderName(QString::fromLatin1(c.raw)), c.shown) << c.raw;
}

TEST(MaildirStore, messageFileNames)
{
    // Mail programs rename a message file when its flags change, so only the part before the colon
    // identifies the message.
    EXPECT_EQ(TMaildirStore::UniqueName(QStringLiteral("1700000000.M1P2.host:2,RS")),
              QStringLiteral("1700000000.M1P2.host"));
    EXPECT_EQ(TMaildirStore::UniqueName(QStringLiteral("1700000000.M1P2.host")),
              QStringLiteral("1700000000.M1P2.host"));
    EXPECT_TRUE(TMaildirStore::UniqueName(QStringLiteral(":2,S")).isEmpty());
    EXPECT_TRUE(TMaildirStore::UniqueName(QStringLiteral(".hidden")).isEmpty());
    EXPECT_EQ(TMaildirStore::DeliveryTime(QStringLiteral("1700000000.M1.host")),
              QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_FALSE(TMaildirStore::DeliveryTime(QStringLiteral("host.1700000000")).isValid());
    // As seconds the number fits 64 bits, but about 10^17 seconds are 10^20 milliseconds, past the
    // 9.2 * 10^18 that a qint64 can hold.
    EXPECT_FALSE(TMaildirStore::DeliveryTime(QStringLiteral("99999999999999999.x")).isValid());
}

TEST(MaildirStore, foldersSkipTrashLinksAndBrokenNames)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/Maildir");
    const auto make = [&](const QString& folder, std::initializer_list<const char*> subs) {
        for (const char* sub : subs)
            ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(sub)));
    };
    for (const char* name : {"", "/.Work", "/.Work.2019", "/.Trash", "/.Trash.Old", "/.a..b"})
        make(root + QLatin1String(name), {"cur", "new", "tmp"});
    // The folder lacks cur, so it must not be listed although new and tmp exist.
    make(root + QStringLiteral("/.NoCur"), {"new", "tmp"});
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/.Work"), root + QStringLiteral("/.Linked")));
    const TMaildirStore store(root);
    QStringList names;
    for (const auto& f : store.Folders())
        names << f.Name;
    // The root is listed under an empty name. .a..b is out for the empty level between its dots,
    // .Linked for being a symbolic link, though its target is listed.
    EXPECT_EQ(names, (QStringList{QString(), QStringLiteral("Work"), QStringLiteral("Work.2019")}));
    QStringList withTrash;
    for (const auto& f : store.Folders(true))
        withTrash << f.Name;
    EXPECT_TRUE(withTrash.contains(QStringLiteral("Trash.Old")));
}

} // namespace
