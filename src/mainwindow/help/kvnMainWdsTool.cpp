// The driver-store cleanup tool as the help part opens it.
#include "mainwindow/help/kvnMainHelp.h"
#include "tools/uFrmWdsTool.h"

void TMainHelp::OpenWdsTool()
{
    TfrmWdsTool::ShowWdsTool();
}
