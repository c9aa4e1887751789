// The help part as the window's callers reach it: the installers of the windows it opens, the
// log folder, the tips, the windows shown at start-up; and step 1 filled from the scan wizard's
// answer.
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/dialogs/kvnUpdate.h"
#include "views/dialogs/kvnWLCM.h"
#include "views/results/kvnFilePreview.h"

#include <QPushButton>

#include <QPushButton>

void TfmMain::SetScanWizard(TScanWizard wizard)
{
    TMainHelp::SetScanWizard(std::move(wizard));
}

void TfmMain::SetResolveAssistant(TWindowCommand assistant)
{
    TMainHelp::SetResolveAssistant(std::move(assistant));
}

void TfmMain::SetQuickStartGuideFolder(const QString& folder)
{
    TMainHelp::SetQuickStartGuideFolder(folder);
}

void TfmMain::SetAboutWindow(TWindowCommand about)
{
    TMainHelp::SetAboutWindow(std::move(about));
}

void TfmMain::StartupWindows()
{
    InstallFilePreviewHooks();
    ShowWelcomeAtStartup();
    if (Settings.CheckForUpdates)
        ShowUpdateDialog(true);
    if (Settings.LaunchWizard)
        fHelp->RunScanWizard();
}

void TfmMain::miOpenLogsClick()
{
    fHelp->OpenLogs();
}

void TfmMain::ApplyScanWizardAnswer(const TMainHelp::TScanWizardAnswer& answer)
{
    fSetup->TakeWizardAnswer(answer.masks, answer.folders);
    crbStartClick(crbStart);
}

void TfmMain::ShowTipBalloon(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind)
{
    fHelp->ShowTip(control, point, arrow, kind);
}
