// The iTunes dead-track cleaner as the main window opens it.
#include "mainwindow/kvnMain.h"
#include "tools/kvnCleanerForm.h"

void TfmMain::DeferCleanUpTool()
{
    RunTimer.Defer([this] { CleanUpTool(); });
}

void TfmMain::CleanUpTool()
{
    RunTimer.SetEnabled(false);
    auto* cleaner = new TfmCleaner(QString(), this);
    cleaner->setAttribute(Qt::WA_DeleteOnClose);
    cleaner->exec();
}
