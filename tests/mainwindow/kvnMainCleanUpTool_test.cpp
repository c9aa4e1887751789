// The iTunes track cleaner as the main window opens it: only once the window that asked for it has
// gone, as a modal window of its own over the main window. The driver-store cleanup the same way,
// as a window beside it.
#include "mainwindow/MainWindowFixture.h"
#include "support/FakeDkms.h"
#include "tools/kvnCleanerForm.h"
#include "tools/uFrmWdsTool.h"
#include "support/ui/ModalDriver.h"

#include <QListWidget>
#include <QScopeGuard>

namespace {

class MainCleanUpTool : public MainWindowFixture
{
};

class MainDriverStoreTool : public MainWindowFixture
{
};

TEST_F(MainCleanUpTool, theCleanerOpensOnTheNextTickOverTheMainWindow)
{
    window->DeferCleanUpTool();
    EXPECT_TRUE(window->Scan().RunTimer().HasPendingCall());
    bool opened = false;
    kvntest::WhenModal<TfmCleaner>([&](TfmCleaner* cleaner) {
        ASSERT_TRUE(cleaner);
        opened = true;
        EXPECT_EQ(cleaner->parentWidget(), window.get());
        EXPECT_FALSE(cleaner->Running());
        cleaner->bClose->click();
    });
    runDeferred();
    EXPECT_TRUE(opened);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainDriverStoreTool, theToolOpensOnTheNextTickNotBefore)
{
    kvntest::FakeDkms dkms;
    const auto closeTool = qScopeGuard([] { TfrmWdsTool::FreeInstance(); });
    ASSERT_EQ(TfrmWdsTool::Instance(), nullptr);
    window->DeferWdsTool();
    EXPECT_TRUE(window->Scan().RunTimer().HasPendingCall());
    EXPECT_EQ(TfrmWdsTool::Instance(), nullptr) << "opened while the window that asked was still up";
    runDeferred();
    ASSERT_NE(TfrmWdsTool::Instance(), nullptr);
    EXPECT_TRUE(TfrmWdsTool::Instance()->isVisible());
}

} // namespace
