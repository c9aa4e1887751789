// The iTunes track cleaner as the main window opens it: only once the window that asked for it has
// gone, as a modal window of its own over the main window.
#include "mainwindow/MainWindowFixture.h"
#include "tools/kvnCleanerForm.h"
#include "support/ui/ModalDriver.h"

#include <QListWidget>

namespace {

class MainCleanUpTool : public MainWindowFixture
{
};

TEST_F(MainCleanUpTool, theCleanerOpensOnTheNextTickOverTheMainWindow)
{
    window->DeferCleanUpTool();
    EXPECT_TRUE(window->RunTimer.HasPendingCall());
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

} // namespace
