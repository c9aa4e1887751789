#include "core/XdgSandbox.h"
#include "engine/scan/kvnHash.h"
#include "engine/lists/kvnSavedList.h"
#include "engine/lists/kvnSavedListZ.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "support/Fifo.h"
#include "support/FileSizeLimit.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace KvnSavedList;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The saved file's text.
QString savedText(const QString& path)
{
    auto bytes = Inflate(readAll(path));
    EXPECT_TRUE(bytes.ok());
    auto text = FromUtf16Le(bytes ? *bytes : QByteArray());
    return text ? *text : QString();
}

// Writes a sample list from lines of fields, as the format's table describes them.
QString writeSample(const QString& path, const QStringList& itemLines, const char* header = "[Version 8]")
{
    QString text = QString::fromLatin1(header) + QStringLiteral("\r\n");
    for (const QString& line : itemLines)
        text += line + QStringLiteral("\r\n");
    return kvntest::WriteFile(path, *Compress(ToUtf16Le(text)));
}

// One item line: the 28 fields, with the given ones set.
QString sampleLine(const QString& name, const QString& folder, const QString& date,
                   const QString& selected = "0", const QString& master = "0", const QString& size = "4")
{
    QStringList f(kFieldCount);
    f[0] = name;
    f[1] = folder;
    f[2] = "0";
    f[3] = size;
    f[4] = "{short:}{full:}";
    f[5] = date;
    f[6] = "7";
    f[7] = "3";
    f[8] = selected;
    f[9] = "0";
    f[10] = master;
    f[24] = master;
    return f.join("[,]") + "[,]";
}

struct Snapshot
{
    QString name, path, hash;
    quint8 media;
    qint64 size, modifiedSeconds;
    quint32 group, sortGroup;
    bool selected, processed, master;
    QString tags;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snap(const TFileItem* i)
{
    const TMusicTagsInfo* t = i->MusicTags();
    return Snapshot{
        i->Name,
        i->Path(),
        i->HashIfAny() ? i->HashIfAny()->ToString() : TKvnHash().ToString(),
        i->MediaInfo,
        i->Size,
        i->Modified / 1'000'000'000,
        i->DupGroup,
        i->SortGroup,
        i->fSelected,
        i->fProcessed,
        i->Master,
        t ? QStringList{t->Title, t->Artist, t->Album, t->Track, t->Year, t->Genre, t->Duration, t->BitRate}
                .join('|')
          : QString()};
}

void PrintTo(const Snapshot& s, std::ostream* os)
{
    *os << s.path.toStdString() << "/" << s.name.toStdString() << " sel=" << s.selected
        << " proc=" << s.processed << " master=" << s.master << " tags=" << s.tags.toStdString()
        << " t=" << s.modifiedSeconds;
}

std::vector<Snapshot> snapAll(const TScanEngine& engine)
{
    std::vector<Snapshot> out;
    for (PFileItem item : engine.Files())
        out.push_back(snap(item));
    return out;
}

class SavedList : public ::testing::Test
{
protected:
    void SetUp() override { root = *kvn::fs::realPath(tree.root()); }
    void TearDown() override { Settings.SetComparisonMode(0); }

    // A real file and its item.
    PFileItem add(TScanEngine& engine, const QByteArray& rel, quint32 group, bool selected, bool master)
    {
        tree.file(rel, 4);
        const QString full = root + QLatin1Char('/') + kvn::platform::decodeFileName(rel);
        auto item = kvntest::MakeItem(kvn::fs::parentPath(full), kvn::fs::baseName(full), 4, group);
        item->Modified = kvn::fs::statPath(full)->modifiedNs;
        item->MediaInfo = quint8(group % 3);
        KvnFileDigest::CalcShort(item->Hash(), full, 4);
        item->Master = master;
        PFileItem raw = item.get();
        engine.Files().Append(std::move(item));
        TFileItem::SetSelected(raw, selected);
        return raw;
    }

    // Two items, one ticked, saved as a good list: the bytes that the corruption tests spoil.
    QByteArray goodListOfTwo(TScanEngine& engine)
    {
        add(engine, "k/one.txt", 1, true, false);
        add(engine, "k/two [,] x.txt", 1, false, false);
        const QString good = root + "/good.dup";
        EXPECT_TRUE(engine.SaveToFile(good));
        return readAll(good);
    }

    XdgSandbox xdg;
    kvntest::TreeBuilder tree;
    QString root;
};

// Names that hold the separator, line breaks, the escape mark, per cent signs or bytes that are
// not UTF-8 must come back as they were.
const QByteArray kHostileNames[] = {
    "plain.txt",      "a[,]b.txt",       "line\nbreak.txt", "cr\rname.txt", "\x01lead.txt",
    "100%[x]%25.txt", "bad\xff\xfe.bin", "[,][,]",          "end[",         "x[,"};

class EveryFileMode : public SavedList, public ::testing::WithParamInterface<int>
{
};

TEST_P(EveryFileMode, roundTripKeepsEveryStoredFieldOfEveryMode)
{
    const quint8 mode = quint8(GetParam());
    QString message;
    TScanEngine engine(mode, {});
    ASSERT_EQ(engine.CompareMode(), mode) << message.toStdString();
    quint32 group = 1;
    for (const QByteArray& name : kHostileNames) {
        PFileItem item = add(engine, "dir [,] x/" + name, group, group % 2 == 0, group % 3 == 0);
        item->SortGroup = group * 10;
        if (mode == 3) {
            item->Extra().MusicTags = std::make_unique<TMusicTagsInfo>(
                TMusicTagsInfo{"T[,]", "A\r\nB", "Al", "1", "1999", "Rock", "3:00", "320 kbps"});
        }
        ++group;
    }
    const auto before = snapAll(engine);
    const QString file = root + "/list.dup";
    ASSERT_TRUE(engine.SaveToFile(file));

    TScanEngine loaded(mode, {});
    auto st = loaded.LoadFromFile(file);
    ASSERT_TRUE(st) << st.error().message.toStdString();
    auto after = snapAll(loaded);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        Snapshot expected = before[i];
        if (mode == 10)
            expected.selected = !expected.master; // the saved selection is ignored
        EXPECT_EQ(after[i], expected);
    }
    EXPECT_EQ(loaded.SummaryInfo().TotalFiles, int(std::size(kHostileNames)));
}

INSTANTIATE_TEST_SUITE_P(SavedList, EveryFileMode, ::testing::Values(0, 1, 2, 3, 10),
                         [](const auto& info) { return "mode" + std::to_string(info.param); });

TEST_F(SavedList, ordinaryNamesAreWrittenAsTheyStand)
{
    TScanEngine engine(0, {});
    add(engine, "f/plain.txt", 1, false, false);
    add(engine, "f/a[,]b.txt", 1, false, false);
    const QString file = root + "/list.dup";
    ASSERT_TRUE(engine.SaveToFile(file));
    const QStringList lines = savedText(file).split("\r\n");
    ASSERT_EQ(lines.size(), 4); // header, two items, the empty rest after the last line end
    EXPECT_EQ(lines[0], "[Version 8]");
    EXPECT_TRUE(lines[1].startsWith("plain.txt[,]" + root + "/f[,]")) << lines[1].toStdString();
    EXPECT_EQ(lines[1].count("[,]"), kFieldCount);
    EXPECT_TRUE(lines[1].endsWith("[,][,][,][,][,][,][,][,][,][,][,][,][,]0[,][,][,][,]"));
    EXPECT_EQ(lines[2].count("[,]"), kFieldCount) << "the separator inside a name is escaped";
}

TEST_F(SavedList, onlyTheVisibleListIsWritten_andALoadLeavesNoHiddenItems)
{
    TScanEngine engine(0, {});
    add(engine, "h/a.txt", 1, false, false)->Category = fcDocuments;
    add(engine, "h/b.mp3", 1, true, false)->Category = fcMusic;
    add(engine, "h/c.txt", 2, false, false)->Category = fcDocuments;
    engine.SetCategoryFilter(fcMusic, false);
    ASSERT_EQ(engine.FilesHiddenByCategory().Count(), 2);
    const QString file = root + "/visible.dup";
    ASSERT_TRUE(engine.SaveToFile(file));
    EXPECT_EQ(savedText(file).count("\r\n"), 2) << "the header and the one visible item";

    ASSERT_TRUE(engine.LoadFromFile(file));
    ASSERT_EQ(engine.Files().Count(), 1);
    EXPECT_EQ(engine.Files()[0]->Name, "b.mp3");
    EXPECT_TRUE(engine.Files()[0]->fSelected);
    EXPECT_TRUE(engine.FilesHiddenByCategory().IsEmpty());
    EXPECT_TRUE(engine.FilesHiddenByFilter().IsEmpty());
}

TEST_F(SavedList, tagsComeBackOnlyInTheMusicTagMode)
{
    TScanEngine music(3, {});
    PFileItem song = add(music, "t/song.mp3", 1, false, false);
    song->Extra().MusicTags = std::make_unique<TMusicTagsInfo>(
        TMusicTagsInfo{"T", "A", "Al", "2", "2001", "Pop", "1:00", "128 kbps"});
    const QString file = root + "/tags.dup";
    ASSERT_TRUE(music.SaveToFile(file));

    TScanEngine plain(0, {});
    ASSERT_TRUE(plain.LoadFromFile(file));
    ASSERT_EQ(plain.Files().Count(), 1);
    EXPECT_EQ(plain.Files()[0]->MusicTags(), nullptr);

    TScanEngine again(3, {});
    ASSERT_TRUE(again.LoadFromFile(file));
    ASSERT_EQ(again.Files().Count(), 1);
    EXPECT_EQ(snap(again.Files()[0]).tags, "T|A|Al|2|2001|Pop|1:00|128 kbps");
}

TEST_F(SavedList, emptyListSavesTheHeaderAlone)
{
    TScanEngine engine(0, {});
    const QString file = root + "/empty.dup";
    ASSERT_TRUE(engine.SaveToFile(file));
    EXPECT_EQ(savedText(file), "[Version 8]\r\n");
    add(engine, "x", 1, false, false);
    ASSERT_TRUE(engine.LoadFromFile(file));
    EXPECT_EQ(engine.ItemCount(), 0);
}

// The file system refusing the last bytes (a full disk; here the file-size limit, which binds root
// as well) fails the save, and the list saved there before stays as it was.
TEST_F(SavedList, aWriteRefusedAtTheEndFailsTheSave_andKeepsTheListThatWasThere)
{
    TScanEngine engine(0, {});
    const QString file = root + "/kept.dup";
    ASSERT_TRUE(engine.SaveToFile(file));
    const QByteArray before = readAll(file);
    for (int i = 0; i < 20; ++i)
        add(engine, QStringLiteral("d%1/file %1.txt").arg(i).toUtf8(), quint32(i / 2 + 1), i % 2, false);
    kvn::Status saved;
    {
        const kvntest::FileSizeLimit limit(rlim_t(before.size()) + 64);
        saved = engine.SaveToFile(file);
    }
    EXPECT_FALSE(saved) << "the save reported success";
    EXPECT_EQ(readAll(file), before);
    ASSERT_TRUE(engine.SaveToFile(file));
    EXPECT_GT(readAll(file).size(), before.size() + 64) << "the list is larger than the limit";
}

TEST_F(SavedList, sampleFromTheFieldTableLoadsWithCommonLocaleDates)
{
    tree.file("s/a.txt", 4).file("s/b.txt", 4).file("s/c.txt", 4);
    const QString folder = root + "/s";
    // Slashed dates with a day above 12: which of day and month comes first is the user's
    // locale's choice, and these read the same either way.
    const QString file =
        writeSample(root + "/sample.dup", {sampleLine("a.txt", folder, "2024-03-05 14:07:09", "1"),
                                           sampleLine("b.txt", folder, "05.03.2024 14:07:09"),
                                           sampleLine("c.txt", folder, "3/25/2024", "0", "1"),
                                           sampleLine("gone.txt", folder, "3/15/2024 2:07:09 PM")});
    TScanEngine engine(0, {});
    auto st = engine.LoadFromFile(file);
    ASSERT_TRUE(st) << st.error().message.toStdString();
    ASSERT_EQ(engine.ItemCount(), 4);
    const QDateTime afternoon(QDate(2024, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(engine.Files()[0]->Modified / 1'000'000'000, afternoon.toSecsSinceEpoch());
    EXPECT_EQ(engine.Files()[1]->Modified / 1'000'000'000, afternoon.toSecsSinceEpoch());
    EXPECT_EQ(engine.Files()[2]->Modified / 1'000'000'000,
              QDateTime(QDate(2024, 3, 25), QTime(0, 0)).toSecsSinceEpoch());
    EXPECT_EQ(engine.Files()[3]->Modified / 1'000'000'000,
              QDateTime(QDate(2024, 3, 15), QTime(14, 7, 9)).toSecsSinceEpoch());
    EXPECT_TRUE(engine.Files()[0]->fSelected);
    EXPECT_TRUE(engine.Files()[2]->Master);
    EXPECT_EQ(engine.Files()[0]->DupGroup, 7u);
    EXPECT_EQ(engine.Files()[0]->SortGroup, 3u);
    EXPECT_FALSE(engine.Files()[0]->fProcessed);
    EXPECT_TRUE(engine.Files()[3]->fProcessed) << "a file that is gone comes back processed";
    EXPECT_FALSE(engine.Files()[3]->fSelected);
}

TEST_F(SavedList, datesReadBackExactlyInTheFixedForm)
{
    for (const QDateTime& dt :
         {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)), QDateTime(QDate(2024, 1, 2), QTime(0, 0)),
          QDateTime(QDate(2024, 7, 4), QTime(0, 0, 1))}) {
        const QString text = FormatDate(dt);
        EXPECT_EQ(ParseDate(text), dt) << text.toStdString();
    }
    EXPECT_EQ(FormatDate(QDateTime(QDate(2024, 1, 2), QTime(0, 0))), "2024-01-02");
    EXPECT_FALSE(ParseDate("yesterday"));
}

struct BadList
{
    const char* name;
    std::function<QByteArray(const QByteArray& good)> make;
};

void PrintTo(const BadList& b, std::ostream* os)
{
    *os << b.name;
}

class RefusedList : public SavedList, public ::testing::WithParamInterface<BadList>
{
};

QByteArray compressedText(const QString& text)
{
    return *Compress(ToUtf16Le(text));
}

TEST_P(RefusedList, isRefusedAndChangesNothing)
{
    TScanEngine engine(0, {});
    const QString bad = kvntest::WriteFile(root + "/bad.dup", GetParam().make(goodListOfTwo(engine)));
    const auto before = snapAll(engine);
    const PFileItem first = engine.Files()[0];
    auto st = engine.LoadFromFile(bad);
    EXPECT_FALSE(st);
    EXPECT_FALSE(st.error().message.isEmpty());
    EXPECT_EQ(snapAll(engine), before);
    EXPECT_EQ(engine.Files()[0], first);
}

INSTANTIATE_TEST_SUITE_P(
    Corrupt, RefusedList,
    ::testing::Values(
        BadList{"truncated", [](const QByteArray& g) { return g.left(g.size() / 2); }},
        BadList{"lastByteMissing", [](const QByteArray& g) { return g.chopped(1); }},
        BadList{"randomBytes",
                [](const QByteArray&) {
                    QByteArray b(4096, Qt::Uninitialized);
                    QRandomGenerator gen(42);
                    for (char& c : b)
                        c = char(gen.bounded(256));
                    return b;
                }},
        BadList{"flippedByte",
                [](const QByteArray& g) {
                    QByteArray b = g;
                    b[b.size() / 2] = char(b[b.size() / 2] ^ 0x55);
                    return b;
                }},
        BadList{"notCompressed", [](const QByteArray&) { return ToUtf16Le("[Version 8]\r\n"); }},
        BadList{"otherVersion", [](const QByteArray&) { return compressedText("[Version 7]\r\n"); }},
        BadList{"otherCase", [](const QByteArray&) { return compressedText("[version 8]\r\n"); }},
        BadList{"leadingBlank", [](const QByteArray&) { return compressedText(" [Version 8]\r\n"); }},
        BadList{"sizeNotANumber",
                [](const QByteArray&) {
                    return compressedText("[Version 8]\r\n" +
                                          sampleLine("a", "/x", "2024-01-01", "0", "0", "big") + "\r\n");
                }},
        BadList{"dateNotUnderstood",
                [](const QByteArray&) {
                    return compressedText("[Version 8]\r\n" + sampleLine("a", "/x", "someday") + "\r\n");
                }},
        BadList{"oddByteCount",
                [](const QByteArray&) { return *Compress(ToUtf16Le("[Version 8]\r\n") + "x"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A line that names no file a system can hold, or a size no file has, is refused with its line
// number and field; nothing of the list is shown.
TEST_F(SavedList, impossibleLineIsRefusedWithItsNumber)
{
    const struct
    {
        const char* name;
        QString line;
        const char* expected;
    } cases[] = {
        {"nulInTheName", sampleLine(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "/x", "2024-01-01"),
         "line 3, field 1: the name holds a NUL character"},
        {"nulInTheFolder", sampleLine("b", QStringLiteral("/x") + QChar(0) + QStringLiteral("y"), "2024-01-01"),
         "line 3, field 2: the folder holds a NUL character"},
        {"negativeSize", sampleLine("b", "/x", "2024-01-01", "0", "0", "-4"),
         "line 3, field 4: the size is negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScanEngine engine(0, {});
        const QString bad = writeSample(root + "/bad.dup", {sampleLine("a", "/x", "2024-01-01"), c.line});
        auto st = engine.LoadFromFile(bad);
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message.contains(QLatin1String(c.expected))) << st.error().message.toStdString();
        EXPECT_EQ(engine.Files().Count(), 0);
    }
}

TEST_F(SavedList, everyCutOfAGoodFileIsRefused)
{
    TScanEngine engine(0, {});
    const QByteArray bytes = goodListOfTwo(engine);
    const auto before = snapAll(engine);
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        const QString bad = kvntest::WriteFile(root + "/cut.dup", bytes.left(cut));
        EXPECT_FALSE(engine.LoadFromFile(bad)) << "cut at " << cut << " of " << bytes.size();
        ASSERT_EQ(snapAll(engine), before) << "cut at " << cut;
    }
}

TEST(SavedListInflate, aBombIsStoppedAtTheCap)
{
    const QByteArray zeros(8 << 20, '\0');
    const QByteArray bomb = *Compress(zeros);
    ASSERT_LT(bomb.size(), 64 << 10);
    auto capped = Inflate(bomb, 1 << 20);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().code, EFBIG);
    auto whole = Inflate(bomb, 16 << 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, zeros);
}

TEST_F(SavedList, filesDatedBeyondWhatAnItemHoldsStillLoad_asTheNearestTime)
{
    tree.file("d/a.txt", 4).file("d/b.txt", 4).file("d/c.txt", 4).file("d/d.txt", 4);
    const QString folder = root + "/d";
    const QString file = writeSample(root + "/far.dup", {sampleLine("a.txt", folder, "2024-03-05 14:07:09"),
                                                         sampleLine("b.txt", folder, "2263-01-01"),
                                                         sampleLine("c.txt", folder, "9999-12-31 23:59:59"),
                                                         sampleLine("d.txt", folder, "0001-01-01")});
    TScanEngine engine(0, {});
    auto st = engine.LoadFromFile(file);
    ASSERT_TRUE(st) << st.error().message.toStdString();
    ASSERT_EQ(engine.ItemCount(), 4);
    const qint64 ordinary = engine.Files()[0]->Modified;
    EXPECT_EQ(ordinary / 1'000'000'000, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)).toSecsSinceEpoch());
    EXPECT_GT(engine.Files()[1]->Modified, ordinary);
    EXPECT_EQ(engine.Files()[2]->Modified, engine.Files()[1]->Modified) << "both the latest time there is";
    EXPECT_LT(engine.Files()[3]->Modified, 0);

    // Saved again, the far dates are written as the times the items hold, and read back the same.
    const QString again = root + "/again.dup";
    ASSERT_TRUE(engine.SaveToFile(again));
    TScanEngine reloaded(0, {});
    ASSERT_TRUE(reloaded.LoadFromFile(again));
    EXPECT_EQ(snapAll(reloaded), snapAll(engine));
}

// A list that is no file but a FIFO, a folder or a device is refused at once; so is a zlib bomb,
// long before it has inflated, however far it would inflate.
TEST_F(SavedList, aFifoAFolderADeviceOrABombIsRefusedPromptly_andChangesNothing)
{
    TScanEngine engine(0, {});
    goodListOfTwo(engine);
    const auto before = snapAll(engine);

    const QString fifo = root + "/fifo.dup";
    ASSERT_TRUE(kvntest::MakeFifo(fifo));
    const QString bomb = root + "/bomb.dup";
    {
        QFile out(bomb);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        TDeflateWriter writer(out);
        ASSERT_TRUE(writer.Write(ToUtf16Le("[Version 8]\r\n")));
        const QByteArray zeros(1 << 20, '\0');
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(writer.Write(zeros));
        ASSERT_TRUE(writer.Finish());
    }
    ASSERT_LT(QFileInfo(bomb).size(), 128 << 10);

    for (const QString& path : {fifo, root + "/k", QStringLiteral("/dev/zero"), bomb}) {
        kvn::Status st;
        EXPECT_TRUE(kvntest::ReturnsPromptly(fifo, [&] { st = engine.LoadFromFile(path); }))
            << path.toStdString();
        ASSERT_FALSE(st) << path.toStdString();
        EXPECT_TRUE(st.error().message.contains(path)) << st.error().message.toStdString();
        EXPECT_EQ(snapAll(engine), before) << path.toStdString();
    }
}

TEST_F(SavedList, pluginModesNeitherSaveNorLoad)
{
    TScanEngine engine(14, {});
    add(engine, "p/x", 1, false, false);
    const QString file = root + "/plugin.dup";
    ASSERT_TRUE(engine.SaveToFile(file));
    EXPECT_FALSE(kvn::fs::exists(file));
}

TEST_F(SavedList, autoSaveGoesToTheDataFolder)
{
    Settings.AutoSaveDupsDirectory.clear();
    const QString name = TScanEngine::AutoSaveFileName();
    EXPECT_TRUE(name.startsWith(xdg.path() + "/data/Korvane/")) << name.toStdString();
    EXPECT_TRUE(name.endsWith("/AutoSaveLastScanResults.dup"));
}

} // namespace
