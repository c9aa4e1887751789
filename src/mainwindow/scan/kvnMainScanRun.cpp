// The scan run: the step-2 progress view, the start after the hand-over, the stop, and the poll
// of the engine's progress snapshot.
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/kvnControlUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnProgressRing.h"
#include "mainwindow/scan/kvnSleepInhibitor.h"
#include "mainwindow/scan/kvnTaskbarProgress.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

// The engine's snapshot changes slowly enough that once a second shows every phase.
constexpr int kScanTimerMs = 1000;
// One step of the dots animation.
constexpr int kProgressAnimMs = 500;
// The remaining time counts down by one each second between two estimates.
constexpr int kRemainingTimerMs = 1000;
// The ring fades out within this time once the scan is complete.
constexpr int kFadeOutMs = 1000;
// Estimates near the end are mostly the list building, which the estimate does not cover.
constexpr int kNoEstimateFromPercent = 98;

// The big button: the largest caption in step 1, smaller ones for the longer captions after it;
// at least as wide as the design, and wide enough for the caption with its margin.
constexpr int kStartFontStep1 = 36;
constexpr int kStartFontRunning = 30;
constexpr int kStartFontOther = 25;
constexpr int kStartTextMargin = 30;
constexpr int kStartMinimumWidth = 314;

// The two looks of btnStop: ShowScanComplete gives it the grey style while a click stops the run,
// and the blue one once the same button reads "Rescan".
constexpr const char* kStopLinkStyle =
    "QPushButton { border: none; color: #959595; } QPushButton:hover { color: #7C7C7C; }";
constexpr const char* kRescanLinkStyle =
    "QPushButton { border: none; color: #237EAD; } QPushButton:hover { color: #247199; }";

// The link inside the ring and the rescan button: the language's own word is longer elsewhere.
void setLinkFont(QPushButton* link)
{
    // The size is chosen from the language code at the moment of the call, so a font set here
    // keeps its size until the function is called for that button again.
    QFont font = link->font();
    font.setPointSize(Settings.TranslationLanguageCode == QLatin1String("en") ? 16 : 14);
    font.setUnderline(true);
    link->setFont(font);
}

} // namespace

TMainScan::TMainScan(QWidget& window) : fWindow(window)
{
    // The found figures count the copies beside the one that stays, which the ticks decide.
    TResultListEvents& events = TResultListEvents::Instance();
    connect(&events, &TResultListEvents::SelectionChanged, this, [this] { ScheduleSummaryRefresh(); });
    connect(&events, &TResultListEvents::ListChanged, this, [this] { ScheduleSummaryRefresh(); });
}

TMainScan::~TMainScan() = default;

// The button is built apart from the step-2 page, yet StartScanRun, SetScanButtonsRunning and
// ShowScanComplete use it without a null check, so this has to run before any of them. The click
// hands the button itself to crbStartClick, which btnStop and crbRescan share.
void TMainScan::BuildStartButton(QWidget* parent, QBoxLayout* footer)
{
    crbStart = new QPushButton(QStringLiteral("START  SCAN"), parent);
    crbStart->setObjectName(QStringLiteral("crbStart"));
    // This width holds only until crbStartApplyStyleLookup first runs, which raises the minimum to
    // kStartMinimumWidth or more.
    crbStart->setMinimumSize(220, 48);
    connect(crbStart, &QPushButton::clicked, this, [this] { crbStartClick(crbStart); });
    footer->addWidget(crbStart);
}

// The page stacks three alternatives in one column: the hint to return to step 1, the progress
// ring and the summary. Only the hint shows at first, and ShowScanComplete switches between the
// others. The page is created without a parent, so the caller has to place it in a widget that
// takes ownership. The timers are set up here but not started.
QWidget* TMainScan::BuildPage()
{
    layStep2 = new QWidget;
    layStep2->setObjectName(QStringLiteral("layStep2"));
    auto* column = new QVBoxLayout(layStep2);
    txtStep2Zero = new QLabel(
        QStringLiteral("Please RETURN to Step 1\nto START YOUR SCAN FOR DUPLICATE FILES"), layStep2);
    txtStep2Zero->setObjectName(QStringLiteral("txtStep2Zero"));
    txtStep2Zero->setAlignment(Qt::AlignCenter);
    column->addWidget(txtStep2Zero, 1);

    layProgress = new QWidget(layStep2);
    layProgress->setObjectName(QStringLiteral("layProgress"));
    auto* progressColumn = new QVBoxLayout(layProgress);
    imgProgressBar = new TProgressRing(layProgress);
    txtProgressStatus = new QLabel(imgProgressBar);
    txtProgressStatus->setObjectName(QStringLiteral("txtProgressStatus"));
    txtProgressStatus->setAlignment(Qt::AlignCenter);
    QFont phaseFont = txtProgressStatus->font();
    phaseFont.setPointSize(18);
    phaseFont.setBold(true);
    txtProgressStatus->setFont(phaseFont);
    txtProgressAnim = new QLabel(imgProgressBar);
    txtProgressAnim->setObjectName(QStringLiteral("txtProgressAnim"));
    txtProgressAnim->setAlignment(Qt::AlignCenter);
    btnStop = new QPushButton(imgProgressBar);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setFlat(true);
    btnStop->setCursor(Qt::PointingHandCursor);
    setLinkFont(btnStop);
    connect(btnStop, &QPushButton::clicked, this, [this] { crbStartClick(btnStop); });
    imgProgressBar->SetOverlay(txtProgressStatus, txtProgressAnim, btnStop);
    progressColumn->addWidget(imgProgressBar, 1);
    lbTimeRemain = new QLabel(layProgress);
    lbTimeRemain->setObjectName(QStringLiteral("lbTimeRemain"));
    lbTimeRemain->setAlignment(Qt::AlignCenter);
    progressColumn->addWidget(lbTimeRemain);
    // The effect sits on the whole container, so the ring, its overlay and the time label fade as
    // one.
    fProgressOpacity = new QGraphicsOpacityEffect(layProgress);
    fProgressOpacity->setObjectName(QStringLiteral("fProgressOpacity"));
    fProgressOpacity->setOpacity(1);
    layProgress->setGraphicsEffect(fProgressOpacity);
    fAnimLayProgress = new QPropertyAnimation(fProgressOpacity, "opacity", &fWindow);
    fAnimLayProgress->setObjectName(QStringLiteral("fAnimLayProgress"));
    fAnimLayProgress->setDuration(kFadeOutMs);
    fAnimLayProgress->setStartValue(1.0);
    fAnimLayProgress->setEndValue(0.0);
    // This runs only when the fade reaches its end, not when ShowScanComplete(false) stops it
    // halfway. The opacity goes back to 1 after the container is hidden, so the faded ring does
    // not flash up, and the next run does not start with an invisible one.
    connect(fAnimLayProgress, &QPropertyAnimation::finished, this, [this] {
        layProgress->hide();
        fProgressOpacity->setOpacity(1);
        layInfoStep2->show();
        UpdateStep2Summary();
    });
    column->addWidget(layProgress, 1);

    layInfoStep2 = new QWidget(layStep2);
    layInfoStep2->setObjectName(QStringLiteral("layInfoStep2"));
    auto* infoColumn = new QVBoxLayout(layInfoStep2);
    auto* boxes = new QHBoxLayout;
    boxes->addStretch();
    // Builds one figure of the summary: a large number with a caption below and, where a unit
    // pointer is given, a smaller unit label beside the number. The labels are written into the
    // members through the references, so those may be used only after the call. It needs
    // layInfoStep2 to exist already, as the area's parent.
    auto box = [this, boxes](QLabel*& count, QLabel*& caption, QLabel** unit) {
        auto* area = new QWidget(layInfoStep2);
        auto* areaColumn = new QVBoxLayout(area);
        auto* countRow = new QHBoxLayout;
        count = new QLabel(area);
        QFont big = count->font();
        big.setPointSize(36);
        big.setBold(true);
        count->setFont(big);
        countRow->addStretch();
        countRow->addWidget(count);
        if (unit) {
            *unit = new QLabel(area);
            QFont unitFont = big;
            unitFont.setPointSize(18);
            (*unit)->setFont(unitFont);
            countRow->addWidget(*unit, 0, Qt::AlignBottom);
        }
        countRow->addStretch();
        caption = new QLabel(area);
        caption->setAlignment(Qt::AlignCenter);
        areaColumn->addLayout(countRow);
        areaColumn->addWidget(caption);
        boxes->addWidget(area);
        return area;
    };
    box(txtCountFilesScaned, lbFilesScanned, nullptr);
    box(txtCountDupl, lbDuplicatesFilesF, nullptr);
    // Only this area is kept in a member, so the space figure can be handled as a whole, apart
    // from the two counts.
    layInfoCountSU = box(txtCountSpaceUsed, lbSpaceUsage, &txtCountSpaceUsedMetr);
    txtCountFilesScaned->setObjectName(QStringLiteral("txtCountFilesScaned"));
    lbFilesScanned->setObjectName(QStringLiteral("lbFilesScanned"));
    lbDuplicatesFilesF->setObjectName(QStringLiteral("lbDuplicatesFilesF"));
    lbSpaceUsage->setObjectName(QStringLiteral("lbSpaceUsage"));
    layInfoCountSU->setObjectName(QStringLiteral("layInfoCountSU"));
    txtCountDupl->setObjectName(QStringLiteral("txtCountDupl"));
    txtCountSpaceUsed->setObjectName(QStringLiteral("txtCountSpaceUsed"));
    txtCountSpaceUsedMetr->setObjectName(QStringLiteral("txtCountSpaceUsedMetr"));
    lbSpaceUsage->setText(Translate(QStringLiteral("Space Usage")));
    boxes->addStretch();
    infoColumn->addLayout(boxes);
    crbNextResolve = new QPushButton(Translate(QStringLiteral("STEP 3: GO FIX THEM! ")), layInfoStep2);
    crbNextResolve->setObjectName(QStringLiteral("crbNextResolve"));
    connect(crbNextResolve, &QPushButton::clicked, this, [this] { fContext->itemCommands.crbNextResolveClick(); });
    infoColumn->addWidget(crbNextResolve, 0, Qt::AlignHCenter);
    // The two short cuts under the summary: delete the copies at once, or keep the scan for later.
    auto* links = new QHBoxLayout;
    lbOpenAssitant = new QPushButton(Translate(QStringLiteral("Open Assistant")), layInfoStep2);
    lbOpenAssitant->setObjectName(QStringLiteral("lbOpenAssitant"));
    lbOpenAssitant->setFlat(true);
    connect(lbOpenAssitant, &QPushButton::clicked, this, [this] { fContext->itemCommands.bResolveWizardClick(); });
    lbRemoveAll = new QPushButton(Translate(QStringLiteral("Remove All Now")), layInfoStep2);
    lbRemoveAll->setObjectName(QStringLiteral("lbRemoveAll"));
    lbRemoveAll->setFlat(true);
    connect(lbRemoveAll, &QPushButton::clicked, this, [this] { fContext->itemCommands.crbRemoveAllClick(); });
    lbSaveScan = new QPushButton(layInfoStep2);
    SetTranslatedText(lbSaveScan, QStringLiteral("Save Scan"));
    lbSaveScan->setObjectName(QStringLiteral("lbSaveScan"));
    lbSaveScan->setFlat(true);
    connect(lbSaveScan, &QPushButton::clicked, this, [this] {
        Logger().WriteLog(QStringLiteral("Click menu: Save Scan to file"));
        fRunTimer.Defer([this] { fContext->setup.SaveScanFile(0); });
    });
    links->addStretch();
    links->addWidget(lbOpenAssitant);
    links->addWidget(lbRemoveAll);
    links->addWidget(lbSaveScan);
    links->addStretch();
    infoColumn->addLayout(links);
    layZeroResultHint = new QLabel(layInfoStep2);
    layZeroResultHint->setObjectName(QStringLiteral("layZeroResultHint"));
    // The member's declared type is not QLabel, hence the casts; they hold because the object was
    // created as a QLabel just above.
    static_cast<QLabel*>(layZeroResultHint)->setAlignment(Qt::AlignCenter);
    // The hint may name a long folder: it wraps within the page instead of running past both sides.
    static_cast<QLabel*>(layZeroResultHint)->setWordWrap(true);
    infoColumn->addWidget(layZeroResultHint);
    lbScanGaps = new QLabel(layInfoStep2);
    lbScanGaps->setObjectName(QStringLiteral("lbScanGaps"));
    lbScanGaps->setAlignment(Qt::AlignCenter);
    lbScanGaps->setWordWrap(true);
    // Rich text lets the message carry a link, and a click on it opens the logs.
    lbScanGaps->setTextFormat(Qt::RichText);
    connect(lbScanGaps, &QLabel::linkActivated, this, [this] { fContext->help.OpenLogs(); });
    lbScanGaps->hide();
    infoColumn->addWidget(lbScanGaps);
    infoColumn->addStretch();
    column->addWidget(layInfoStep2, 1);

    auto* bar = new QHBoxLayout;
    bar->addStretch();
    // The button gets no caption here; ShowScanComplete sets it together with that of btnStop,
    // "Stop Scan" or "Rescan".
    crbRescan = new QPushButton(layStep2);
    crbRescan->setObjectName(QStringLiteral("crbRescan"));
    connect(crbRescan, &QPushButton::clicked, this, [this] { crbStartClick(crbRescan); });
    bar->addWidget(crbRescan);
    column->addLayout(bar);

    layProgress->hide();
    layInfoStep2->hide();
    crbRescan->hide();

    // The three timers are independent: one polls the engine, one moves the dots and one counts
    // the remaining time down. That way the dots keep their pace and the countdown goes on between
    // estimates, whatever the poll returns.
    ScanTimer.setInterval(kScanTimerMs);
    connect(&ScanTimer, &QTimer::timeout, this, &TMainScan::UpdateScanProgress);
    ProgressTimer.setInterval(kProgressAnimMs);
    connect(&ProgressTimer, &QTimer::timeout, this, &TMainScan::ProgressTimerTimer);
    RemainingTimer.setInterval(kRemainingTimerMs);
    connect(&RemainingTimer, &QTimer::timeout, this, &TMainScan::RemainingTimerTimer);
    fSleepInhibitor = new TSleepInhibitor(&fWindow);
    fSleepInhibitor->setObjectName(QStringLiteral("fSleepInhibitor"));
    fTaskbar = new TTaskbarProgress(QStringLiteral("korvane.desktop"), &fWindow);
    fTaskbar->setObjectName(QStringLiteral("fTaskbar"));
    return layStep2;
}

// Prepares the window, the buttons and the engine callback, and starts the engine only as the last
// step. The order matters because several of the calls read fStartTag or fRunTimer.Tag, which must
// be set before them.
void TMainScan::StartScanRun()
{
    // A new result starts unfiltered, with "All Files" pressed.
    fContext->results.SetCategoryPressed(1);
    fContext->results.RefreshFilter(fcAllFiles);
    fContext->frame.Lock();
    // fStartTag is 0 with no run, 1 while a scan runs and 2 once a stop was asked for. It is set
    // this early so that ScanRunning already answers true for whoever handles scanStarted.
    fStartTag = 1;
    // An action that ended (a contact merge) may still carry its end phase: the ring would open
    // with "MERGE COMPLETE". No action runs while a scan does.
    fRunTimer.Tag = 0;
    emit fContext->events.scanStarted();
    crbStart->setText(Translate(QStringLiteral("STOP  SCAN")));
    crbStartApplyStyleLookup();
    if (const IScannerPluginRef plugin = GetCurrentScannerPlugin())
        plugin->Cleanup();
    fContext->frame.SetStatusInfo(Translate(QStringLiteral("Please wait ...")));
    // The callback is in place before EngineBuildFileList, so even a scan that ends at once
    // reports its summary to ScanFinished. The lambda holds a bare this, so the object has to
    // outlive the run.
    EngineSetOnFinishedScan([this](const TScanEngineSummaryInfo& summary) { ScanFinished(summary); });
    fContext->views.stack.setCurrentWidget(fContext->results.EmptyPage());
    fContext->results.PreviewPanel()->hide();
    // The reset comes before the first poll, which would otherwise show the figures of the
    // previous run.
    EngineResetProgress();
    ScanTimer.start();
    // The timer's first tick comes only after a full interval, so one poll is made by hand.
    UpdateScanProgress();
    fContext->frame.SetActiveStep(2, false);
    // This reads fRunTimer.Tag for the phase text and for the visibility of btnStop, and so
    // depends on the tag having been cleared above.
    ShowScanComplete(false);
    txtProgressAnim->setText(QStringLiteral("."));
    txtProgressAnim->show();
    ProgressTimer.start();
    SetScanButtonsRunning();
    fSleepInhibitor->Acquire(Translate(QStringLiteral("Scanning for duplicates")));
    EngineBuildFileList(Settings.ScanOptions);
}

// Only asks for the stop and does not wait for it. The tag stays at 2 here, so ScanRunning keeps
// answering true after the return.
void TMainScan::StopScanRun()
{
    fStartTag = 2;
    fContext->frame.SetStatusInfo(Translate(QStringLiteral("Stopping ...")));
    // The texts change at once instead of at the next poll, which may be up to a second away.
    txtProgressStatus->setText(PhaseCaption(QStringLiteral("STOPPING")));
    SetStep2ProgressText(Translate(QStringLiteral("Stopping ...")));
    // A picture library scan has its own cancel call, just as UpdateScanProgress reads its
    // progress from a separate source.
    if (CurrentModeProfile().PictureLibrary())
        PhotoScannerCancelScan();
    else
        EngineStop();
    SetScanButtonsRunning();
}

// Either sign is enough: the tag covers the time before the engine thread starts, and the thread
// check covers a thread that still executes when the tag is 0.
bool TMainScan::ScanRunning() const
{
    return fStartTag != 0 || EngineScanThreadExecuting();
}

// Returns true at once when no scan thread executes. Otherwise it asks for the stop and waits up
// to limitMs; false means the scan had not ended by then, so the caller must not treat the engine
// as idle.
bool TMainScan::StopScanForClose(int limitMs)
{
    if (!EngineScanThreadExecuting())
        return true;
    Logger().WriteLog(QStringLiteral("Closing during a scan: stopping it"));
    EngineStop();
    QElapsedTimer waited;
    waited.start();
    const bool ended = Engine()->WaitForScanFinished(limitMs);
    if (!ended)
        Logger().WriteLog(
            QStringLiteral("The scan did not end within %1 ms of the stop").arg(waited.elapsed()),
            lsvWarning);
    return ended;
}

// Serves both the start and the stop, told apart by fStartTag alone, so the callers set the tag
// first. With 1 the big button accepts clicks, which then mean stop; with 2 it ignores the mouse,
// so a second click does not repeat the request.
void TMainScan::SetScanButtonsRunning()
{
    const bool starting = fStartTag == 1;
    // Unlike disabling, this attribute leaves the button drawn in its normal colours.
    crbStart->setAttribute(Qt::WA_TransparentForMouseEvents, !starting);
    crbRescan->setEnabled(starting);
    crbRescan->hide();
    fContext->listCommands.EnableImportCommands(false);
}

// Call this after the caption, the step or fStartTag has changed, because the font depends on the
// last two and the width is measured from the current text. Step 1 is tested first, so its large
// font wins even while a scan runs.
void TMainScan::crbStartApplyStyleLookup()
{
    QFont font = crbStart->font();
    if (fContext->frame.ActiveStep() == 1)
        font.setPointSize(kStartFontStep1);
    else if (fStartTag == 1 || fStartTag == 2)
        font.setPointSize(kStartFontRunning);
    else
        font.setPointSize(kStartFontOther);
    crbStart->setFont(font);
    // With a margin of 30, a caption 300 pixels wide gives a minimum of 330, while one of 250
    // gives 280 and is raised to 314.
    const int width = qRound(QFontMetricsF(font).horizontalAdvance(crbStart->text())) + kStartTextMargin;
    crbStart->setMinimumWidth(std::max(width, kStartMinimumWidth));
}

void TMainScan::SetStep2ProgressText(const QString& text)
{
    fContext->frame.SetStep2Subtitle(text);
}

// Shows a full ring with moving dots for work that has no percentage. The text is set before
// UpdateNewProgress, so when fRunTimer.Tag is between 1 and 10 the action's phase replaces it in
// the ring. EndWaiting undoes the dots and the ring but leaves the texts to the caller.
void TMainScan::ShowWaiting(const QString& text)
{
    txtProgressAnim->show();
    ProgressTimer.start();
    pbProgress = 100;
    txtProgressStatus->setText(text);
    SetStep2ProgressText(text);
    UpdateNewProgress(100);
}

void TMainScan::EndWaiting()
{
    txtProgressAnim->hide();
    ProgressTimer.stop();
    pbProgress = 0;
    UpdateNewProgress(0);
}

QString TMainScan::ProcessingText(const QString& path)
{
    // In English "Processing ..." becomes "Processing : ", the path makes it "Processing :
    // /home/a.txt", and the last replacement drops the blank before the colon: "Processing:
    // /home/a.txt".
    QString text =
        Translate(QStringLiteral("Processing ...")).replace(QStringLiteral("..."), QStringLiteral(": "));
    // Between the files the engine names the stage it is in ("Comparing contents").
    text += path.startsWith(QLatin1Char('/')) ? path : Translate(path);
    return text.replace(QStringLiteral(" :"), QStringLiteral(":"));
}

// Brings the picture scanner's and the engine's progress into one TScanEngineStatusInfo, then
// derives four outputs from its status: the ring value, the status line with the path, the phase
// in the ring and the shorter step-2 caption.
void TMainScan::UpdateScanProgress()
{
    // Message pumping inside the poll must not start a second one.
    if (fInScanProgress)
        return;
    // The flag is cleared only at the end of the method, so a return added in between must clear
    // it too, or all later polls would be skipped.
    fInScanProgress = true;
    TScanEngineStatusInfo info;
    if (CurrentModeProfile().PictureLibrary()) {
        TScanInfo scan;
        PhotoScannerGetScanInfo(scan);
        info.Path = scan.ScanPath;
        // The clamp comes before the narrowing, since an 8-bit value would turn 300 into 44 and -1
        // into 255.
        info.PercentComplete = quint8(std::clamp(scan.PercentComplete, 0, 100));
        info.FilesScanned = scan.ItemsScanned;
        switch (scan.Status) {
        case ssProcessing:
            info.EngineStatus = esProcessing;
            break;
        case ssBuildingList:
            info.EngineStatus = esBuildingList;
            break;
        case ssStopping:
            info.EngineStatus = esStopping;
            break;
        default:
            info.EngineStatus = esScanning;
            break;
        }
    } else {
        EngineGetCurrentProgress(info);
    }
    // At 97 percent an estimate is still taken; from 98 on new ones are ignored, and a label
    // already shown keeps counting down through RemainingTimer.
    if (info.TimeRemainingInSeconds > 0 && info.PercentComplete < kNoEstimateFromPercent) {
        lbTimeRemain->show();
        // Only a changed estimate restarts the countdown. If the engine reports 120 for three
        // polls, the label runs on to 119 and 118; without this test each poll would put it back
        // to 120.
        if (info.TimeRemainingInSeconds != fLastInfoTimeRemaining) {
            fLastInfoTimeRemaining = info.TimeRemainingInSeconds;
            fTimeRemain = info.TimeRemainingInSeconds;
            ShowTimeRemain();
        }
    }
    QString status, phase, caption;
    int ring = -1; // unchanged
    const QString stopping = Translate(QStringLiteral("Stopping ..."));
    switch (info.EngineStatus) {
    // Scanning sets no ring value, so the ring keeps what it had, which is 0 after
    // ShowScanComplete(false).
    case esScanning:
    case esScanningCloud:
        status = info.Cancel ? stopping
                             : Translate(QStringLiteral("Scanning ...")) + QLatin1Char(' ') + info.Path;
        phase = info.Cancel ? QStringLiteral("STOPPING") : QStringLiteral("SCANNING");
        caption = info.Cancel ? stopping : Translate(QStringLiteral("Scanning ..."));
        break;
    case esProcessing:
    case esProcessingCloud:
        // At 100 percent nothing is filled in: ring stays -1 and phase stays empty, so the last
        // ring and texts remain until the engine moves on to another status.
        if (info.PercentComplete < 100) {
            ring = info.PercentComplete;
            status = info.Cancel ? stopping : ProcessingText(info.Path);
            phase = info.Cancel ? QStringLiteral("STOPPING") : QStringLiteral("PROCESSING");
            caption = info.Cancel ? stopping : Translate(QStringLiteral("Processing ..."));
        }
        break;
    case esBuildingList:
        ring = 100;
        status = Translate(QStringLiteral("Building list ..."));
        phase = QStringLiteral("BUILDING LIST");
        caption = status;
        break;
    case esStopping:
        ring = 0;
        status = stopping;
        phase = QStringLiteral("STOPPING");
        caption = stopping;
        break;
    }
    if (ring >= 0) {
        pbProgress = ring;
        UpdateNewProgress(ring);
    }
    // An empty phase stands for "leave the texts as they are", so a new status case has to fill
    // phase for its status and caption to appear.
    if (!phase.isEmpty()) {
        fContext->frame.SetStatusInfo(status);
        txtProgressStatus->setText(PhaseCaption(phase));
        SetStep2ProgressText(caption);
    }
    fInScanProgress = false;
}

void TMainScan::SetProgress(int value)
{
    // The stored value is the clamped one, so 130 is kept as 100 and -5 as 0.
    pbProgress = std::clamp(value, 0, 100);
    UpdateNewProgress(pbProgress);
}

// May be called from any thread. Off the main thread it queues itself to the thread of this object
// and returns, so the widgets are not touched there and the caller does not wait for the display.
void TMainScan::UpdateNewProgress(int percent)
{
    if (QThread::currentThreadId() != fContext->services.MainThreadId()) {
        QMetaObject::invokeMethod(
            this, [this, percent] { UpdateNewProgress(percent); }, Qt::QueuedConnection);
        return;
    }
    percent = std::clamp(percent, 0, 100);
    fTaskbar->SetProgress(percent);
    imgProgressBar->SetPercent(percent);
    // The index is fRunTimer.Tag: odd values mean an action is running, the even value after each
    // means it has ended, and slot 0 is unused. Tag 3 shows "PROCESSING", tag 4 "REPLACE
    // COMPLETE".
    static const char* const kActionPhase[] = {
        nullptr,          "PROCESSING", "MOVE COMPLETE",   "PROCESSING", "REPLACE COMPLETE", "PROCESSING",
        "MERGE COMPLETE", "PROCESSING", "RENAME COMPLETE", "PROCESSING", "DELETE COMPLETE"};
    const int tag = fRunTimer.Tag;
    if (tag >= 1 && tag <= 10) {
        txtProgressStatus->setText(PhaseCaption(QString::fromLatin1(kActionPhase[tag])));
        // An end phase is written once and the tag cleared, so later progress calls leave the
        // label alone. Odd tags stay and write their text again on each call.
        if (tag % 2 == 0)
            fRunTimer.Tag = 0;
    }
}

void TMainScan::RetranslatePhase()
{
    // The time left, where a run has shown it, in the new language's words.
    if (!lbTimeRemain->text().isEmpty())
        ShowTimeRemain();
    // The wait's own text (ShowWaiting's "Please Wait") is no phase and keeps its letters.
    const QString shown = txtProgressStatus->text();
    if (shown == Translate(QStringLiteral("Please Wait")))
        return;
    // The label's own text is kept and only its capitals are formed anew, by the rules of the
    // current language, since some languages pair letters differently, as Turkish does with i.
    // Without a controller the general rules apply.
    const TLanguageController* languages = TLanguageController::Instance();
    txtProgressStatus->setText(languages ? languages->CurrentLocale().toUpper(shown) : shown.toUpper());
}

// The countdown stops at zero, so a scan that outlasts its estimate shows no negative time.
// ShowScanComplete(false) also calls it directly to write the starting text.
void TMainScan::RemainingTimerTimer()
{
    if (fTimeRemain > 0)
        --fTimeRemain;
    ShowTimeRemain();
}

void TMainScan::ShowTimeRemain()
{
    lbTimeRemain->setText(Translate(QStringLiteral("Time Remaining:")) + QLatin1Char(' ') +
                          FormatSecondsHMS(fTimeRemain));
}

void TMainScan::ProgressTimerTimer()
{
    // The label's text is itself the state: one, two, three dots and back to one, a round of 1.5
    // seconds. Any other text, an empty one too, restarts with a single dot.
    const QString text = txtProgressAnim->text();
    if (text == QLatin1String("."))
        txtProgressAnim->setText(QStringLiteral(". ."));
    else if (text == QLatin1String(". ."))
        txtProgressAnim->setText(QStringLiteral(". . ."));
    else
        txtProgressAnim->setText(QStringLiteral("."));
}

// With false it opens the progress view for a new run or action; with true it closes a scan,
// reading the counts from fLastSummaryInfo, which must be filled before the call.
void TMainScan::ShowScanComplete(bool complete)
{
    const int tag = fRunTimer.Tag;
    // The link is hidden for action tags 1 to 4 and 7 to 10, and stays for 5, 6 and for a scan,
    // whose tag is 0.
    btnStop->setVisible(!((tag >= 1 && tag <= 4) || (tag >= 7 && tag <= 10)));
    txtStep2Zero->hide();
    if (!complete) {
        layZeroResultHint->hide();
        layInfoStep2->hide();
        // A fade from the previous run may still be going. Stopping it midway does not run its
        // finished handler, so the opacity has to be restored here.
        fAnimLayProgress->stop();
        fProgressOpacity->setOpacity(1);
        layProgress->show();
        // The last action's or scan's end ("MERGE COMPLETE") is not the new run's: a scan starts
        // by scanning, an action's ring says it is processing at once (UpdateNewProgress).
        txtProgressStatus->setText(fRunTimer.Tag == 0 ? PhaseCaption(QStringLiteral("SCANNING")) : QString());
        // This follows the phase text on purpose: for an action the label was just emptied, and
        // this call fills it from the tag.
        UpdateNewProgress(0);
        pbProgress = 0;
        for (QPushButton* link : {btnStop, crbRescan})
            link->setText(Translate(QStringLiteral("Stop Scan")));
        btnStop->setStyleSheet(QLatin1String(kStopLinkStyle));
        btnStop->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // With both at zero the first estimate of the new run, which is above zero, counts as
        // changed and is taken even if it equals the last one of the run before.
        fTimeRemain = 0;
        fLastInfoTimeRemaining = 0;
        RemainingTimerTimer();
        RemainingTimer.start();
        // The label stays hidden until UpdateScanProgress has an estimate to show, though its
        // timer already runs.
        lbTimeRemain->hide();
        return;
    }
    txtProgressAnim->hide();
    ProgressTimer.stop();
    lbTimeRemain->hide();
    crbNextResolve->hide();
    UpdateStep2Summary();
    // isVisibleTo asks whether the ring would show if the page did, so it also holds while another
    // page is in front. The summary stays hidden during the fade, whose finished handler shows it.
    if (layProgress->isVisibleTo(layStep2)) {
        layInfoStep2->hide();
        // The ring is set directly rather than through UpdateNewProgress, which would also change
        // the taskbar and could rewrite the phase text.
        imgProgressBar->SetPercent(100);
        fAnimLayProgress->start();
    }
    for (QPushButton* link : {btnStop, crbRescan})
        link->setText(Translate(QStringLiteral("Rescan")));
    btnStop->setStyleSheet(QLatin1String(kRescanLinkStyle));
    txtProgressStatus->setText(ScanEndText(true));
    SetStep2ProgressText(ScanEndText(false));
    RemainingTimer.stop();
    // Only file scans store their totals, so a run in another mode leaves the last saved figures
    // untouched.
    if (CurrentModeProfile().fileScan) {
        Settings.LastDuplicateItems = fLastSummaryInfo.DuplicateItemsCount;
        Settings.LastDuplicateSize = fLastSummaryInfo.DuplicateItemsSize;
        Settings.LastOriginalItemsCount = fLastSummaryInfo.OriginalItemsCount;
        Settings.SaveSettings(false);
    }
    QString caption = QStringLiteral("START  SCAN");
    // Found duplicates take precedence over fFirstScan; "START  SCAN" remains only when there are
    // none and fFirstScan is false.
    if (fLastSummaryInfo.DuplicateItemsCount > 0)
        caption = QStringLiteral("STEP 3: GO FIX THEM! ");
    else if (fFirstScan)
        caption = QStringLiteral("RETURN TO STEP 1");
    crbStart->setText(Translate(caption));
    // Comes after setText, because the minimum width is measured from the new caption.
    crbStartApplyStyleLookup();
}
