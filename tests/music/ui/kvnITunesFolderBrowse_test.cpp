// The playlist picker over the iTunes library source on generated libraries: the tree, its order
// and icons, the choice handed back, and a library that could not be read.
#include "music/kvnITunesXMLfs.h"
#include "music/ui/kvnITunesFolderBrowse.h"
#include "support/ITunesLibraryXml.h"
#include "support/ui/LayoutFaults.h"
#include "support/ui/ModalDriver.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace kvntest;

namespace {

// Writes a small iTunes library into a temporary folder, reads it through TiTunesXMLfs and checks
// what TfrITFolderBrowse makes of it. The fixture writes the file before each test and only then
// names it to the source, which the picker receives as a raw pointer. One test fills the tree
// directly. The others call ShowPlaylistPicker, which returns only when the picking is over, so
// their clicks are handed to WhenModal beforehand.
const PlistValues kMaster{{QStringLiteral("Master"), QStringLiteral("<true/>")}};
const PlistValues kMusic{{QStringLiteral("Music"), QStringLiteral("<true/>")}};
const PlistValues kFolder{{QStringLiteral("Folder"), QStringLiteral("<true/>")}};

class PlaylistPicker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file's order differs from the order expected in the tree: road stands before Mixes,
        // and beta before Alpha. road, Mixes and Zed name no parent yet must appear under Music,
        // while beta and Alpha name FO, the id of Mixes.
        ASSERT_TRUE(WriteLibrary(
            file, LibraryXml({TrackXml(1, FileLocation(dir.path() + QStringLiteral("/a.mp3")))},
                             {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1}, kMaster),
                              PlaylistXml(QStringLiteral("Music"), QStringLiteral("MU"), {}, {1}, kMusic),
                              PlaylistXml(QStringLiteral("road"), QStringLiteral("RO"), {}, {1}),
                              PlaylistXml(QStringLiteral("Mixes"), QStringLiteral("FO"), {}, {}, kFolder),
                              PlaylistXml(QStringLiteral("beta"), QStringLiteral("BE"), QStringLiteral("FO"), {}),
                              PlaylistXml(QStringLiteral("Alpha"), QStringLiteral("AL"), QStringLiteral("FO"), {}),
                              PlaylistXml(QStringLiteral("Zed"), QStringLiteral("ZE"), {}, {}, kFolder)})));
        source->SetLibraryFile(file);
    }
    // Takes direct children only, in tree order, so one comparison checks both nesting and
    // sorting. The parent must not be null.
    static QStringList texts(QTreeWidgetItem* parent)
    {
        QStringList names;
        for (int i = 0; i < parent->childCount(); ++i)
            names << parent->child(i)->text(0);
        return names;
    }
    // Looks through all levels and gives the first match, or null if there is none, because
    // value(0) of an empty list is a null pointer.
    static QTreeWidgetItem* find(QTreeWidget* tree, const QString& text)
    {
        const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }

    // Must stay declared before file, whose initialiser calls dir.path().
    QTemporaryDir dir;
    QString file = dir.path() + QStringLiteral("/iTunes Music Library.xml");
    std::shared_ptr<TiTunesXMLfs> source = std::make_shared<TiTunesXMLfs>();
};

TEST_F(PlaylistPicker, childrenAreSortedIgnoringCaseAndEachKindHasItsIcon)
{
    TfrITFolderBrowse picker(source.get(), QStringLiteral("Select folder"));
    picker.FillTree(nullptr, nullptr);
    QTreeWidget* tree = picker.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* library = tree->topLevelItem(0);
    // The master playlist is called ####!#### in the file, but its item must read Library.
    EXPECT_EQ(library->text(0), "Library");
    QTreeWidgetItem* music = find(tree, QStringLiteral("Music"));
    ASSERT_TRUE(music);
    // Ordered by character code, Zed would come before road, since capitals precede small letters.
    EXPECT_EQ(texts(music), (QStringList{"Mixes", "road", "Zed"}));
    EXPECT_EQ(texts(find(tree, QStringLiteral("Mixes"))), (QStringList{"Alpha", "beta"}));
    struct Case
    {
        const char* name;
        TfrITFolderBrowse::TIcon icon;
    } cases[] = {{"Library", TfrITFolderBrowse::imMaster},
                 {"Music", TfrITFolderBrowse::imMusic},
                 {"Mixes", TfrITFolderBrowse::imFolder},
                 {"road", TfrITFolderBrowse::imFolderColor}};
    for (const Case& c : cases) {
        QTreeWidgetItem* item = find(tree, QString::fromLatin1(c.name));
        ASSERT_TRUE(item) << c.name;
        // Pictures are awkward to compare, so the number under kIconRole tells which icon was
        // chosen; isNull then shows that there is a picture at all.
        EXPECT_EQ(item->data(0, TfrITFolderBrowse::kIconRole).toInt(), int(c.icon)) << c.name;
        EXPECT_FALSE(item->icon(0).isNull()) << c.name;
    }
}

TEST_F(PlaylistPicker, okHandsBackTheChosenPlaylistAndOkWithoutChoiceCancels)
{
    WhenModal<TfrITFolderBrowse>([](TfrITFolderBrowse* picker) {
        ASSERT_TRUE(picker);
        EXPECT_TRUE(LayoutFaults(picker).isEmpty()) << LayoutFaults(picker).join('\n').toStdString();
        EXPECT_TRUE(picker->Tree()->topLevelItem(0)->isExpanded());
        // MatchExactly is 0, so MatchRecursive alone still compares the whole text.
        QTreeWidgetItem* road = picker->Tree()->findItems(QStringLiteral("road"), Qt::MatchRecursive).value(0);
        ASSERT_TRUE(road);
        picker->Tree()->setCurrentItem(road);
        picker->OkButton()->click();
    });
    IVirtualFolderRef chosen;
    EXPECT_EQ(TfrITFolderBrowse::ShowPlaylistPicker(QStringLiteral("Include to Scan"), QStringLiteral("Select"),
                                                    nullptr, source.get(), chosen),
              1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->DisplayPath(), "/Library/Music/road/");

    WhenModal<TfrITFolderBrowse>([](TfrITFolderBrowse* picker) {
        ASSERT_TRUE(picker);
        // Both the current item and the selection are cleared, so neither can pass for a choice.
        picker->Tree()->setCurrentItem(nullptr);
        picker->Tree()->clearSelection();
        picker->OkButton()->click();
    });
    // chosen still holds road from the first call, so the check after this one proves that a
    // cancelled call empties it.
    EXPECT_EQ(TfrITFolderBrowse::ShowPlaylistPicker(QStringLiteral("T"), QStringLiteral("P"), nullptr, source.get(),
                                                    chosen),
              2);
    EXPECT_FALSE(chosen);
}

TEST_F(PlaylistPicker, aLibraryThatCouldNotBeReadCancelsWithoutAWindow)
{
    source->SetLibraryFile(dir.path() + QStringLiteral("/none.xml"));
    bool shown = false;
    WhenModal<TfrITFolderBrowse>([&](TfrITFolderBrowse* picker) {
        shown = picker != nullptr;
        // A window that does open is dismissed, so the test fails on shown instead of waiting for
        // a user.
        if (picker)
            picker->reject();
    }, 300);
    IVirtualFolderRef chosen;
    EXPECT_EQ(TfrITFolderBrowse::ShowPlaylistPicker(QStringLiteral("T"), QStringLiteral("P"), nullptr, source.get(),
                                                    chosen),
              2);
    // Outlasts the 300 given to WhenModal, so its callback, which writes to the local shown, has
    // run before shown is read and goes out of scope.
    QTest::qWait(400);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(chosen);
}

} // namespace
