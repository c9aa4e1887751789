// The folder picker of "Keep all files in custom folder": what it shows, what it answers.
#include "views/dialogs/kvnSelectCustomFolder.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

const QStringList kFolders{"/data/Photos", "/data/photos", "/data/photos/2019", "\\\\?\\C:\\Long"};

TEST(SelectCustomFolder, showsTheFoldersWithoutLongPathPrefixAndAnswersThemAsHandedOver)
{
    TfmSelectCustomFolder form;
    EXPECT_EQ(form.windowTitle(), "Please Select Folder");
    form.InitFolderList(kFolders);
    QStringList shown;
    for (int i = 0; i < form.cbFolderList->count(); ++i)
        shown << form.cbFolderList->itemText(i);
    EXPECT_EQ(shown, (QStringList{"/data/Photos", "/data/photos", "/data/photos/2019", "C:\\Long"}));
    EXPECT_EQ(form.SelectedFolder(), "/data/Photos") << "the first entry is chosen";
    EXPECT_FALSE(form.IncludeSubfolder());
    form.SetSelectedFolder("\\\\?\\C:\\Long");
    // The list shows C:\Long, but the answer still has the prefix: what is shown and what is
    // answered are kept apart.
    EXPECT_EQ(form.SelectedFolder(), "\\\\?\\C:\\Long");
}

// A deep result folder: the window stays on the screen with its buttons, the folder is shown with
// its start and its own name (the middle left out), and answered whole.
TEST(SelectCustomFolder, deepFolderIsElidedInTheMiddleAndTheWindowFitsTheScreen)
{
    // The 80 parts make a path of 2322 characters: 5 for "/data", 10 parts of 28, 70 parts of 29
    // and 7 for "/Target". That is far wider than a screen if shown whole.
    QString deep = QStringLiteral("/data");
    for (int i = 0; i < 80; ++i)
        deep += QStringLiteral("/a rather long folder name %1").arg(i);
    deep += QStringLiteral("/Target");
    TfmSelectCustomFolder form;
    form.InitFolderList({"/data/short", deep});
    form.show();
    // Frame size and placement are only settled once the window system has exposed the window, so
    // measuring waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_LE(form.frameGeometry().width(), screen.width());
    for (QPushButton* button : {form.bOk, form.Cancel}) {
        const QRect placed(button->mapTo(&form, QPoint(0, 0)), button->size());
        EXPECT_TRUE(form.rect().contains(placed)) << button->objectName().toStdString();
    }
    const QString shown = form.cbFolderList->itemText(1);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/data/a rather"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/Target"))) << shown.toStdString();
    // U+2026 is the ellipsis that stands for the part left out; the tooltip and the answer below
    // still hold the full path.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(form.cbFolderList->itemText(0), QStringLiteral("/data/short")) << "a short one stays whole";
    EXPECT_EQ(form.cbFolderList->itemData(1, Qt::ToolTipRole).toString(), deep);
    form.cbFolderList->setCurrentIndex(1);
    EXPECT_EQ(form.SelectedFolder(), deep);
}

TEST(SelectCustomFolder, choosingAFolderPrefersTheExactNameThenIgnoresLetterCase)
{
    struct Case
    {
        const char* wanted;
        const char* chosen;
    };
    const Case cases[] = {
        {"/data/photos", "/data/photos"}, // not its namesake in other letter case
        {"/data/Photos", "/data/Photos"},
        {"/DATA/PHOTOS/2019", "/data/photos/2019"}, // no exact name: letter case ignored
        {"/elsewhere", "/data/Photos"},             // not in the list: the choice stays
        {"", "/data/Photos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // A new form for each case starts with the first entry chosen, so "/data/Photos" as the
        // result for an unknown or empty name means the choice was not touched.
        TfmSelectCustomFolder form;
        form.InitFolderList(kFolders);
        form.SetSelectedFolder(QString::fromUtf8(c.wanted));
        EXPECT_EQ(form.SelectedFolder(), QString::fromUtf8(c.chosen));
    }
}

TEST(SelectCustomFolder, anEmptyListAnswersNoFolder_theButtonsGiveOkAndCancel)
{
    TfmSelectCustomFolder form;
    form.InitFolderList({});
    EXPECT_EQ(form.SelectedFolder(), QString());
    // Cancel answers 2 and not QDialog::Rejected, which is 0, so callers must not test for
    // Rejected. Each click is queued before exec(), which blocks until the form closes.
    for (auto [button, result] : {std::pair{form.bOk, 1}, std::pair{form.Cancel, 2}}) {
        QTimer::singleShot(0, button, &QPushButton::click);
        EXPECT_EQ(form.exec(), result) << button->objectName().toStdString();
    }
}

TEST(SelectCustomFolder, offersEveryFolderAboveTheResultFoldersOnce)
{
    struct Case
    {
        const char* name;
        QStringList folders;
        QStringList offered;
    };
    // Ancestors come before the folders below them, and one already offered is not repeated:
    // "/data/x/" gives "/", "/data/" and itself, after which "/data/y/" adds only itself.
    const Case cases[] = {
        {"deep folders share their ancestors",
         {"/home/u/Originals/2019/a", "/home/u/Originals/2020"},
         {"/", "/home", "/home/u", "/home/u/Originals", "/home/u/Originals/2019", "/home/u/Originals/2019/a",
          "/home/u/Originals/2020"}},
        {"closing slashes are kept on the ancestors",
         {"/data/x/", "/data/y/"},
         {"/", "/data/", "/data/x/", "/data/y/"}},
        {"repeats and the root itself", {"/", "/a", "/a"}, {"/", "/a"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is static and works on the list alone, so no form is built here.
        EXPECT_EQ(TfmSelectCustomFolder::WithAncestorFolders(c.folders), c.offered);
    }
}

} // namespace
