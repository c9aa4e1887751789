// The driver-store cleanup tool as the main window opens it.
#include "mainwindow/kvnMain.h"
#include "tools/uFrmWdsTool.h"

void TfmMain::DeferWdsTool()
{
    RunTimer.Defer([this] { WdsTool(); });
}

void TfmMain::WdsTool()
{
    RunTimer.SetEnabled(false);
    TfrmWdsTool::ShowWdsTool();
}
