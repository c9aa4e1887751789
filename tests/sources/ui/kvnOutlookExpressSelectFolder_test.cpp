// The store folder picker window over a real Maildir store.
#include "sources/ui/kvnOutlookExpressSelectFolder.h"
#include "sources/kvnOutlookExpressContact.h"
#include "sources/uOutlookContactScanner.h"
#include "sources/uOutlookScanner.h"
#include "support/MailStoreBuilder.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

namespace {

class MailFolderPicker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store.folder(QStringLiteral("Work"));
        store.folder(QStringLiteral("Work.2019"));
        // "Entw&APw-rfe": a name as IMAP servers write "Entwürfe".
        store.folder(QStringLiteral("Entw&APw-rfe"));
        store.folder(QStringLiteral("Trash"));
        InstallMailFolderPicker();
    }
    void TearDown() override { SetOlFolderPicker(nullptr); }

    // Runs `act` on the picker window once it is shown modally.
    static void whenShown(const std::function<void(TfmSelectOutlookExMailFolder&)>& act)
    {
        QTimer::singleShot(0, [act] {
            auto* window = qobject_cast<TfmSelectOutlookExMailFolder*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            act(*window);
        });
    }

    QTemporaryDir dir;
    kvntest::MaildirBuilder store{dir.path() + QStringLiteral("/Maildir")};
    TOlScanner scanner{QStringList{dir.path() + QStringLiteral("/Maildir")}};
};

QStringList treeTexts(const QTreeWidget& tree)
{
    QStringList out;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&tree)); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            ++depth;
        out << QString(depth * 2, QLatin1Char(' ')) + (*it)->text(0);
    }
    return out;
}

TEST_F(MailFolderPicker, showsTheStoreTreeAndAddsTheChosenFolder)
{
    QStringList shown;
    bool okEnabledBeforeChoice = true;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        shown = treeTexts(*w.tvFolderList);
        okEnabledBeforeChoice = w.bOk->isEnabled();
        w.bOk->click(); // nothing chosen: the window stays
        ASSERT_TRUE(w.isVisible());
        const auto found = w.tvFolderList->findItems(QStringLiteral("2019"), Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        w.tvFolderList->setCurrentItem(found.first());
        w.bOk->click();
    });
    EXPECT_EQ(scanner.AddScanFolder(), 0);
    EXPECT_FALSE(okEnabledBeforeChoice);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Inbox"), QString::fromUtf8("  Entw\xc3\xbcrfe"),
                                  QStringLiteral("  Work"), QStringLiteral("    2019")}))
        << shown.join(QLatin1Char('|')).toStdString();
    QStringList names;
    scanner.GetScanFolderNames(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("Inbox/Work/2019/")});
}

TEST_F(MailFolderPicker, cancelAndDoubleClick)
{
    whenShown([](TfmSelectOutlookExMailFolder& w) {
        w.tvFolderList->setCurrentItem(w.tvFolderList->topLevelItem(0));
        w.Cancel->click();
    });
    EXPECT_EQ(scanner.AddExcludeFolder(), -1);
    whenShown([](TfmSelectOutlookExMailFolder& w) {
        QTreeWidgetItem* inbox = w.tvFolderList->topLevelItem(0);
        emit w.tvFolderList->itemDoubleClicked(inbox, 0);
    });
    EXPECT_EQ(scanner.AddExcludeFolder(), 0);
    QStringList names;
    scanner.GetExcludeFolderNames(names);
    EXPECT_EQ(names, QStringList{QStringLiteral("Inbox/")});
}

TEST_F(MailFolderPicker, screenshotForReview)
{
    // Written for a person to look at (KORVANE_SHOT_DIR); the test itself checks the fitted texts.
    whenShown([](TfmSelectOutlookExMailFolder& w) {
        w.tvFolderList->setCurrentItem(w.tvFolderList->topLevelItem(0));
        const QByteArray out = qgetenv("KORVANE_SHOT_DIR");
        if (!out.isEmpty())
            w.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/mail-folder-picker.png"));
        for (QPushButton* b : {w.bAddStore, w.bOk, w.Cancel}) {
            EXPECT_TRUE(b->isVisibleTo(&w)) << b->text().toStdString();
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
        w.Cancel->click();
    });
    EXPECT_EQ(scanner.AddScanFolder(), -1);
}

TEST_F(MailFolderPicker, theContactPickersAreTitledForContacts)
{
    TOlExContactScanner book(dir.path());
    TOlContactScanner vcards(QStringList{dir.path()});
    for (TMailScannerBase* contacts : std::initializer_list<TMailScannerBase*>{&book, &vcards}) {
        QString title;
        whenShown([&](TfmSelectOutlookExMailFolder& w) {
            title = w.windowTitle();
            w.Cancel->click();
        });
        EXPECT_EQ(contacts->AddScanFolder(), -1);
        EXPECT_EQ(title, QStringLiteral("Please Select Contacts Folder"));
    }
}

} // namespace
