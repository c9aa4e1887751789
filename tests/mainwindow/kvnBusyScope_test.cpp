// Commands that mark the window busy give it back on every way out: afterwards a click of the
// pointer still reaches the big start button.
#include "ContactsScanned.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "MainWindowFixture.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/ui/kvnSelectFolderBase.h"
#include "sources/uOutlookContactScanner.h"
#include "support/FakeDropbox.h"
#include "support/MailScanFixture.h"
#include "support/ui/ModalDriver.h"
#include "views/results/kvnResultCells.h"

#include <QPushButton>
#include <QToolButton>

namespace {

// Back at step 1 as the user goes there, presses the button where it stands through the window,
// as a real pointer would: the window hands the press to the widget under the pointer, which
// skips a widget that is see-through for the mouse. The button is released away from it, so the
// press starts nothing.
bool startButtonTakesAPress(TfmMain& window)
{
    window.show();
    window.Frame().cbStepClick(1);
    if (!QTest::qWaitForWindowExposed(&window) || !Ui(window).button("crbStart")->isVisible() ||
        !Ui(window).button("crbStart")->isEnabled())
        return false;
    const QPoint centre = Ui(window).button("crbStart")->mapTo(&window, Ui(window).button("crbStart")->rect().center());
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, centre);
    const bool down = Ui(window).button("crbStart")->isDown();
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(1, 1));
    return down;
}

class BusyCommands : public MainWindowFixture
{
public:
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        ClearScannerPlugins();
        EngineFree();
        SetScanSources(nullptr);
    }

    // The "Contacts" mode over a vCard folder of two equal contacts, scanned, one of them ticked.
    void contactsScanned()
    {
        ASSERT_NO_FATAL_FAILURE(ScanTwoEqualContacts(folders.filePath("contacts"), window));
    }

    // The Dropbox mode over a loopback account with one folder.
    void dropboxSignedIn()
    {
        server.addFolder("/Photos");
        scanner = std::make_shared<Scanner::Clouds::DropBox::TScanner>(
            Scanner::Clouds::DropBox::THosts{server.base(), server.base(), server.base()}, "app-key");
        scanner->Rest().SetAuthCode(server.token);
        ClearScannerPlugins();
        ASSERT_TRUE(RegisterScannerPlugin(scanner));
        TfmSelectFolderBase::Install();
        window->Frame().miScanModeCommonClick(11);
        ASSERT_EQ(Settings.ComparisonMode(), 11);
        window->Setup().AddIncludeFolder("/Dropbox/photos/");
    }

    kvntest::FakeDropbox server;
    std::shared_ptr<Scanner::Clouds::DropBox::TScanner> scanner;
};

struct BusyCase
{
    const char* name;
    void (BusyCommands::*prepare)();
    std::function<void(BusyCommands&)> run;
};

class BusyCommand : public BusyCommands, public ::testing::WithParamInterface<BusyCase>
{
};

TEST_P(BusyCommand, startButtonTakesThePointerAfterwards)
{
    if (GetParam().prepare) {
        ASSERT_NO_FATAL_FAILURE((this->*GetParam().prepare)());
    }
    ASSERT_TRUE(startButtonTakesAPress(*window)) << "the button answers before the command";
    GetParam().run(*this);
    // A picker that has just closed leaves events of its own in the queue; the button must answer
    // once they are handled, not only after a restart.
    EXPECT_TRUE(waitUntil([this] { return startButtonTakesAPress(*window); }));
    EXPECT_TRUE(Ui(window).toolButton("btnScanMode")->isEnabled());
}

const BusyCase kCommands[] = {
    {"mergeContacts", &BusyCommands::contactsScanned,
     [](BusyCommands& t) {
         Settings.ShowConfMessages = false;
         t.window->ContactMerge().MergeContacts();
     }},
    {"mergeContactsRefused", &BusyCommands::contactsScanned,
     [](BusyCommands& t) {
         Settings.ShowConfMessages = true;
         t.dialog->setFallback(mrNo);
         t.window->ContactMerge().MergeContactsAndDelete();
     }},
    {"cloudFoldersRefreshed", &BusyCommands::dropboxSignedIn,
     [](BusyCommands& t) { EXPECT_TRUE(t.window->Setup().RefreshCloudFolders(false)); }},
    {"cloudFoldersRefreshedWithoutAnAnswer", &BusyCommands::dropboxSignedIn,
     [](BusyCommands& t) {
         t.scanner->Rest().SetAuthCode({});
         t.scanner->Rest().AuthorizeParams()["ClientID"] = "";
         EXPECT_FALSE(t.window->Setup().RefreshCloudFolders(false));
     }},
    // The picker's Refresh reads the account again, as the list's refresh button does.
    {"cloudFolderPickerRefreshed", &BusyCommands::dropboxSignedIn,
     [](BusyCommands& t) {
         t.server.remove("/Photos"); // the refresh drops the listed folder
         kvntest::WhenModal<TfmSelectFolderBase>([&t](TfmSelectFolderBase* w) {
             ASSERT_TRUE(w);
             // Refresh answers once the picker has opened its first level.
             EXPECT_TRUE(waitUntil([&] {
                 w->RefreshButton()->click();
                 return t.window->Setup().IncludeFolders().isEmpty();
             })) << "the refresh ran";
             w->CancelButton()->click();
         });
         Ui(t.window).button("btnAddFolder")->click();
     }},
    {"listThatCannotBeRead", nullptr,
     [](BusyCommands& t) {
         EXPECT_FALSE(t.window->ListCommands().LoadDuplicateList(t.folders.filePath("missing.dup")));
     }},
};

INSTANTIATE_TEST_SUITE_P(Commands, BusyCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<BusyCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
