// The driver-store cleanup tool as the main window opens it.
#include "mainwindow/kvnMain.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "tools/uFrmWdsTool.h"

void TfmMain::DeferWdsTool()
{
    fScan->RunTimer().Defer([this] { WdsTool(); });
}

void TfmMain::WdsTool()
{
    fScan->RunTimer().SetEnabled(false);
    TfrmWdsTool::ShowWdsTool();
}
