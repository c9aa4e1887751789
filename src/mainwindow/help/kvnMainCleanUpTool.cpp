// The iTunes dead-track cleaner as the help part opens it, over the main window.
#include "mainwindow/help/kvnMainHelp.h"
#include "tools/kvnCleanerForm.h"

void TMainHelp::OpenCleanUpTool()
{
    auto* cleaner = new TfmCleaner(QString(), &fWindow);
    cleaner->setAttribute(Qt::WA_DeleteOnClose);
    cleaner->exec();
}
