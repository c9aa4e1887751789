// The folder picker of "Keep all files in custom folder": what it shows, what it answers.
#include "views/kvnSelectCustomFolder.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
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
    EXPECT_EQ(form.SelectedFolder(), "\\\\?\\C:\\Long");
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
        EXPECT_EQ(TfmSelectCustomFolder::WithAncestorFolders(c.folders), c.offered);
    }
}

} // namespace
