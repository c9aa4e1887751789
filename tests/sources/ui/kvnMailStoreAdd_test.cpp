// Adding a Maildir store from the store folder picker: the chooser, the refusal of other folders,
// the store kept in the settings and scanned through the engine.
#include "core/XdgSandbox.h"
#include "core/kvnScanLog.h"
#include "core/ui/kvnWidgetUtils.h"
#include "sources/kvnMailSources.h"
#include "sources/ui/kvnOutlookExpressSelectFolder.h"
#include "sources/uOutlookScanner.h"
#include "support/MailScanFixture.h"
#include "support/MailStoreBuilder.h"
#include "support/WriteFile.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

using kvntest::MailText;
using kvntest::MaildirBuilder;

class MailStoreAdd : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        savedRoots = Settings.MaildirRoots;
        Settings.MaildirRoots.clear();
        Logger().StopLogging();
        home.folder(QStringLiteral("Work"));
        sources->scanner = std::make_shared<TOlScanner>(QStringList{home.root()});
        InstallMailFolderPicker(); // the real window in place of the fixture's scripted picker
    }
    void TearDown() override
    {
        SetFolderDialog({});
        Logger().StopLogging(); // a full save starts the log in the sandbox
        Settings.MaildirRoots = savedRoots;
        MailScanFixture::TearDown();
    }

    // The folder chooser answers `folder`; the number of times it was asked is counted.
    void chooserAnswers(const QString& folder)
    {
        SetFolderDialog([this, folder](const QString&, bool) {
            ++chooserAsked;
            return std::optional<QStringList>(QStringList{folder});
        });
    }

    // Runs `act` on the picker window once it is shown modally.
    static void whenShown(const std::function<void(TfmSelectOutlookExMailFolder&)>& act)
    {
        QTimer::singleShot(0, [act] {
            auto* window = qobject_cast<TfmSelectOutlookExMailFolder*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            act(*window);
        });
    }

    // The mail sources' scanner with neither $MAILDIR nor ~/Maildir (nor a Thunderbird profile).
    std::shared_ptr<IScanEnginePlugin> scannerWithoutDefaultStores() const
    {
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedMaildir = qgetenv("MAILDIR");
        const bool hadMaildir = qEnvironmentVariableIsSet("MAILDIR");
        qputenv("HOME", (dir.path() + QStringLiteral("/nobody")).toUtf8());
        qunsetenv("MAILDIR");
        auto made = TKvnMailSources().MakeMailScanner(4);
        qputenv("HOME", savedHome);
        if (hadMaildir)
            qputenv("MAILDIR", savedMaildir);
        return made;
    }

    static QStringList topLevelTexts(const QTreeWidget& tree)
    {
        QStringList out;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            out << tree.topLevelItem(i)->text(0);
        return out;
    }

    static void choose(TfmSelectOutlookExMailFolder& w, const QString& text)
    {
        const auto found = w.tvFolderList->findItems(text, Qt::MatchRecursive | Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        w.tvFolderList->setCurrentItem(found.first());
        w.bOk->click();
    }

    XdgSandbox sandbox;
    QStringList savedRoots;
    int chooserAsked = 0;
    MaildirBuilder home{dir.path() + QStringLiteral("/Maildir")};
    MaildirBuilder archive{dir.path() + QStringLiteral("/Archive")};
};

TEST_F(MailStoreAdd, addedStoreIsShownKeptAndScannedThroughTheEngine)
{
    archive.folder(QStringLiteral("Old"));
    MailText report;
    MailText lunch;
    lunch.subject = "Lunch";
    home.deliver(QString(), QStringLiteral("1700000000.1.host"), report.bytes());
    home.deliver(QString(), QStringLiteral("1700000001.2.host"), lunch.bytes());
    archive.deliver(QStringLiteral("Old"), QStringLiteral("1700000002.3.host"), report.bytes());
    chooserAnswers(archive.root());

    Settings.SetComparisonMode(4);
    EngineCreate();
    ASSERT_NE(Engine(), nullptr);
    QStringList before, after, chosenAfterAdd;
    bool buttonShown = false;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        before = topLevelTexts(*w.tvFolderList);
        buttonShown = w.bAddStore->isVisibleTo(&w);
        w.bAddStore->click();
        after = topLevelTexts(*w.tvFolderList);
        if (QTreeWidgetItem* current = w.tvFolderList->currentItem())
            chosenAfterAdd << current->text(0);
        choose(w, QStringLiteral("Old"));
    });
    ASSERT_GE(sources->scanner->AddScanFolder(), 0);
    whenShown([&](TfmSelectOutlookExMailFolder& w) { choose(w, QStringLiteral("Inbox")); });
    ASSERT_GE(sources->scanner->AddScanFolder(), 0);

    EXPECT_TRUE(buttonShown);
    EXPECT_EQ(chooserAsked, 1);
    EXPECT_EQ(before, QStringList{QStringLiteral("Inbox")});
    EXPECT_EQ(after, (QStringList{QStringLiteral("Inbox"), QStringLiteral("Archive")}));
    EXPECT_EQ(chosenAfterAdd, QStringList{QStringLiteral("Archive")});
    EXPECT_EQ(Settings.MaildirRoots, QStringList{archive.root()});

    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("1:Archive/Old/:Report"),
                                   QStringLiteral("1:Inbox/:Report")}));

    // The store comes back at the next start: the saved file names it, and the mail sources
    // hand out a scanner that lists it.
    const QStringList added = Settings.MaildirRoots;
    Settings.MaildirRoots.clear();
    Settings.FreeSettingsIniFile();
    Settings.LoadSettings(true);
    EXPECT_EQ(Settings.MaildirRoots, added);

    // With neither $MAILDIR nor ~/Maildir, the added store alone is the mail store.
    const auto made = scannerWithoutDefaultStores();
    const auto* maildir = dynamic_cast<const TOlScanner*>(made.get());
    ASSERT_NE(maildir, nullptr);
    EXPECT_EQ(maildir->Roots(), added);
}

TEST_F(MailStoreAdd, folderThatIsNoMaildirIsRefusedWithTheReason)
{
    const QString plain = dir.path() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(plain + QStringLiteral("/cur"))); // cur/ alone makes no store
    kvntest::WriteFile(plain + QStringLiteral("/notes.txt"), "not mail\n");
    chooserAnswers(plain);

    QStringList after;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        w.bAddStore->click();
        after = topLevelTexts(*w.tvFolderList);
        w.Cancel->click();
    });
    EXPECT_EQ(sources->scanner->AddScanFolder(), -1);

    EXPECT_EQ(chooserAsked, 1);
    EXPECT_EQ(after, QStringList{QStringLiteral("Inbox")});
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_TRUE(dialog->last().message.contains(plain + QStringLiteral(" is not a Maildir mail store")))
        << dialog->last().message.toStdString();
    EXPECT_EQ(dialog->last().type, mtWarning);
    EXPECT_TRUE(Settings.MaildirRoots.isEmpty());
    const auto* maildir = dynamic_cast<const TOlScanner*>(sources->scanner.get());
    ASSERT_NE(maildir, nullptr);
    EXPECT_EQ(maildir->Roots(), QStringList{home.root()});
}

TEST_F(MailStoreAdd, cancelledChooserAndStoreAddedTwiceChangeNothing)
{
    SetFolderDialog([this](const QString&, bool) {
        ++chooserAsked;
        return std::optional<QStringList>();
    });
    QStringList afterCancel, afterTwice;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        w.bAddStore->click();
        afterCancel = topLevelTexts(*w.tvFolderList);
        chooserAnswers(home.root() + QStringLiteral("/."));
        w.bAddStore->click();
        afterTwice = topLevelTexts(*w.tvFolderList);
        w.Cancel->click();
    });
    EXPECT_EQ(sources->scanner->AddScanFolder(), -1);
    EXPECT_EQ(chooserAsked, 2);
    EXPECT_EQ(afterCancel, QStringList{QStringLiteral("Inbox")});
    EXPECT_EQ(afterTwice, QStringList{QStringLiteral("Inbox")});
    EXPECT_EQ(dialog->count(), 0u);
    EXPECT_TRUE(Settings.MaildirRoots.isEmpty()); // the store was there already
}

// No $MAILDIR, no ~/Maildir, no Thunderbird profile: the mode still starts, and its picker says that
// no store was found and offers to add one kept elsewhere.
TEST_F(MailStoreAdd, withoutAnyStoreTheModeStartsAndThePickerOffersToAddOne)
{
    archive.folder(QStringLiteral("Old"));
    chooserAnswers(archive.root());
    auto maildir = std::dynamic_pointer_cast<TOlScanner>(scannerWithoutDefaultStores());
    ASSERT_NE(maildir, nullptr) << "the mode must not fail for want of a store";
    EXPECT_TRUE(maildir->Roots().isEmpty());
    sources->scanner = maildir;

    bool noteShown = false, treeShown = true, noteAfterAdd = true;
    QString note;
    QStringList after;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        noteShown = w.lbNoStore->isVisibleTo(&w);
        treeShown = w.tvFolderList->isVisibleTo(&w);
        note = w.lbNoStore->text();
        ASSERT_TRUE(w.bAddStore->isVisibleTo(&w));
        w.bAddStore->click();
        noteAfterAdd = w.lbNoStore->isVisibleTo(&w);
        after = topLevelTexts(*w.tvFolderList);
        choose(w, QStringLiteral("Old"));
    });
    EXPECT_GE(sources->scanner->AddScanFolder(), 0);
    EXPECT_TRUE(noteShown);
    EXPECT_FALSE(treeShown);
    EXPECT_TRUE(note.contains(QStringLiteral("No mail store was found."))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("\"Add Maildir...\""))) << note.toStdString();
    EXPECT_FALSE(noteAfterAdd);
    EXPECT_EQ(after, QStringList{QStringLiteral("Inbox")}) << "the added store is the first one";
    EXPECT_EQ(Settings.MaildirRoots, QStringList{archive.root()});
}

} // namespace
