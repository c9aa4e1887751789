#pragma once

#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngineTypes.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/scan/kvnRunTimer.h"

#include <functional>
#include <QObject>
#include <QString>
#include <QTimer>

class QBoxLayout;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QWidget;
class TfmMain;
class TProgressRing;
class TSleepInhibitor;
class TStatsChart;
class TTaskbarProgress;
struct TMainContext;

// The scan: what the big button does, the run with its progress page (the ring, the phase, the
// time remaining), the stop, and the end with the summary of step 2, the zero-result hint and the
// category chart of step 3. The part also keeps the window's deferred-call timer, whose tag tells
// which file action runs. It tells the other parts through TMainEvents::scanStarted and
// scanFinished, and holds the frame's lock while a scan runs.
class TMainScan : public QObject
{
    Q_OBJECT

public:
    // The sleep inhibitor and the task-bar entry are children of `window`; the page joins the
    // window's step pages, so it is translated with the window.
    explicit TMainScan(QWidget& window);
    ~TMainScan() override;

    // The step-2 page with the text shown before any scan (txtStep2Zero) on top; the sleep
    // inhibitor and the task-bar entry.
    QWidget* BuildPage();
    // The big button (crbStart) at the end of the footer.
    void BuildStartButton(QWidget* parent, QBoxLayout* footer);
    QPushButton* StartButton() const { return crbStart; }
    QLabel* ZeroHint() const { return txtStep2Zero; }
    // The category chart, placed in the preview panel of step 3.
    TStatsChart* BuildChart(QWidget& panel);
    // The window's parts, once all of them exist; no scan starts before.
    void Attach(const TMainContext& context) { fContext = &context; }

    // The window's deferred call; its tag carries the state of a running file action.
    TRunTimer& RunTimer() { return fRunTimer; }
    // 0 idle, 1 scan running, 2 stop requested.
    int StartTag() const { return fStartTag; }
    void SetStartTag(int tag) { fStartTag = tag; }
    // A scan ran (or a list was loaded) since the result was last cleared.
    bool FirstScan() const { return fFirstScan; }
    void SetFirstScan(bool value) { fFirstScan = value; }
    // The figures of the result on screen.
    TSummaryInfo& LastSummaryInfo() { return fLastSummaryInfo; }
    const TSummaryInfo& LastSummaryInfo() const { return fLastSummaryInfo; }
    // What an export writes about the scan.
    const TExportInfo& ExportInfo() const { return fExportInfo; }
    // The percentage the ring shows.
    int Progress() const { return pbProgress; }
    void SetProgress(int value);
    int TimeRemain() const { return fTimeRemain; }
    const TStatsCache& StatsCache() const { return fStatsCache; }
    TStatsChart* Chart() const { return layChart; }
    // The "Remove All Now" link under the summary.
    QPushButton* RemoveAllLink() const { return lbRemoveAll; }

    // The big button (kvnMainScanStart.cpp). crbStartClick runs the checks before a scan, hands
    // masks, folders and size limits to the engine and then starts the scan (StartScanRun).
    void crbStartClick(QObject* sender = nullptr);
    // The next start is not a bounce of the last click, whenever that was.
    void ForgetLastClick() { fLastStartClickMs = 0; }
    // A start asked for by a command, not a click: the guard against a bounced click does not apply.
    void StartScanFromCommand()
    {
        ForgetLastClick();
        crbStartClick(nullptr);
    }
    // A scan is starting, running or stopping, or its thread has not ended yet.
    bool ScanRunning() const;
    // Tests that check only the hand-over install a runner that takes the place of the scan.
    using TScanRunner = std::function<void(TfmMain&)>;
    static void SetScanRunner(TScanRunner runner);
    bool CheckRescan();

    // The scan run and its progress (kvnMainScanRun.cpp).
    void StartScanRun();
    void StopScanRun();
    void UpdateScanProgress();
    // Shows a percentage on the ring and the task-bar entry; any thread may call it.
    void UpdateNewProgress(int percent);
    void ShowScanComplete(bool complete);
    void SetScanButtonsRunning();
    void SetStep2ProgressText(const QString& text);
    // The big button's font by step and scan state, and a width that fits its caption.
    void crbStartApplyStyleLookup();
    void RemainingTimerTimer();
    void ShowTimeRemain();
    void StopTimeRemain() { RemainingTimer.stop(); }
    void ProgressTimerTimer();
    // The ring full and the dots moving while the window reads a list; EndWaiting clears both.
    void ShowWaiting(const QString& text);
    void EndWaiting();
    static QString ProcessingText(const QString& path);
    // Closing during a scan: stop it and wait for its thread, at most limitMs. True when it ended.
    bool StopScanForClose(int limitMs);
    static constexpr int kCloseWaitMs = 10000;
    // At the end of the session: a session manager or `systemctl stop` gives a program a few
    // seconds after SIGTERM before it kills it; the scan gets two of them.
    static constexpr int kTerminationWaitMs = 2000;

    // The scan finish and statistics (kvnMainScanFinish.cpp).
    void ScanFinished(const TScanEngineSummaryInfo& Summary);
    void UpdateStatsInfo();
    void UpdateStep2Summary();
    // The found figures counted again from the result as it stands (after an action, an undo or
    // a merge: items acted on are no longer duplicates) and shown in step 2 and under the views.
    void RefreshSummary();
    // RefreshSummary once the events of a change of the ticks or the list are through, while a
    // result of the engine is shown.
    void ScheduleSummaryRefresh();
    // The end of the last scan as step 2 names it: complete, finished with files it could not
    // compare, or stopped (a partial result). Phase text (upper case) or step caption.
    static QString ScanEndText(bool phase);
    // A phase caption of the ring ("SCANNING", "MERGE COMPLETE"): translated, then set in capitals
    // in the letters of the language, whatever letter case its language file gives it.
    static QString PhaseCaption(const QString& english);
    // After a switch of the language the translation walk leaves the ring's phase in the letter
    // case of the language file: capitals again. The time left follows the new language too.
    void RetranslatePhase();
    // What the last scan left out, under the step-2 figures: a stop, files it could not compare
    // and folders it could not read, with the link to the log; "" for a complete scan.
    static QString ScanGapsText();
    void DrawPieChart(bool Recompute);
    // The chart drawn again from the figures it shows, in the current language.
    void RedrawPieChart();
    static QString SummaryLine(quint8 mode, const TSummaryInfo& info);

    // An include folder the scan skipped by its options, named with the reason; empty for none
    // (kvnMainZeroHint.cpp). The zero-result hint shows it in place of the general advice.
    QString SkippedIncludeFolderHint() const;
    void ShowSkippedIncludeFolderHint();

private:
    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    TRunTimer fRunTimer;
    int fStartTag = 0;
    bool fSummaryRefreshPending = false;
    bool fFirstScan = false;
    TSummaryInfo fLastSummaryInfo;
    TExportInfo fExportInfo;
    TStatsCache fStatsCache{-1, -1, -1, -1, -1, -1};
    qint64 fLastStartClickMs = 0;
    bool fInScanProgress = false;
    int fTimeRemain = 0;
    int fLastInfoTimeRemaining = 0;
    int pbProgress = 0;

    QTimer ScanTimer;
    QTimer ProgressTimer;
    QTimer RemainingTimer;
    TSleepInhibitor* fSleepInhibitor = nullptr;
    TTaskbarProgress* fTaskbar = nullptr;
    QPushButton* crbStart = nullptr;
    QWidget* layStep2 = nullptr;
    QLabel* txtStep2Zero = nullptr;
    QWidget* layProgress = nullptr;
    QGraphicsOpacityEffect* fProgressOpacity = nullptr;
    QPropertyAnimation* fAnimLayProgress = nullptr;
    TProgressRing* imgProgressBar = nullptr;
    QLabel* txtProgressStatus = nullptr;
    QLabel* txtProgressAnim = nullptr;
    QPushButton* btnStop = nullptr;
    QLabel* lbTimeRemain = nullptr;
    QPushButton* crbRescan = nullptr;
    QWidget* layInfoStep2 = nullptr;
    QLabel* txtCountFilesScaned = nullptr;
    QLabel* lbFilesScanned = nullptr;
    QLabel* txtCountDupl = nullptr;
    QLabel* lbDuplicatesFilesF = nullptr;
    QWidget* layInfoCountSU = nullptr;
    QLabel* txtCountSpaceUsed = nullptr;
    QLabel* txtCountSpaceUsedMetr = nullptr;
    QLabel* lbSpaceUsage = nullptr;
    QPushButton* crbNextResolve = nullptr;
    QPushButton* lbOpenAssitant = nullptr;
    QPushButton* lbRemoveAll = nullptr;
    QPushButton* lbSaveScan = nullptr;
    QWidget* layZeroResultHint = nullptr;
    QLabel* lbScanGaps = nullptr;
    TStatsChart* layChart = nullptr;
};
