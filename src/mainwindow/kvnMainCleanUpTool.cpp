// The iTunes dead-track cleaner as the main window opens it.
#include "mainwindow/kvnMain.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "tools/kvnCleanerForm.h"

void TfmMain::DeferCleanUpTool()
{
    fScan->RunTimer().Defer([this] { CleanUpTool(); });
}

void TfmMain::CleanUpTool()
{
    fScan->RunTimer().SetEnabled(false);
    auto* cleaner = new TfmCleaner(QString(), this);
    cleaner->setAttribute(Qt::WA_DeleteOnClose);
    cleaner->exec();
}
