// The Dropbox mode in the main window: the include list's add button opens the account's live
// folder picker, and the chosen folder is scanned over loopback HTTP.
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/results/kvnScanEngineViews.h"
#include "MainWindowFixture.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/ui/kvnSelectFolderBase.h"
#include "support/FakeDropbox.h"
#include "support/ui/ModalDriver.h"

#include <functional>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Every test starts with the window in mode 11 and one registered scanner that talks to the
// loopback server. The account's three files share the hash "h1" and the size 10, so the folder
// lists alone decide how many of them a scan reports as copies.
class CloudFolders : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        server.addFolder("/Photos");
        server.addFolder("/Photos/Trip");
        server.addFolder("/Docs");
        server.addFile("/Photos/a.jpg", "h1", 10);
        server.addFile("/Photos/Trip/b.jpg", "h1", 10);
        server.addFile("/Docs/a.jpg", "h1", 10); // outside the chosen folder
        scanner = std::make_shared<Scanner::Clouds::DropBox::TScanner>(
            Scanner::Clouds::DropBox::THosts{server.base(), server.base(), server.base()}, "app-key");
        scanner->Rest().SetAuthCode(server.token);
        // The plug-in registry is shared by the whole process. Emptying it first leaves this
        // scanner as the one plug-in in it, and TearDown empties it again for the next test.
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(scanner));
        TfmSelectFolderBase::Install();
        window->Frame().miScanModeCommonClick(11);
        ASSERT_EQ(Settings.ComparisonMode(), 11);
    }
    void TearDown() override
    {
        ClearScannerPlugins();
        Settings.SetComparisonMode(0);
    }

    // Declared before the scanner, so the fixture lets go of its scanner before the server is
    // destroyed.
    kvntest::FakeDropbox server;
    std::shared_ptr<Scanner::Clouds::DropBox::TScanner> scanner;
};

TEST_F(CloudFolders, pickedFolderIsListedAndScannedAndTheStartButtonStillAnswers)
{
    QStringList captions;
    // On a busy machine the picker shows while the account still loads, OK off until it is there.
    const QDeadlineTimer loaded(10000);
    // A std::function because the handler has to name itself: while OK is off it arms itself again
    // for the same open picker and returns, which lets the account go on loading. After ten
    // seconds it stops waiting and carries on, so a picker that never loads cannot keep it going
    // round for ever.
    std::function<void(TfmSelectFolderBase*)> pick = [&](TfmSelectFolderBase* w) {
        ASSERT_TRUE(w);
        if (!w->OkButton()->isEnabled() && !loaded.hasExpired()) {
            kvntest::WhenModal<TfmSelectFolderBase>(pick);
            return;
        }
        captions << w->windowTitle();
        // The item is taken by its position, so its text is checked before it is made current.
        QTreeWidgetItem* photos = w->Tree()->topLevelItem(0)->child(1);
        ASSERT_EQ(photos->text(0), "Photos");
        w->Tree()->setCurrentItem(photos);
        w->OkButton()->click();
    };
    // Armed before the click, since the click returns only once the picker has closed; the
    // captions are checked right after it.
    kvntest::WhenModal<TfmSelectFolderBase>(pick);
    Ui(window).button("btnAddFolder")->click();
    EXPECT_EQ(captions, QStringList{"Include to Scan"});
    // The list keeps the folder in its own form: "/Photos" in the account becomes
    // "/Dropbox/photos/", in lower case, with the service in front and a closing slash.
    ASSERT_EQ(window->Setup().IncludeFolders(), QStringList{"/Dropbox/photos/"});

    // A click from the pointer reaches the button only when it is not see-through for the mouse.
    EXPECT_FALSE(Ui(window).button("crbStart")->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    // The scan runs in a thread of its own, so the items are counted only when the window's start
    // tag is back at 0 and the thread has ended.
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    EXPECT_EQ(EngineItemCount(), 2) << "the two copies below /Photos, not the one in /Docs";
}

// Two included folders and one excluded folder go in. Once /Docs and /Photos/Trip are gone from
// the account, the refresh leaves "/Dropbox/photos/" alone in the include list and nothing in the
// exclude list.
TEST_F(CloudFolders, refreshDropsFoldersGoneFromTheAccountAndClearsTheResults)
{
    window->Setup().AddIncludeFolder("/Dropbox/photos/");
    window->Setup().AddIncludeFolder("/Dropbox/docs/");
    window->Setup().AddExcludeFolder("/Dropbox/photos/trip/");
    // A first scan gives the refresh something to clear: with the trip folder excluded,
    // /Photos/a.jpg and /Docs/a.jpg still make a pair.
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    ASSERT_GT(EngineItemCount(), 0);
    Settings.ShowConfMessages = false; // no question before the results go

    server.remove("/Docs");
    server.remove("/Photos/Trip");
    // Checked on its own because click() also works on a hidden button.
    ASSERT_FALSE(Ui(window).toolButton("imgDBoxRefreshIn")->isHidden());
    Ui(window).toolButton("imgDBoxRefreshIn")->click();

    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{"/Dropbox/photos/"});
    EXPECT_TRUE(window->Setup().ExcludeFolders().isEmpty());
    EXPECT_EQ(EngineItemCount(), 0);
    EXPECT_TRUE(Ui(window).widget("layInclude")->isEnabled());
    EXPECT_TRUE(Ui(window).button("btnAddFolder")->isEnabled());
}

TEST_F(CloudFolders, refreshWithoutAnAnswerEmptiesBothLists)
{
    window->Setup().AddIncludeFolder("/Dropbox/photos/");
    window->Setup().AddExcludeFolder("/Dropbox/photos/trip/");
    // No sign-in possible: the account gives no folders at all.
    scanner->Rest().SetAuthCode({});
    scanner->Rest().AuthorizeParams()["ClientID"] = "";

    // A refresh that gets no answer returns false and empties the lists; the old folders are not
    // kept.
    EXPECT_FALSE(window->Setup().RefreshCloudFolders(false));
    EXPECT_TRUE(window->Setup().IncludeFolders().isEmpty());
    EXPECT_TRUE(window->Setup().ExcludeFolders().isEmpty());
    EXPECT_TRUE(Ui(window).button("crbStart")->isEnabled());
}

TEST_F(CloudFolders, refreshButtonsShowOnlyInTheCloudModes)
{
    EXPECT_FALSE(Ui(window).toolButton("imgDBoxRefreshIn")->isHidden());
    EXPECT_FALSE(Ui(window).toolButton("imgDBoxRefreshEx")->isHidden());
    window->Frame().miScanModeCommonClick(0);
    EXPECT_TRUE(Ui(window).toolButton("imgDBoxRefreshIn")->isHidden());
    EXPECT_TRUE(Ui(window).toolButton("imgDBoxRefreshEx")->isHidden());
    EXPECT_FALSE(window->Setup().RefreshCloudFolders(true)) << "no plug-in serves the local mode";
}

// The way from the failed scan to the settings: the scan asks a yes/no question, Yes defers the
// settings command, and the deferred call opens the window on the cloud page.
TEST_F(CloudFolders, aScanWithoutAnApplicationToSignInWithOffersTheCloudSettings)
{
    window->Setup().AddIncludeFolder("/Dropbox/photos/");
    scanner->Rest().SetAuthCode({});
    scanner->Rest().AuthorizeParams()["ClientID"] = "";
    QStringList pages;
    // Takes the place of the settings window. The page has to be read in here, while the command
    // runs, because it is empty again afterwards.
    TMainFrame::SetSettingsWindow([&] {
        pages << window->Frame().SettingsPageToOpen();
        return false;
    });
    // The callback holds references to locals of this test, so it is taken out before they go,
    // also when an assertion ends the test early.
    const auto reset = qScopeGuard([] { TMainFrame::SetSettingsWindow({}); });
    dialog->queueAnswer(mrYes);
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    // The question may come after the scan has ended, so it gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return dialog->count() > 0; }));
    EXPECT_TRUE(dialog->last().message.contains("no cloud credentials"))
        << dialog->last().message.toStdString();
    EXPECT_EQ(dialog->last().buttons, (TMsgDlgButtons{mbYes, mbNo}));
    runDeferred();
    EXPECT_EQ(pages, QStringList{"tabCloud"});
    // The next settings command opens on the first page again.
    EXPECT_TRUE(window->Frame().SettingsPageToOpen().isEmpty());
    EXPECT_TRUE(server.requests.isEmpty());
}

} // namespace
