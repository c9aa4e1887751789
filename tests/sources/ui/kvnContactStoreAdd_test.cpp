// The contacts mode's stores: a vCard folder added from the folder picker is kept in the settings
// beside the mail stores, and the sources hand out the vCard scanner, else Thunderbird's address
// book, else a vCard scanner with no folder that the picker can take one into.
#include "core/kvnScanLog.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "platform/stores/AddressBook.h"
#include "sources/kvnMailSources.h"
#include "sources/kvnOutlookExpressContact.h"
#include "sources/ui/kvnOutlookExpressSelectFolder.h"
#include "sources/uOutlookContactScanner.h"
#include "support/AbookBuilder.h"
#include "support/MailScanFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

class ContactStoreAdd : public kvntest::MailScanFixture
{
protected:
    void SetUp() override
    {
        MailScanFixture::SetUp();
        Settings.ContactFolders.clear();
        Settings.MaildirRoots.clear();
        Logger().StopLogging();
        home = dir.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        InstallMailFolderPicker();
    }
    void TearDown() override
    {
        qputenv("HOME", savedHome);
        SetFolderDialog({});
        Logger().StopLogging();
        Settings.ContactFolders.clear();
        MailScanFixture::TearDown();
    }
    static void whenShown(const std::function<void(TfmSelectOutlookExMailFolder&)>& act)
    {
        QTimer::singleShot(0, [act] {
            auto* window = qobject_cast<TfmSelectOutlookExMailFolder*>(QApplication::activeModalWidget());
            ASSERT_NE(window, nullptr);
            act(*window);
        });
    }

    XdgSandbox sandbox;
    QString home;
    QByteArray savedHome;
};

TEST_F(ContactStoreAdd, anAddedVCardFolderIsKeptAsAContactFolderAndComesBack)
{
    const QString work = dir.path() + QStringLiteral("/Work contacts");
    QDir().mkpath(work + QStringLiteral("/team"));
    SetFolderDialog([work](const QString&, bool) { return std::optional<QStringList>(QStringList{work}); });
    Settings.SetComparisonMode(5);
    auto made = TKvnMailSources().MakeMailScanner(5);
    auto* vcards = dynamic_cast<TOlContactScanner*>(made.get());
    ASSERT_NE(vcards, nullptr) << "with no book at all the vCard scanner serves, to take one";
    EXPECT_TRUE(vcards->Roots().isEmpty());
    QString caption;
    QStringList listed;
    whenShown([&](TfmSelectOutlookExMailFolder& w) {
        caption = w.bAddStore->text();
        w.bAddStore->click();
        for (QTreeWidgetItemIterator it(w.tvFolderList); *it; ++it)
            listed << (*it)->text(0);
        w.bOk->click();
    });
    ASSERT_GE(vcards->AddScanFolder(), 0);
    EXPECT_EQ(caption, QStringLiteral("Add vCard Folder..."));
    EXPECT_EQ(listed, (QStringList{"Work contacts", "team"}));
    EXPECT_EQ(Settings.ContactFolders, QStringList{work});
    EXPECT_TRUE(Settings.MaildirRoots.isEmpty()) << "a vCard folder is no mail store";

    const auto again = TKvnMailSources().MakeMailScanner(5);
    const auto* next = dynamic_cast<const TOlContactScanner*>(again.get());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Roots(), QStringList{work});
}

TEST_F(ContactStoreAdd, theSourcesPreferVCardFoldersThenThunderbirdsBook)
{
    const QString profile = home + QStringLiteral("/.thunderbird/p1.default");
    QDir().mkpath(profile);
    QFile ini(home + QStringLiteral("/.thunderbird/profiles.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p1.default\nDefault=1\n");
    ini.close();
    kvntest::AbookBuilder book(kvn::abook::TAddressBook::PathIn(profile));
    auto made = TKvnMailSources().MakeMailScanner(5);
    const auto* fallback = dynamic_cast<const TOlExContactScanner*>(made.get());
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->ProfileDir(), profile);

    QDir().mkpath(home + QStringLiteral("/.contacts"));
    made = TKvnMailSources().MakeMailScanner(5);
    const auto* vcards = dynamic_cast<const TOlContactScanner*>(made.get());
    ASSERT_NE(vcards, nullptr);
    EXPECT_EQ(vcards->Roots(), QStringList{home + QStringLiteral("/.contacts")});
}

} // namespace
