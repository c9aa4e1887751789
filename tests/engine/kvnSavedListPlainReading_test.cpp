// The loader reads a list on several threads, without copies of fields it can read in place and
// looks at each file from its open folder. Whatever it saves on the way, each item must come out
// as a plain reading of its line gives it: the line split at every separator, each field
// unescaped, the date parsed on its own and each file looked at by its whole path. The list here
// is long enough for several stretches and mixes odd and hostile lines among ordinary ones.
#include "core/XdgSandbox.h"
#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnHash.h"
#include "engine/lists/kvnSavedList.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/PosixFs.h"
#include "support/DeepTree.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace KvnSavedList;

namespace {

// An item as the plain reading of its line makes it.
struct PlainReadItem
{
    QString name, folder;
    TFilterCategory category = fcOther;
    quint8 mediaInfo = 0;
    qint64 size = 0, modified = 0;
    std::optional<TKvnHash> hash;
    quint32 group = 0, sortGroup = 0;
    bool selected = false, processed = false, master = false;
    std::optional<std::vector<QString>> tags;
};

std::optional<qint64> plainReadNumber(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool plainReadGone(const QString& folder, const QString& name)
{
    if (!folder.isEmpty()) {
        const auto st = kvn::fs::statIfAny(folder, kvn::fs::Follow::Yes);
        if (!st || !st->isDirectory())
            return true;
    }
    const QString path =
        folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
    const auto st = kvn::fs::statIfAny(path, kvn::fs::Follow::Yes);
    return !st || st->isDirectory();
}

// Every item line of `text` read on its own, in the given comparison mode.
std::vector<PlainReadItem> plainReadList(const QString& text, quint8 mode)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.takeFirst(), QLatin1String(kHeader));
    EXPECT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    std::vector<PlainReadItem> items;
    for (const QString& line : lines) {
        QStringList f = line.split(QLatin1String(kSeparator));
        while (f.size() < kFieldCount)
            f.append(QString());
        PlainReadItem p;
        p.name = UnescapeField(f[0]);
        p.category = TScanEngine::DetectCategory(p.name);
        p.folder = UnescapeField(f[1]);
        if (p.folder.size() > 1 && p.folder.endsWith(QLatin1Char('/')))
            p.folder.chop(1);
        p.mediaInfo = quint8(plainReadNumber(f[2]).value_or(0));
        p.size = plainReadNumber(f[3]).value();
        if (!f[4].isEmpty())
            p.hash = TKvnHash::FromString(f[4]);
        p.modified = ModifiedFromDate(ParseDate(f[5]).value());
        p.group = quint32(quint64(plainReadNumber(f[6]).value()));
        p.sortGroup = quint32(quint64(plainReadNumber(f[7]).value()));
        const bool ticked = mode != 10 && plainReadNumber(f[8]).value() == 1;
        const bool gone = plainReadNumber(f[9]).value() == 1 || plainReadGone(p.folder, p.name);
        const bool masterFirst = plainReadNumber(f[10]).value() == 1;
        const bool masterSecond = plainReadNumber(f[24]).value_or(0) == 1;
        // With no window to ask, a tick is set as asked and taken off a processed item; the
        // mode that keeps the masters then ticks every item that is no master.
        p.processed = gone;
        p.selected = mode == 10 ? !masterFirst : ticked && !gone;
        p.master = masterSecond;
        if (mode == 3) {
            p.tags.emplace();
            for (int i = 0; i < 8; ++i)
                p.tags->push_back(UnescapeField(f[11 + i]));
        }
        items.push_back(std::move(p));
    }
    return items;
}

std::vector<QString> plainReadTagsOf(const TFileItem& item)
{
    const TMusicTagsInfo* t = item.MusicTags();
    return {t->Title, t->Artist, t->Album, t->Track, t->Year, t->Genre, t->Duration, t->BitRate};
}

QString plainReadLine(const QStringList& fields)
{
    QStringList f = fields;
    while (f.size() < kFieldCount)
        f.append(QString());
    return f.join(QLatin1String(kSeparator)) + QLatin1String(kSeparator);
}

class SavedListPlainReading : public ::testing::TestWithParam<quint8>
{
protected:
    void SetUp() override
    {
        root = tree.root();
        tree.file("real/keep", 3);
        tree.file("real/sub/inner", 1);
        tree.file("real/abs", 1);
        tree.file("real/song.mp3", 1);
        tree.file(QByteArray("real/raw\xff"), 1);
        tree.file("real/a", 1);
        tree.symlink("real/tokeep", "keep");
        tree.symlink("real/dangling", "nowhere");
        tree.symlink("linked", "real");
        tree.file("afile", 1);
    }
    void TearDown() override { Settings.SetComparisonMode(0); }

    // The odd lines: names that hold the separator, a lone CR, a slash or nothing (a NUL refuses
    // the whole list: kvnSavedList_test); an
    // absolute-looking name; folders given with a trailing slash, through a link, as a file, as
    // nothing at all, as "/" and beyond PATH_MAX; digests empty, partial, named twice or no
    // digests at all; dates in other forms; numbers with blanks; fields missing at the end.
    QStringList oddLines(const QString& deepFolder, const QString& deeperFolder) const
    {
        const QString real = root + QStringLiteral("/real");
        const QString sha(64, QLatin1Char('a'));
        const QString sha2(64, QLatin1Char('b'));
        auto line = [](const QString& name, const QString& folder, const QString& digest,
                       const QString& date, const QString& flags, const QString& tags = QString()) {
            const QStringList bits = flags.split(QLatin1Char(' '));
            QStringList f = {EscapeField(name),
                             EscapeField(folder),
                             bits[0],
                             bits[1],
                             digest,
                             date,
                             bits[2],
                             bits[3],
                             bits[4],
                             bits[5],
                             bits[6]};
            for (int i = 0; i < 8; ++i)
                f.append(tags.isEmpty() ? QString() : EscapeField(tags + QString::number(i)));
            f << QString() << QString() << QString() << QString() << QString() << bits[7];
            return plainReadLine(f);
        };
        const QString none = QStringLiteral("{short:}{full:}");
        return {
            line("keep", real, none, "2024-01-02 10:11:12", "0 3 1 0 1 0 0 0"),
            line("keep", real + "/", "", "2024-01-02", "1 3 1 0 1 0 1 1", "t[,]\r"),
            line("tokeep", root + "/linked", "{short:" + sha + "}{full:" + sha + "}",
                 " 2024-01-02 10:11:12 ", "2 3 1 2 1 0 0 1"),
            line("dangling", real, "{short:" + sha + "}{full:" + sha2 + "}", "1500-01-01",
                 "0 3 2 2 1 0 1 0"),
            line("sub", real, "{short:abc}{full:}", "2024-01-02 10:11:12", "0 3 2 2 0 0 0 0"),
            line("sub/inner", real, "{short:abc}{short:}", "2024-01-02 10:11:12", "0 3 3 2 1 0 0 0"),
            line("../real/keep", real + "/sub", "{full:zz}", "2024-01-02 10:11:12", "0 3 3 2 1 0 0 1"),
            line("/abs", real, "junk", "2024-01-02 10:11:12", "0 3 4 2 1 0 1 1"),
            line("", real, none, "2024-01-02 10:11:12", "0 3 4 2 1 0 0 0"),
            line(QStringLiteral("raw") + QChar(0xDCFF), real, none, "2024-01-02 10:11:12",
                 "0 3 5 2 1 0 0 0"),
            line("x[,]y\rz\n", real, none, "2024-01-02 10:11:12", "0 3 6 2 1 0 0 0", "song"),
            line(QStringLiteral("\u0001lead"), real, none, "2024-01-02 10:11:12", "0 3 6 2 1 0 0 0"),
            line("song.mp3", real, none, "2024-01-02 10:11:12", "0 3 7 2 1 0 1 0", "song"),
            line("keep", root + "/afile", none, "2024-01-02 10:11:12", "0 3 7 2 1 0 0 0"),
            line("keep", root + "/gone/1", none, "2024-01-02 10:11:12", "0 3 8 2 1 0 0 0"),
            line("keep", root + "/gone/1", none, "2024-01-02 10:11:12", "0 3 8 2 1 0 0 0"),
            line("bin", "", none, "2024-01-02 10:11:12", "0 3 9 2 1 0 0 0"),
            line("bin/sh", "/", none, "2024-01-02 10:11:12", "0 3 9 2 1 0 0 0"),
            line(QString(100, QLatin1Char('d')), deepFolder, none, "2024-01-02 10:11:12",
                 "0 3 10 2 1 0 0 0"),
            line("missing", deepFolder, none, "2024-01-02 10:11:12", "0 3 10 2 1 0 0 0"),
            line("deeper", deeperFolder, none, "2024-01-02 10:11:12", "0 3 11 2 1 0 0 0"),
            // Numbers with blanks around them.
            "keep[,]" + real + "[,] 1 [,] 3 [,][,]2024-01-02[,] 12 [,]2 [,] 1[,]0 [,] 1 [,]" +
                QString(13, QLatin1Char('\0')).replace(QChar(0), QLatin1String("[,]")) + " 1 [,][,][,][,]",
            // Fewer fields than the format has: the second master flag is simply not there.
            "keep[,]" + real + "[,]0[,]3[,][,]2024-01-02[,]12[,]2[,]1[,]0[,]1[,]",
        };
    }

    XdgSandbox xdg;
    kvntest::TreeBuilder tree;
    QString root;
};

TEST_P(SavedListPlainReading, everyItemIsWhatItsLineReadAloneGives)
{
    const quint8 mode = GetParam();
    Settings.SetComparisonMode(mode);
    kvntest::DeepTree deep(root);
    deep.write(20, std::string(100, 'd'), "x");
    deep.write(22, "deeper", "x");
    const QString deepFolder = root + "/" + QString::fromUtf8(deep.relativePath(20));
    const QString deeperFolder = root + "/" + QString::fromUtf8(deep.relativePath(22));
    ASSERT_GT(deepFolder.size() + 101, PATH_MAX);
    const QStringList odd = oddLines(deepFolder, deeperFolder);

    // Ordinary lines long enough (a long unused mail field) that the list spans several stretches,
    // with the odd lines among them at every stretch and around each seam.
    const QString padding(1500, QLatin1Char('p'));
    QString text = QLatin1String(kHeader) + QStringLiteral("\r\n");
    for (int i = 0; i < 9000; ++i) {
        const QString folder =
            root + (i % 3 ? QStringLiteral("/real") : QStringLiteral("/gone/%1").arg(i / 500));
        QStringList f = {QStringLiteral("n%1.jpg").arg(i),
                         folder,
                         "0",
                         QString::number(i),
                         "{short:}{full:}",
                         "2023-06-01 12:00:00",
                         QString::number(i / 2 + 1),
                         "0",
                         QString::number(i % 2),
                         "0",
                         QString::number(i % 5 == 0)};
        f.append(QStringList(8));
        f << padding;
        text += plainReadLine(f) + QStringLiteral("\r\n");
        if (i % 3 == 1 && i % 9 == 1)
            tree.file("real/" + f[0].toUtf8(), 1);
        if (i % 700 == 0)
            text += odd[(i / 700) % odd.size()] + QStringLiteral("\r\n");
        if (i == 4000)
            for (const QString& line : odd)
                text += line + QStringLiteral("\r\n");
    }
    ASSERT_GT(text.size() * 2, qint64(3) * (8 << 20)) << "the list must span several stretches";
    const QString file = kvntest::WriteFile(root + QStringLiteral("/odd.dup"), *Compress(ToUtf16Le(text)));

    TScanEngine engine(mode, {});
    const auto loaded = engine.LoadFromFile(file);
    ASSERT_TRUE(loaded) << loaded.error().message.toStdString();
    const std::vector<PlainReadItem> expected = plainReadList(text, mode);
    ASSERT_EQ(engine.Files().Count(), qsizetype(expected.size()));
    int gone = 0, there = 0;
    for (qsizetype i = 0; i < engine.Files().Count(); ++i) {
        const TFileItem& item = *engine.Files()[i];
        const PlainReadItem& p = expected[size_t(i)];
        SCOPED_TRACE("item " + std::to_string(i) + ": " + p.name.toStdString());
        ASSERT_EQ(item.Name.ToString(), p.name);
        ASSERT_EQ(item.Path(), p.folder);
        ASSERT_EQ(item.Category, p.category);
        ASSERT_EQ(item.MediaInfo, p.mediaInfo);
        ASSERT_EQ(item.Size, p.size);
        ASSERT_EQ(item.Modified, p.modified);
        ASSERT_EQ(item.DupGroup, p.group);
        ASSERT_EQ(item.SortGroup, p.sortGroup);
        ASSERT_EQ(bool(item.fProcessed), p.processed);
        ASSERT_EQ(bool(item.fSelected), p.selected);
        ASSERT_EQ(bool(item.Master), p.master);
        ASSERT_EQ(item.HashIfAny() != nullptr, p.hash.has_value());
        if (p.hash) {
            ASSERT_EQ(item.HashIfAny()->ToString(), p.hash->ToString());
            for (TKvnHash::TType t : {TKvnHash::TType::Short, TKvnHash::TType::Full}) {
                ASSERT_EQ(item.HashIfAny()->IsEmpty(t), p.hash->IsEmpty(t));
                ASSERT_EQ(item.HashIfAny()->GetString(t), p.hash->GetString(t));
            }
            ASSERT_EQ(item.HashIfAny()->SharesOneDigest(), p.hash->SharesOneDigest());
        }
        ASSERT_EQ(item.MusicTags() != nullptr, p.tags.has_value());
        if (p.tags) {
            ASSERT_EQ(plainReadTagsOf(item), *p.tags);
        }
        ASSERT_EQ(item.Emails(), nullptr);
        ASSERT_EQ(item.Inode, 0u);
        ++(p.processed ? gone : there);
    }
    // The list is no use as a check unless both outcomes of the look at a file occur.
    EXPECT_GT(gone, 100);
    EXPECT_GT(there, 100);
}

INSTANTIATE_TEST_SUITE_P(Modes, SavedListPlainReading, ::testing::Values(quint8(0), quint8(3), quint8(10)));

} // namespace
