// The store folder picker window over a real Maildir store.
#include "sources/ui/kvnOutlookExpressSelectFolder.h"
#include "sources/kvnOutlookExpress.h"
#include "sources/kvnOutlookExpressContact.h"
#include "sources/uOutlookContactScanner.h"
#include "sources/uOutlookScanner.h"
#include "support/MailStoreBuilder.h"
#include "support/ScriptedDialog.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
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

// A folder whose cut-short change cannot be finished is shown greyed, its tip the message naming
// the journal; chosen anyway, the window gives the message and nothing is added.
TEST_F(MailFolderPicker, aRefusedMboxFolderIsMarkedAndCannotBeChosen)
{
    kvntest::ThunderbirdBuilder tb(dir.path() + QStringLiteral("/.thunderbird"));
    kvntest::MailText filler;
    filler.subject = "Filler";
    const QString inbox =
        tb.mbox(QStringLiteral("Inbox"),
                kvntest::ThunderbirdBuilder::entry(filler.bytes() + QByteArray(200'000, 'f') + "\n", -1) +
                    kvntest::ThunderbirdBuilder::entry(kvntest::MailText().bytes(), -1));
    tb.mbox(QStringLiteral("Other"), kvntest::ThunderbirdBuilder::entry(kvntest::MailText().bytes()));
    ASSERT_TRUE(kvntest::KillMboxRemoval(inbox));
    const QStringList beside = QDir(tb.local()).entryList({QStringLiteral(".Inbox.korvane-change-*")},
                                                          QDir::Files | QDir::Hidden);
    ASSERT_EQ(beside.size(), 1);
    const QString journal = tb.local() + QLatin1Char('/') + beside.front();
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes[bytes.indexOf("\n\n") + 40] ^= 0x20;
    f.seek(0);
    f.write(bytes);
    f.close();
    TOlExScanner local(tb.profile());
    local.RecoverFolders();
    ScopedScriptedDialog dialog;

    QStringList shown;
    QString tip;
    bool greyed = false;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        shown = treeTexts(*w.tvFolderList);
        QTreeWidgetItem* marked = w.tvFolderList->topLevelItem(0);
        tip = marked->toolTip(0);
        greyed = marked->foreground(0).color() != w.tvFolderList->topLevelItem(1)->foreground(0).color();
        w.tvFolderList->setCurrentItem(marked);
        w.bOk->click();
    });
    EXPECT_EQ(local.AddScanFolder(), -1);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Inbox (damaged change: see message)"), QStringLiteral("Other")}));
    EXPECT_TRUE(tip.contains(journal) && tip.contains(inbox)) << tip.toStdString();
    EXPECT_TRUE(greyed);
    ASSERT_EQ(dialog->requests().size(), 1u);
    EXPECT_TRUE(dialog->requests().front().message.contains(journal));
    QStringList names;
    local.GetScanFolderNames(names);
    EXPECT_TRUE(names.isEmpty());
}

} // namespace
