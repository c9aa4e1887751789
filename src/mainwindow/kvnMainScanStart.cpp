// The big button: what it does in each step, and the checks and hand-over before a scan starts.
// The scan run itself (thread, progress, stop) is in kvnMainScanRun.cpp, its end in
// kvnMainScanFinish.cpp.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Two clicks within this time are one click that bounced.
constexpr qint64 kClickGuardMs = 1000;

// Created at the first call, so it is ready however early a runner is set. The reference lets
// SetScanRunner replace the one instance that crbStartClick uses.
TfmMain::TScanRunner& scanRunner()
{
    static TfmMain::TScanRunner instance;
    return instance;
}

} // namespace

// Replaces the scan run for every window of the process; an empty runner brings StartScanRun back.
void TfmMain::SetScanRunner(TScanRunner runner)
{
    scanRunner() = std::move(runner);
}

// True means go ahead. It asks only if both message settings are on and a scan was started before,
// as fFirstScan turns true with the first start.
bool TfmMain::CheckRescan()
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
    // The tick counts only together with OK; after a cancel the question comes again next time.
    if (doNotShow) {
        Settings.ShowMsgGoToStep = false;
        Settings.SaveSettings(false);
    }
    return true;
}

void TfmMain::crbStartClick(QObject* sender)
{
    // The rescan button and the "Rescan" link of step 2 scan again where the big button would
    // lead on.
    const bool rescan = sender != nullptr && (sender == crbRescan || sender == btnStop);
    const bool idle = crbStartTag == 0;
    // After a scan that found nothing, the button in step 2 leads back to step 1 instead of
    // scanning again.
    if (idle && !rescan && ActiveStep() == 2 && fFirstScan && fLastSummaryInfo.DuplicateItemsCount <= 0) {
        cbStepClick(1);
        return;
    }
    if (idle && !rescan && ActiveStep() == 2 && fLastSummaryInfo.DuplicateItemsCount > 0) {
        crbNextResolveClick();
        return;
    }

    // Compared in bytes, because each limit has its own unit: a maximum of 1 can be more than a
    // minimum of 500. Equal limits pass, and a single limit is not checked.
    if (chkMinSize->isChecked() && chkMaxSize->isChecked() &&
        SizeLimitBytes(nbMaxSize->value(), cbMaxSize->currentIndex()) <
            SizeLimitBytes(nbMinSize->value(), cbMinSize->currentIndex())) {
        TDialog::Message(
            Translate(QStringLiteral("Maximum file size must be greater than or equal to the minimum "
                                     "file size. Please correct values in search filter.")),
            mtInformation, {mbOK});
        return;
    }
    Logger().WriteLog(QStringLiteral("Click button Start (%1)").arg(crbStartTag));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (fLastStartClickMs != 0 && now - fLastStartClickMs < kClickGuardMs)
        return;
    // A dropped click does not renew the time: of clicks at 0, 600 and 1100 ms the second is
    // ignored and the third counts. The guard covers stopping as well as starting.
    fLastStartClickMs = now;
    // A thread still running counts as a scan even when the tag is back at 0, so no second one is
    // started beside it.
    if (!idle || EngineScanThreadExecuting()) {
        StopScanRun();
        return;
    }

    if (!EngineHasImports() && lbInclude->count() == 0) {
        TDialog::Message(
            Translate(QStringLiteral("No folders added! Please add the folders you want to scan to the "
                                     "Include to Scan area and try again.")) +
                QLatin1Char('\n') +
                Translate(QStringLiteral("You can also use the Wizard to walk you through the process.")),
            mtInformation, {mbOK});
        return;
    }
    // Asked only when the checks above have passed, and before anything is cleared, so a cancel
    // leaves the old results in place.
    if (!CheckRescan())
        return;
    if (edIncFileTypes->text().isEmpty())
        edIncFileTypes->setText(Settings.ComparisonMode() == 3 ? DefaultMusicMasks()
                                                               : QStringLiteral("*.*"));

    crbClearResultsClick();
    fFirstScan = true;
    const QStringList include = IncludeFolders();
    const QStringList exclude = ExcludeFolders();
    Logger().WriteLog(QStringLiteral("Scan Mode: ") +
                      TKvnSettings::ComparisonModeName(Settings.ComparisonMode()));
    Logger().WriteLog(QStringLiteral("Include masks: ") + edIncFileTypes->text());
    Logger().WriteLog(QStringLiteral("Exclude masks: ") + edExcFileTypes->text());
    Logger().WriteLog(QStringLiteral("Include folders: \n") + include.join(QLatin1Char('\n')));
    Logger().WriteLog(QStringLiteral("Exclude folders: \n") + exclude.join(QLatin1Char('\n')));
    EngineSetIncludeFileMasks(edIncFileTypes->text());
    EngineSetExcludeFileMasks(edExcFileTypes->text());
    // In master mode the second list holds further folders to scan, not excluded ones. With /a in
    // the first and /b in the second, /a is master and both are scanned. Both branches set all
    // three lists, so none stays from an earlier scan.
    if (Settings.IsMasterMode()) {
        // The master folders are scanned too, and nothing is excluded.
        EngineSetExcludeFilePaths({});
        EngineSetMasterFilePaths(include);
        EngineSetIncludeFilePaths(include + exclude);
    } else {
        EngineSetIncludeFilePaths(include);
        EngineSetExcludeFilePaths(exclude);
        EngineSetMasterFilePaths({});
    }
    // An unticked limit is passed as 0, which also replaces the limit of an earlier scan.
    EngineSetFileSizeMin(
        chkMinSize->isChecked() ? SizeLimitBytes(nbMinSize->value(), cbMinSize->currentIndex()) : 0);
    EngineSetFileSizeMax(
        chkMaxSize->isChecked() ? SizeLimitBytes(nbMaxSize->value(), cbMaxSize->currentIndex()) : 0);

    // Comes last, since the run works with the masks, folders and limits handed over above.
    if (scanRunner())
        scanRunner()(*this);
    else
        StartScanRun();
}
