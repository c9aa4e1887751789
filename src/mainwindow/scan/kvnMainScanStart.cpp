// The big button: what it does in each step, and the checks and hand-over before a scan starts.
// The scan run itself (thread, progress, stop) is in kvnMainScanRun.cpp, its end in
// kvnMainScanFinish.cpp.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Two clicks within this time are one click that bounced.
constexpr qint64 kClickGuardMs = 1000;

TMainScan::TScanRunner& scanRunner()
{
    static TMainScan::TScanRunner instance;
    return instance;
}

} // namespace

void TMainScan::SetScanRunner(TScanRunner runner)
{
    scanRunner() = std::move(runner);
}

bool TMainScan::CheckRescan()
{
    if (!Settings.ShowConfMessages || !Settings.ShowMsgGoToStep || !fFirstScan)
        return true;
    bool doNotShow = false;
    const int answer =
        TDialog::MessageCheck(Translate(QStringLiteral("Results will be cleared if you start a new scan")),
                              mtWarning, {mbOK, mbCancel}, doNotShow,
                              Translate(QStringLiteral("Do not show again")), QStringLiteral("Korvane"));
    if (answer != mrOk)
        return false;
    if (doNotShow) {
        Settings.ShowMsgGoToStep = false;
        Settings.SaveSettings(false);
    }
    return true;
}

void TMainScan::crbStartClick(QObject* sender)
{
    // The rescan button and the "Rescan" link of step 2 scan again where the big button would
    // lead on.
    const bool rescan = sender != nullptr && (sender == crbRescan || sender == btnStop);
    const bool idle = fStartTag == 0;
    if (idle && !rescan && fContext->frame.ActiveStep() == 2 && fFirstScan && fLastSummaryInfo.DuplicateItemsCount <= 0) {
        fContext->frame.cbStepClick(1);
        return;
    }
    if (idle && !rescan && fContext->frame.ActiveStep() == 2 && fLastSummaryInfo.DuplicateItemsCount > 0) {
        fContext->itemCommands.crbNextResolveClick();
        return;
    }

    if (!fContext->setup.CheckSizeLimits())
        return;
    Logger().WriteLog(QStringLiteral("Click button Start (%1)").arg(fStartTag));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (fLastStartClickMs != 0 && now - fLastStartClickMs < kClickGuardMs)
        return;
    fLastStartClickMs = now;
    if (!idle || EngineScanThreadExecuting()) {
        StopScanRun();
        return;
    }

    if (!EngineHasImports() && !fContext->setup.HasIncludeFolders()) {
        TDialog::Message(
            Translate(QStringLiteral("No folders added! Please add the folders you want to scan to the "
                                     "Include to Scan area and try again.")) +
                QLatin1Char('\n') +
                Translate(QStringLiteral("You can also use the Wizard to walk you through the process.")),
            mtInformation, {mbOK});
        return;
    }
    // An import asked for a new result already: the question is for a scan started over a result.
    if (!EngineHasImports() && !CheckRescan())
        return;
    const TScanRequest request = fContext->setup.ScanRequest();

    fContext->undo.crbClearResultsClick();
    fFirstScan = true;
    ApplyScanRequest(request);

    if (scanRunner())
        scanRunner()(fContext->window);
    else
        StartScanRun();
}
