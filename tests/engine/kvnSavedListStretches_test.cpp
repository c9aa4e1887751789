// Large saved lists are parsed in stretches on several threads: the items must come back in file
// order with every field, a damaged line far into the list is still refused by its number, and
// the ticks are set as a parse line by line set them.
#include "core/XdgSandbox.h"
#include "engine/results/kvnFileItem.h"
#include "engine/lists/kvnSavedList.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/FileName.h"
#include "support/TreeBuilder.h"
#include "support/WriteFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <QDateTime>

using namespace KvnSavedList;

namespace {

// What line `i` of the generated list holds, and what the loaded item must then be.
struct StretchesLine
{
    QString name, folder, date;
    qint64 size = 0;
    quint32 group = 0, sortGroup = 0;
    bool ticked = false, processed = false, masterFirst = false, masterSecond = false;
    bool fileThere = false;
};

// Folders: a real one where every other file is there, a regular file that stands where a folder
// is named, and folders that are not there at all. Names hold the separator, a line break and
// letters beyond ASCII; a long mail field (which the loader does not read) makes the lines long
// enough that a few tens of thousands of them span several stretches.
StretchesLine stretchesLineAt(int i, const QString& root)
{
    StretchesLine l;
    l.name = QStringLiteral("n%1").arg(i) + (i % 3 == 0 ? QStringLiteral("[,]x") : QString()) +
             (i % 7 == 0 ? QStringLiteral("\u00fc\r") : QString());
    switch (i % 4) {
    case 0:
        l.folder = root + QStringLiteral("/real");
        l.fileThere = i % 8 == 0;
        break;
    case 1:
        l.folder = root + QStringLiteral("/afile");
        break;
    default:
        l.folder = root + QStringLiteral("/gone/%1").arg(i / 1000);
    }
    l.date = QStringLiteral("2024-01-%1 %2:%3:%4")
                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                 .arg(i % 24, 2, 10, QLatin1Char('0'))
                 .arg(i % 60, 2, 10, QLatin1Char('0'))
                 .arg((i * 7) % 60, 2, 10, QLatin1Char('0'));
    l.size = 1000 + i;
    l.group = quint32(i / 2 + 1);
    l.sortGroup = quint32(i % 13);
    l.ticked = i % 3 == 1;
    l.processed = i % 97 == 0;
    l.masterFirst = i % 5 == 0;
    l.masterSecond = i % 5 == 0 || i % 11 == 0;
    return l;
}

QString stretchesLineText(const StretchesLine& l, const QString& padding)
{
    QStringList f(kFieldCount);
    f[0] = EscapeField(l.name);
    f[1] = EscapeField(l.folder);
    f[2] = QStringLiteral("0");
    f[3] = QString::number(l.size);
    f[4] = QStringLiteral("{short:}{full:}");
    f[5] = l.date;
    f[6] = QString::number(l.group);
    f[7] = QString::number(l.sortGroup);
    f[8] = l.ticked ? QStringLiteral("1") : QStringLiteral("0");
    f[9] = l.processed ? QStringLiteral("1") : QStringLiteral("0");
    f[10] = l.masterFirst ? QStringLiteral("1") : QStringLiteral("0");
    f[19] = padding;
    f[24] = l.masterSecond ? QStringLiteral("1") : QStringLiteral("0");
    return f.join(QLatin1String(kSeparator)) + QLatin1String(kSeparator) + QStringLiteral("\r\n");
}

class SavedListStretches : public ::testing::Test
{
protected:
    static constexpr int kLines = 12'000; // some 27 MB of text

    void SetUp() override
    {
        root = tree.root();
        tree.file("afile", 1);
        tree.file("real/keep", 1);
    }
    void TearDown() override { Settings.SetComparisonMode(0); }

    // Writes the list, the lines `damaged` with a size that is no number, and makes the files
    // that are there.
    QString writeList(std::initializer_list<int> damaged = {})
    {
        const QString padding(1000, QLatin1Char('p'));
        QString text = QLatin1String(kHeader) + QStringLiteral("\r\n");
        for (int i = 0; i < kLines; ++i) {
            const StretchesLine l = stretchesLineAt(i, root);
            QString line = stretchesLineText(l, padding);
            if (std::find(damaged.begin(), damaged.end(), i) != damaged.end())
                line.replace(QStringLiteral("[,]%1[,]").arg(l.size), QStringLiteral("[,]big[,]"));
            text += line;
            if (l.fileThere)
                tree.file("real/" + kvn::platform::encodeFileName(l.name), 1);
        }
        auto packed = Compress(ToUtf16Le(text));
        EXPECT_TRUE(packed);
        return kvntest::WriteFile(root + QStringLiteral("/big.dup"), *packed);
    }

    XdgSandbox xdg;
    kvntest::TreeBuilder tree;
    QString root;
};

TEST_F(SavedListStretches, everyItemComesBackInFileOrderWithEveryField)
{
    const QString file = writeList();
    TScanEngine engine(0, {});
    const auto loaded = engine.LoadFromFile(file);
    ASSERT_TRUE(loaded) << loaded.error().message.toStdString();
    ASSERT_EQ(engine.Files().Count(), kLines);
    for (int i = 0; i < kLines; ++i) {
        const StretchesLine l = stretchesLineAt(i, root);
        const PFileItem item = engine.Files()[i];
        SCOPED_TRACE("line " + std::to_string(i + 1));
        ASSERT_EQ(item->Name, l.name);
        ASSERT_EQ(item->Path(), l.folder);
        ASSERT_EQ(item->Size, l.size);
        ASSERT_EQ(item->DupGroup, l.group);
        ASSERT_EQ(item->SortGroup, l.sortGroup);
        const QDateTime local = QDateTime::fromString(l.date, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_EQ(item->Modified / 1'000'000'000, local.toSecsSinceEpoch());
        const bool gone = l.processed || !l.fileThere;
        ASSERT_EQ(bool(item->fProcessed), gone);
        ASSERT_EQ(bool(item->fSelected), l.ticked && !gone);
        ASSERT_EQ(bool(item->Master), l.masterSecond);
    }
}

TEST_F(SavedListStretches, aDamagedLineFarIntoTheListIsRefusedByItsNumber_andChangesNothing)
{
    TScanEngine engine(0, {});
    const QString good = writeList();
    ASSERT_TRUE(engine.LoadFromFile(good));
    const PFileItem first = engine.Files()[0];

    // Two damaged lines in different stretches: the first of them in the file is named, whichever
    // thread came upon which first.
    constexpr int kFirstDamaged = kLines / 2 + 17;
    const QString bad = writeList({kLines - 1, kFirstDamaged});
    const auto st = engine.LoadFromFile(bad);
    ASSERT_FALSE(st);
    // Numbered as an editor shows the file: the header is line 1.
    EXPECT_TRUE(st.error().message.contains(QStringLiteral("line %1, field 4:").arg(kFirstDamaged + 2)))
        << st.error().message.toStdString();
    EXPECT_EQ(engine.Files().Count(), kLines);
    EXPECT_EQ(engine.Files()[0], first);
}

// The window's answers, counted: loading never asks about a master file, and while the window is
// not there no tick is set.
class SavedListTicksService : public IItemSelectionService
{
public:
    explicit SavedListTicksService(bool available) : fAvailable(available) {}
    bool MainWindowAvailable() const override { return fAvailable; }
    bool ConfirmMasterSelect(bool&) override
    {
        ++asked;
        return true;
    }
    int asked = 0;

private:
    bool fAvailable;
};

TEST_F(SavedListStretches, ticksAreSetOnTheMainThreadAsTheLinesAskWithoutQuestions)
{
    struct Line
    {
        const char* name;
        bool ticked, master, there;
    };
    const Line lines[] = {{"plain", true, false, true},
                          {"master", true, true, true},
                          {"masterUnticked", false, true, true},
                          {"unticked", false, false, true},
                          {"missing", true, false, false}};
    struct Case
    {
        quint8 mode;
        bool available;
        bool expected[std::size(lines)];
    };
    const Case cases[] = {
        {0, true, {true, true, false, false, false}},
        {10, true, {true, false, false, true, true}}, // this mode ticks what is not a master
        {0, false, {false, false, false, false, false}},
        {10, false, {false, false, false, false, false}},
    };
    QString text = QLatin1String(kHeader) + QStringLiteral("\r\n");
    for (const Line& l : lines) {
        StretchesLine s;
        s.name = QString::fromLatin1(l.name);
        s.folder = root + QStringLiteral("/real");
        s.date = QStringLiteral("2024-01-02 03:04:05");
        s.ticked = l.ticked;
        s.masterFirst = s.masterSecond = l.master;
        text += stretchesLineText(s, QString());
        if (l.there)
            tree.file(QByteArray("real/") + l.name, 1);
    }
    const QString file = kvntest::WriteFile(root + QStringLiteral("/ticks.dup"), *Compress(ToUtf16Le(text)));

    for (const Case& c : cases) {
        auto service = std::make_shared<SavedListTicksService>(c.available);
        SetItemSelectionService(service);
        MasterSelectWarning = true;
        TScanEngine engine(c.mode, {});
        const auto st = engine.LoadFromFile(file);
        SetItemSelectionService(nullptr);
        ASSERT_TRUE(st) << st.error().message.toStdString();
        ASSERT_EQ(engine.Files().Count(), qsizetype(std::size(lines)));
        for (std::size_t i = 0; i < std::size(lines); ++i)
            EXPECT_EQ(bool(engine.Files()[qsizetype(i)]->fSelected), c.expected[i])
                << "mode " << int(c.mode) << ", window " << c.available << ", " << lines[i].name;
        EXPECT_EQ(service->asked, 0);
    }
}

} // namespace
