/*
 * Checks that file items and their names give back exactly what was stored in them. The name tests
 * assign text and read it back with ToString, also after neighbours were freed, after a copy's
 * source changed and after several threads wrote at once. The item tests write fields in differing
 * orders and then read them together, so that a write which spills into another field shows up.
 */
#include "engine/results/kvnFileItem.h"
#include "engine/results/kvnItemName.h"
#include "engine/scan/kvnHash.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Pads the number to seven digits, so 42 gives f0000042.jpg. The indexes used here stay below
// 80000, so these names are all 12 characters long and differ only in their digits: text taken
// from another name shows up as a wrong number.
QString nameOf(int i)
{
    return QStringLiteral("f%1.jpg").arg(i, 7, 10, QLatin1Char('0'));
}

TEST(KvnItemName, holdsWhatItIsGiven)
{
    // The last case is 70003 characters long, more than 16 bits can count: a length cut to 16 bits
    // would come back as 4467. The emoji takes two UTF-16 units, so the size expected for its text
    // is 11, not 10.
    const struct
    {
        const char* label;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"plain", QStringLiteral("IMG_0001.JPG")},
        {"beyondTheBasicPlane", QStringLiteral("caf\u00e9 \U0001F600.txt")},
        {"oneCharacter", QStringLiteral("x")},
        {"longerThanAQuarterBlock", QString(20000, QLatin1Char('n'))},
        {"longerThanALengthUnit", QString(70000, QLatin1Char('m')) + QLatin1String("end")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TItemName name;
        name = c.text;
        EXPECT_EQ(name.ToString(), c.text);
        EXPECT_EQ(name.size(), c.text.size());
        EXPECT_EQ(name.isEmpty(), c.text.isEmpty());
        EXPECT_TRUE(name == c.text);
    }
}

TEST(KvnItemName, comparesAsItsTextDoes)
{
    TItemName a, b;
    a = QStringLiteral("a.txt");
    b = QStringLiteral("B.txt");
    EXPECT_TRUE(b < a); // code unit order: 'B' before 'a'
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_LT(a.compare(b, Qt::CaseInsensitive), 0); // a before b when case is ignored
    EXPECT_TRUE(a == QLatin1String("a.txt"));
    EXPECT_TRUE(a == "a.txt");
    EXPECT_TRUE(a.endsWith(QLatin1String(".txt")));
    EXPECT_EQ(QStringLiteral("dir/") + a, QStringLiteral("dir/a.txt"));
}

TEST(KvnItemName, renamingFromItsOwnTextAndCopyingKeepTheText)
{
    TItemName name;
    name = QStringLiteral("prefix-rest.bin");
    // The right side views the name's own text, so the assignment has to read it before the old
    // text is let go. The seven characters of "prefix-" are skipped and "rest.bin" is left.
    name = name.View().mid(7);
    EXPECT_EQ(name.ToString(), QStringLiteral("rest.bin"));
    TItemName other;
    other = name;
    name = QStringLiteral("changed");
    EXPECT_EQ(other.ToString(), QStringLiteral("rest.bin"));
    name = QString();
    EXPECT_TRUE(name.isEmpty());
}

// Names of items freed and made in between must never disturb the names still alive: they share
// blocks, which go only with their last name.
TEST(KvnItemName, namesOutliveTheOthersOfTheirBlock)
{
    std::vector<std::unique_ptr<TFileItem>> items;
    for (int i = 0; i < 30000; ++i) {
        items.push_back(std::make_unique<TFileItem>());
        items.back()->Name = nameOf(i);
    }
    // Frees the even indexes, so each freed name was made next to one that stays alive.
    for (size_t i = 0; i < items.size(); i += 2)
        items[i].reset();
    // The new names have 18 characters where the freed ones had 12, so one written into an old gap
    // without a check of its length would run over a neighbour.
    for (size_t i = 0; i < items.size(); i += 2) {
        items[i] = std::make_unique<TFileItem>();
        items[i]->Name = QStringLiteral("again-") + nameOf(int(i));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // Odd indexes still hold their first name, even ones the second: 3 expects f0000003.jpg
        // and 2 expects again-f0000002.jpg.
        const QString wanted = (i % 2 ? QString() : QStringLiteral("again-")) + nameOf(int(i));
        ASSERT_EQ(items[i]->Name.ToString(), wanted);
    }
}

TEST(KvnItemName, namesWrittenOnSeveralThreadsAtOnce)
{
    constexpr int kPerThread = 20000;
    // The outer vector has its four entries before the threads start and each thread touches only
    // its own entry, so the test needs no lock. What the threads can share is the storage behind
    // the names.
    std::vector<std::vector<std::unique_ptr<TItemName>>> made(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i) {
                made[size_t(t)].push_back(std::make_unique<TItemName>());
                *made[size_t(t)].back() = nameOf(t * kPerThread + i);
                // At i = 4 this frees index 2, at i = 9 index 7, and so on: names go while this
                // and the other threads are still writing new ones.
                if (i % 5 == 4)
                    made[size_t(t)][size_t(i - 2)].reset();
            }
        });
    }
    // The names are read only after the threads have ended, so they must also outlive the threads
    // that wrote them.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            // One slot in five was freed above and is null.
            if (const auto& name = made[size_t(t)][size_t(i)]) {
                ASSERT_EQ(name->ToString(), nameOf(t * kPerThread + i));
            }
        }
    }
}

TEST(KvnFileItemDevice, keepsTheWholeDeviceNumber)
{
    // The last two values have bits in the upper half: cut to 32 bits, 0x0000'1234'0000'5678 would
    // come back as 0x5678.
    const quint64 devices[] = {0, 2049, 0x0000'1234'0000'5678ull, ~0ull};
    std::vector<std::unique_ptr<TFileItem>> items;
    for (quint64 device : devices) {
        items.push_back(std::make_unique<TFileItem>());
        items.back()->SetDevice(device);
    }
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i]->Device(), devices[i]);
    // An item that already has a device takes another one, here a number that a second item holds
    // too.
    items[0]->SetDevice(devices[2]);
    EXPECT_EQ(items[0]->Device(), devices[2]);
}

// The flags and the category share one byte, and the device index sits beside them: writing any
// of them leaves the others as they were.
TEST(KvnFileItemPacking, categoryFlagsAndDeviceKeepTheirOwnValues)
{
    const TFilterCategory categories[] = {fcAllFiles, fcArchives, fcDocuments, fcMusic,
                                          fcPictures, fcVideo,    fcOther};
    for (const TFilterCategory category : categories) {
        for (const bool flags : {false, true}) {
            SCOPED_TRACE(testing::Message() << "category " << int(category) << " flags " << flags);
            TFileItem item;
            item.SetDevice(0x0000'00fe'0000'0801ull);
            item.MediaInfo = 0xA5;
            item.fSelected = flags;
            item.fProcessed = flags;
            item.fExcluded = flags;
            item.Master = flags;
            item.Recycled = flags;
            item.Category = category;
            // Not read back: with its bits all set, a write that went too far would change the
            // values checked below.
            item.SortGroup = 0xFFFF'FFFFu;
            EXPECT_EQ(item.Category, category);
            EXPECT_EQ(item.fSelected, flags);
            EXPECT_EQ(item.fProcessed, flags);
            EXPECT_EQ(item.fExcluded, flags);
            EXPECT_EQ(item.Master, flags);
            EXPECT_EQ(item.Recycled, flags);
            EXPECT_EQ(item.MediaInfo, 0xA5);
            EXPECT_EQ(item.Device(), 0x0000'00fe'0000'0801ull);
            // Now one flag and the byte beside it change after the category was written, the
            // reverse of the order above.
            item.Recycled = !flags;
            item.MediaInfo = 0;
            EXPECT_EQ(item.Category, category);
            EXPECT_EQ(item.Master, flags);
        }
    }
}

// The last action's booking lives beside the item with its digests and extra block: each of the
// three is kept whichever is made first, and clearing the booking leaves the others.
TEST(KvnFileItemAction, bookingDigestsAndExtraLiveSideBySide)
{
    TFileItem fresh;
    EXPECT_EQ(fresh.ActionGroup(), 0);
    EXPECT_EQ(fresh.ActionType(), kNoFileItemAction);
    // Writing the values that an unset item already reports must not create the digests or the
    // extra block.
    fresh.SetActionGroup(0);
    fresh.SetActionType(kNoFileItemAction);
    EXPECT_EQ(fresh.HashIfAny(), nullptr);
    EXPECT_EQ(fresh.ExtraIfAny(), nullptr);

    TFileItem item;
    item.SetActionGroup(-7); // the number a batch undone by hand gets
    item.SetActionType(faRecycle);
    item.Extra().fTargetPath = QStringLiteral("/t/x");
    unsigned char shortDigest[32];
    unsigned char fullDigest[32];
    // The short digest holds bytes 0 to 31 and the full one 255 down to 224, so they have no byte
    // in common and cannot be taken for each other.
    for (int i = 0; i < 32; ++i) {
        shortDigest[i] = static_cast<unsigned char>(i);
        fullDigest[i] = static_cast<unsigned char>(255 - i);
    }
    item.Hash().AssignDigest(TKvnHash::TTypes{TKvnHash::TType::Short}, shortDigest);
    item.Hash().AssignDigest(TKvnHash::TTypes{TKvnHash::TType::Full}, fullDigest);
    const QString shortText = item.Hash().GetString(TKvnHash::TType::Short);
    EXPECT_EQ(item.ActionGroup(), -7);
    EXPECT_EQ(item.ActionType(), faRecycle);

    // The other order: digest first, then the booking, with the type before the group.
    TFileItem later;
    later.Hash().AssignDigest(TKvnHash::TTypes{TKvnHash::TType::Short}, fullDigest);
    later.SetActionType(faMove);
    later.SetActionGroup(0x7FFF'FFFF);
    EXPECT_EQ(later.ActionGroup(), 0x7FFF'FFFF);
    EXPECT_EQ(later.ActionType(), faMove);
    // The same bytes were stored as the short digest here and as the full one there, so both must
    // give the same text.
    EXPECT_EQ(later.Hash().GetString(TKvnHash::TType::Short), item.Hash().GetString(TKvnHash::TType::Full));

    item.SetActionGroup(0);
    item.SetActionType(kNoFileItemAction);
    EXPECT_EQ(item.ActionGroup(), 0);
    EXPECT_EQ(item.ActionType(), kNoFileItemAction);
    ASSERT_NE(item.ExtraIfAny(), nullptr);
    EXPECT_EQ(item.TargetPath(), QStringLiteral("/t/x"));
    ASSERT_NE(item.HashIfAny(), nullptr);
    EXPECT_EQ(item.HashIfAny()->GetString(TKvnHash::TType::Short), shortText);
    // Two empty texts would also have compared equal above, so the digest text must hold
    // something.
    EXPECT_FALSE(shortText.isEmpty());
}

} // namespace
