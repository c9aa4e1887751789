// Step 3 driven as a user drives it: a real scan of duplicates, the step to the result with its
// automatic selection, the two views, the category filter, the preview of a picture and the
// item commands of the right-click menu (the desktop side recorded, nothing launched).
#include "core/kvnSettings.h"
#include "core/ui/kvnGridUtils.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/kvnFolderMonitor.h"
#include "engine/kvnScanEngineControl.h"
#include "engine/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainStatistics.h"
#include "MainWindowFixture.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"
#include "support/ui/ModalDriver.h"
#include "views/kvnCombinedView.h"
#include "views/kvnFilePreview.h"
#include "views/kvnResultGroupModel.h"
#include "views/kvnResultTableModel.h"
#include "views/kvnResultTableView.h"
#include "views/kvnWLCM.h"

#include <gtest/gtest.h>
#include <memory>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

QByteArray PngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class MainResults : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        TfmMain::SetItemShell([this](const QString& verb, const QString& path) {
            shellCalls.append({verb, path});
            return true;
        });
        // A picture twice, a song twice (the larger group), a text alone.
        tree.file("photo.png", PngBytes(8, 6)).file("copy/photo (2).png", PngBytes(8, 6));
        tree.file("song.mp3", 5000, 's').file("copy/song (2).mp3", 5000, 's').file("alone.txt", 700, 't');
        picked = {tree.root()};
        window->show();
    }
    void TearDown() override
    {
        TfmMain::SetItemShell({});
        MainWindowFixture::TearDown();
    }

    // Scans the tree and leaves the window on the step-2 summary.
    void scan()
    {
        QTest::mouseClick(window->btnAddFolder, Qt::LeftButton);
        window->edIncFileTypes->clear();
        QTest::keyClicks(window->edIncFileTypes, "*");
        QTest::mouseClick(window->crbStart, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return window->crbStartTag == 0 && !EngineScanThreadExecuting(); }));
        ASSERT_EQ(EngineItemCount(), 4);
    }

    int rowOf(const QString& name) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemName(EngineItem(i)) == name)
                return i;
        return -1;
    }

    QStringList tickedNames() const
    {
        QStringList names;
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemSelected(EngineItem(i)))
                names << FileItemName(EngineItem(i));
        names.sort();
        return names;
    }

    QPoint tablePoint(int row) const
    {
        return window->sgFileList->visualRect(window->sgFileList->ResultModel()->index(row, 1)).center();
    }

    QPushButton* categoryButton(const char* name) const
    {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    kvntest::TreeBuilder tree;
    QList<QPair<QString, QString>> shellCalls;
};

TEST_F(MainResults, nextResolve_ticksTheCopiesAndShowsTheTable)
{
    scan();
    ASSERT_TRUE(waitUntil([&] { return window->crbNextResolve->isVisible(); }));
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    EXPECT_EQ(window->ActiveStep(), 3);
    // The name that holds the other one is the copy; each group keeps its original.
    EXPECT_EQ(tickedNames(), (QStringList{"photo (2).png", "song (2).mp3"}));
    EXPECT_EQ(window->layResultViews->currentWidget(), window->sgFileList);
    TResultTableModel* model = window->sgFileList->ResultModel();
    EXPECT_EQ(model->rowCount(), 4);
    QStringList headers;
    for (int c = 1; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{"File Name", "Path", "Size", "Group", "Modified"}));
    EXPECT_TRUE(model->index(rowOf("photo (2).png"), 0).data(Qt::CheckStateRole) == Qt::Checked);
    EXPECT_TRUE(model->index(rowOf("photo.png"), 0).data(Qt::CheckStateRole) == Qt::Unchecked);
}

TEST_F(MainResults, viewSwitch_groupsBySizeAndStoresTheChoice)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    EXPECT_FALSE(window->imgTableMode->isEnabled()) << "only the other view's switch reacts";
    ASSERT_TRUE(window->imgGroupMode->isEnabled());
    QTest::mouseClick(window->imgGroupMode, Qt::LeftButton);
    EXPECT_EQ(window->layResultViews->currentWidget(), window->fCombinedView);
    EXPECT_EQ(window->fCurrentViewMode, TfmMain::vmGroup);
    TResultGroupModel* groups = window->fCombinedView->ResultModel();
    ASSERT_EQ(groups->rowCount(), 2);
    // Largest group first: the songs.
    QStringList first;
    for (qsizetype item : groups->GroupItems(0))
        first << FileItemName(EngineItem(int(item)));
    first.sort();
    EXPECT_EQ(first, (QStringList{"song (2).mp3", "song.mp3"}));
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.UseTableView) << "the choice is saved";

    QTest::mouseClick(window->imgTableMode, Qt::LeftButton);
    EXPECT_EQ(window->layResultViews->currentWidget(), window->sgFileList);
    Settings.LoadSettings(true);
    EXPECT_TRUE(Settings.UseTableView);
    // The view switches show words: no icon theme is needed to tell them apart.
    for (QToolButton* button : {window->imgTableMode, window->imgGroupMode, window->btnPreview}) {
        EXPECT_FALSE(button->text().isEmpty()) << button->objectName().toStdString();
        EXPECT_TRUE(button->icon().isNull()) << button->objectName().toStdString();
    }
}

TEST_F(MainResults, categoryFilter_keepsTheCategoryInBothViews)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    struct Case
    {
        const char* button;
        bool groupView;
        QStringList names;
    };
    const Case cases[] = {
        {"btnMusic", false, {"song (2).mp3", "song.mp3"}},
        {"btnPictures", true, {"photo (2).png", "photo.png"}},
        {"btnVideo", false, {}},
        {"btnAllFiles", true, {"photo (2).png", "photo.png", "song (2).mp3", "song.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QTest::mouseClick(c.groupView ? window->imgGroupMode : window->imgTableMode, Qt::LeftButton);
        QPushButton* button = categoryButton(c.button);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QStringList names;
        for (int i = 0; i < EngineItemCount(); ++i)
            names << FileItemName(EngineItem(i));
        names.sort();
        EXPECT_EQ(names, c.names);
        const int shown = c.groupView ? window->fCombinedView->CountOrigItem()
                                      : window->sgFileList->ResultModel()->rowCount();
        EXPECT_EQ(shown, c.names.size());
        for (QPushButton* other : window->btnCategory)
            EXPECT_EQ(other->property("pressed").toBool(), other == button)
                << other->objectName().toStdString();
    }
}

TEST_F(MainResults, preview_followsTheFocusedPicture)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    ASSERT_TRUE(window->PreviewPanel->isVisible());
    const int row = rowOf("photo.png");
    QTest::mouseClick(window->sgFileList->viewport(), Qt::LeftButton, {}, tablePoint(row));
    ASSERT_EQ(window->FocusedItemIndex(), row);
    TFilePreview& preview = TFilePreview::Instance();
    ASSERT_TRUE(waitUntil([&] { return preview.GetPreviewState() == psPicture; }));
    EXPECT_EQ(preview.GetPreviewFileName(), tree.path("photo.png"));
    EXPECT_EQ(preview.ShownImage().size(), QSize(8, 6));
    EXPECT_FALSE(window->layChart->isVisible()) << "the picture takes the chart's place";

    // Turning the preview off hides the panel and is stored.
    QTest::mouseClick(window->btnPreview, Qt::LeftButton);
    EXPECT_FALSE(window->PreviewPanel->isVisible());
    Settings.LoadSettings(true);
    EXPECT_FALSE(Settings.ShowPreview);
}

TEST_F(MainResults, contextMenu_itemCommandsReachTheDesktop)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    const int row = rowOf("song.mp3");
    const QString file = tree.path("song.mp3");
    ASSERT_TRUE(window->PrepareForFileListMenu(window->sgFileList, tablePoint(row)));
    EXPECT_EQ(window->FocusedItemIndex(), row);
    struct Case
    {
        QAction* entry;
        QString verb;
        QString path;
    };
    const Case cases[] = {
        {window->miOpenFileWithAssocProg, "open", file},   {window->miOpenWith, "openwith", file},
        {window->miOpenFileFolder, "folder", tree.root()}, {window->miOpenRecycleBin, "trash", QString()},
        {window->miFileProperties, "properties", file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry->text().toStdString());
        EXPECT_TRUE(window->pmForFileList->actions().contains(c.entry));
        EXPECT_TRUE(c.entry->icon().isNull());
        shellCalls.clear();
        c.entry->trigger();
        EXPECT_EQ(shellCalls, (QList<QPair<QString, QString>>{{c.verb, c.path}}));
    }

    // Below the last row: no item, so no item entries; the trash stays.
    const QPoint below(5, window->sgFileList->viewport()->height() - 2);
    ASSERT_LT(window->sgFileList->indexAt(below).row(), 0);
    ASSERT_TRUE(window->PrepareForFileListMenu(window->sgFileList, below));
    for (QAction* entry : {window->miFileProperties, window->miOpenFileWithAssocProg, window->miOpenWith,
                           window->miOpenFileFolder, window->miRemoveByFolder, window->miRemoveByExtension})
        EXPECT_FALSE(window->pmForFileList->actions().contains(entry)) << entry->text().toStdString();
    EXPECT_TRUE(window->pmForFileList->actions().contains(window->miOpenRecycleBin));
    shellCalls.clear();
    window->miOpenWith->trigger();
    EXPECT_TRUE(shellCalls.isEmpty()) << "a command without a focused item does nothing";

    // A double click opens the file once the click is over.
    QTest::mouseClick(window->sgFileList->viewport(), Qt::LeftButton, {}, tablePoint(row));
    shellCalls.clear();
    QTest::mouseDClick(window->sgFileList->viewport(), Qt::LeftButton, {}, tablePoint(row));
    EXPECT_TRUE(shellCalls.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !shellCalls.isEmpty(); }));
    EXPECT_EQ(shellCalls.first(), (QPair<QString, QString>{"open", file}));
}

TEST_F(MainResults, properties_watchesTheItemsFolderAndFollowsARename)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    ASSERT_TRUE(window->PrepareForFileListMenu(window->sgFileList, tablePoint(rowOf("song (2).mp3"))));
    window->miFileProperties->trigger();
    ASSERT_NE(window->fFolderMonitor, nullptr);
    EXPECT_TRUE(window->fFolderMonitor->Active());
    EXPECT_EQ(window->fFolderMonitor->FoldersList(), QStringList{tree.path("copy")});
    ASSERT_TRUE(QFile::rename(tree.path("copy/song (2).mp3"), tree.path("copy/tune.mp3")));
    ASSERT_TRUE(waitUntil([&] { return rowOf("tune.mp3") >= 0; }));
    const int row = rowOf("tune.mp3");
    EXPECT_EQ(FileItemFullName(EngineItem(row)), tree.path("copy/tune.mp3"));
    EXPECT_EQ(window->sgFileList->ResultModel()->index(row, 1).data().toString(), "tune.mp3");
}

TEST_F(MainResults, removeByExtension_dropsThatFileTypeFromTheResult)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    ASSERT_TRUE(window->PrepareForFileListMenu(window->sgFileList, tablePoint(rowOf("photo (2).png"))));
    ASSERT_TRUE(window->pmForFileList->actions().contains(window->miRemoveByExtension));
    window->miRemoveByExtension->trigger();
    QStringList names;
    for (int i = 0; i < EngineItemCount(); ++i)
        names << FileItemName(EngineItem(i));
    names.sort();
    EXPECT_EQ(names, (QStringList{"song (2).mp3", "song.mp3"}));
    EXPECT_EQ(window->sgFileList->ResultModel()->rowCount(), 2);
}

TEST_F(MainResults, groupViewMenu_onAGroupEntryActsOnAMemberOfThatGroup)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    QTest::mouseClick(window->imgGroupMode, Qt::LeftButton);
    TkvnCombinedView* view = window->fCombinedView;
    // Group 0 holds the songs (largest first).
    const QPoint onGroup = view->visualRect(view->ResultModel()->index(0, 1)).center();
    ASSERT_TRUE(window->PrepareForFileListMenu(view, onGroup));
    const int focused = window->FocusedItemIndex();
    ASSERT_GE(focused, 0);
    EXPECT_TRUE(FileItemName(EngineItem(focused)).startsWith("song"));
    EXPECT_TRUE(window->pmForFileList->actions().contains(window->miFileProperties));
    shellCalls.clear();
    window->miOpenFileFolder->trigger();
    EXPECT_EQ(shellCalls,
              (QList<QPair<QString, QString>>{{"folder", FileItemPath(EngineItem(focused), 2)}}));
}

TEST_F(MainResults, columnMenu_comparedTagsFixedOthersOnRequest)
{
    Settings.SetComparisonMode(3);
    Settings.MusicTagsOptions = {mtTitle, mtArtist};
    window->CheckColumns();
    auto headers = [&] {
        QStringList names;
        TResultTableModel* model = window->sgFileList->ResultModel();
        for (int c = 1; c < model->columnCount(); ++c)
            names << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return names;
    };
    struct Case
    {
        int tag;
        bool ticked;
        bool enabled;
    };
    const Case before[] = {
        {mtTitle, true, false}, {mtArtist, true, false}, {mtAlbum, false, true}, {mtBitRate, false, true}};
    for (const Case& c : before) {
        SCOPED_TRACE(window->miMusicColumns[c.tag]->text().toStdString());
        EXPECT_EQ(window->miMusicColumns[c.tag]->isChecked(), c.ticked);
        EXPECT_EQ(window->miMusicColumns[c.tag]->isEnabled(), c.enabled);
    }
    EXPECT_TRUE(headers().contains("Title"));
    EXPECT_FALSE(headers().contains("Album"));

    window->miMusicColumns[mtAlbum]->trigger();
    runDeferred();
    EXPECT_TRUE(window->miMusicColumns[mtAlbum]->isChecked());
    EXPECT_TRUE(headers().contains("Album"));
    window->miMusicColumns[mtAlbum]->trigger();
    runDeferred();
    EXPECT_FALSE(headers().contains("Album"));

    // Outside the music mode no tag column can be asked for.
    Settings.SetComparisonMode(0);
    window->CheckColumns();
    for (QAction* entry : window->miMusicColumns) {
        EXPECT_FALSE(entry->isChecked()) << entry->text().toStdString();
        EXPECT_FALSE(entry->isEnabled()) << entry->text().toStdString();
    }
    EXPECT_FALSE(headers().contains("Title"));
}

TEST_F(MainResults, sortBySize_alternatesInGroupsFollowsTheHeaderInTheTable)
{
    scan();
    QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
    QTest::mouseClick(window->imgGroupMode, Qt::LeftButton);
    auto firstGroupName = [&] {
        return FileItemName(EngineItem(int(window->fCombinedView->ResultModel()->GroupItems(0).first())));
    };
    const struct
    {
        int tag;
        QString firstGroupStem;
    } clicks[] = {{-1, "photo"}, {1, "song"}, {-1, "photo"}};
    for (const auto& click : clicks) {
        QTest::mouseClick(window->btnSortBySize, Qt::LeftButton);
        EXPECT_EQ(window->fSortBySizeTag, click.tag);
        EXPECT_TRUE(firstGroupName().startsWith(click.firstGroupStem)) << firstGroupName().toStdString();
    }

    QTest::mouseClick(window->imgTableMode, Qt::LeftButton);
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(window->btnSortBySize, Qt::LeftButton);
        ASSERT_NE(window->fSortBySizeTag, 0);
        const bool ascending = window->fSortBySizeTag == -1;
        EXPECT_EQ(window->sgFileList->HeaderClickController()->Ascending(), ascending);
        QList<qint64> sizes;
        for (int i = 0; i < EngineItemCount(); ++i)
            sizes << FileItemSize(EngineItem(i));
        QList<qint64> sorted = sizes;
        std::sort(sorted.begin(), sorted.end());
        if (!ascending)
            std::reverse(sorted.begin(), sorted.end());
        EXPECT_EQ(sizes, sorted) << "round " << round;
    }
}

TEST_F(MainResults, groupSwitch_refusedAboveTenThousandGroups)
{
    const struct
    {
        quint32 highestGroup;
        bool groupView;
    } cases[] = {{10000, true}, {10001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.highestGroup);
        window.reset();
        Settings.UseTableView = true;
        window = std::make_unique<TfmMain>();
        window->show();
        scan();
        QTest::mouseClick(window->crbNextResolve, Qt::LeftButton);
        // One more item stands for a result with that many groups.
        Engine()->Files().Append(kvntest::MakeItem(tree.root(), "far.bin", 1, c.highestGroup));
        QTest::mouseClick(window->imgGroupMode, Qt::LeftButton);
        EXPECT_EQ(window->layResultViews->currentWidget() == window->fCombinedView, c.groupView);
        EXPECT_EQ(Settings.UseTableView, !c.groupView);
    }
}

TEST_F(MainResults, modeChange_laysTheColumnsOutAgain)
{
    Settings.MusicTagsOptions = {mtTitle};
    Settings.SetComparisonMode(3);
    window->CheckMode(false);
    EXPECT_TRUE(window->miMusicColumns[mtTitle]->isChecked());
    EXPECT_TRUE(window->miMusicColumns[mtAlbum]->isEnabled());
    Settings.SetComparisonMode(0);
    window->CheckMode(false);
    EXPECT_FALSE(window->miMusicColumns[mtTitle]->isChecked());
    EXPECT_FALSE(window->miMusicColumns[mtAlbum]->isEnabled());
}

// The window's start-up step brings the welcome window while its option is on, and only then.
TEST_F(MainResults, startUp_showsTheWelcomeOnlyWhileItsOptionIsOn)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "welcome on" : "welcome off");
        window.reset();
        Settings.ShowWLCM = on;
        bool shown = false;
        kvntest::WhenModal<TfmWLCM>(
            [&](TfmWLCM* w) {
                if (w) {
                    shown = true;
                    w->imgClose->click();
                }
            },
            on ? 10000 : 1500);
        window = std::make_unique<TfmMain>();
        window->show();
        runEventsFor(2000);
        EXPECT_EQ(shown, on);
    }
}

} // namespace
