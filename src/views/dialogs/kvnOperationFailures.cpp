#include "views/dialogs/kvnOperationFailures.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnUtils.h"
#include "core/ui/kvnFormBase.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/actions/kvnActionPace.h"
#include "engine/results/kvnVanishedItems.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

int failureCount(const QVector<TActionItemResult>& results)
{
    return int(std::count_if(results.begin(), results.end(), [](const TActionItemResult& r) { return !r.Done; }));
}

// The first failures with their reasons, and what became of the others: the log holds every one
// once it is open, whether or not the event's own logging is on.
QString reasonsText(const QVector<TActionItemResult>& results)
{
    QStringList lines;
    int failed = 0;
    for (const TActionItemResult& result : results) {
        if (result.Done)
            continue;
        ++failed;
        // Every failure goes to the log; the window names the first ones.
        Logger().WriteLog(QStringLiteral("Not processed: ") + result.Reason, lsvError);
        if (failed <= TfmOperationFailures::kShownFailures)
            lines << QStringLiteral(" - ") + result.Reason;
    }
    if (lines.isEmpty())
        return {};
    QString text = Translate(QStringLiteral("The system gave these reasons:")) + QLatin1Char('\n') +
                   lines.join(QLatin1Char('\n'));
    const int hidden = failed - TfmOperationFailures::kShownFailures;
    if (hidden > 0) {
        const bool inLog = !Logger().LogFileName().isEmpty();
        text += QLatin1Char('\n') + (inLog ? Translate(QStringLiteral("%1 more failures are written to the log."))
                                           : Translate(QStringLiteral("%1 more failures are not shown.")))
                                         .arg(FormatNumberGrouped(hidden));
    }
    return text;
}

// Logging is wanted for the event: the log folder must exist before the next pass writes to it.
void switchLoggingOn(TKvnLogEvent event)
{
    QString folder = Settings.LogDirectory;
    auto st = kvn::fs::statPath(folder);
    if (folder.isEmpty() || !st || !st->isDirectory()) {
        if (SelectFolderChecked(Translate(QStringLiteral("Select Log Directory")), folder, true))
            Settings.LogDirectory = folder;
    }
    Settings.LogEvents.include(event);
    Settings.EnableLogging = true;
    Settings.SaveSettings(false);
}

} // namespace

TfmOperationFailures::TfmOperationFailures(const QString& Msg, TKvnLogEvent Event,
                                           const QVector<TActionItemResult>& Results, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(Translate(QStringLiteral("Warning")));
    auto* layout = new QVBoxLayout(this);
    txtMessage = new QLabel(Msg);
    txtMessage->setWordWrap(true);
    txtReasons = new QLabel(reasonsText(Results));
    txtReasons->setWordWrap(true);
    txtReasons->setTextFormat(Qt::PlainText);
    txtReasons->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chkEnableLogging = new QCheckBox(QStringLiteral("Enable Logging"));
    lbOpenLog =
        new QLabel(QStringLiteral("<a href=\"log\">%1</a>").arg(Translate(QStringLiteral("Open log"))));
    fLoggingOn = LoggingOn(Event);
    chkEnableLogging->setVisible(!fLoggingOn);
    // The failures beyond the first ones are in the log even while the event's logging is off:
    // the way to them is offered beside the switch.
    const bool moreInLog =
        failureCount(Results) > kShownFailures && !Logger().LogFileName().isEmpty();
    lbOpenLog->setVisible(fLoggingOn || moreInLog);
    btnRetry = new QPushButton(QStringLiteral("Retry"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnRetry->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkEnableLogging);
    buttons->addWidget(lbOpenLog);
    buttons->addStretch();
    buttons->addWidget(btnRetry);
    buttons->addWidget(btnCancel);
    layout->addWidget(txtMessage);
    layout->addWidget(txtReasons);
    layout->addLayout(buttons);

    connect(lbOpenLog, &QLabel::linkActivated, this,
            [] { QDesktopServices::openUrl(QUrl::fromLocalFile(TDialog::OpenLogTarget())); });
    connect(btnRetry, &QPushButton::clicked, this, [this] { done(mrRetry); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

bool TfmOperationFailures::LoggingOn(TKvnLogEvent Event)
{
    return Settings.EnableLogging && Settings.LogEvents.contains(Event);
}

bool ShowOperationFailures(const QString& Msg, TKvnLogEvent Event, const QVector<TActionItemResult>& Results,
                           QWidget* parent)
{
    TfmOperationFailures form(Msg, Event, Results, parent);
    // Without a window manager nothing would stack it over the window whose action failed.
    RaiseOnceShown(&form);
    if (form.exec() != mrRetry)
        return false;
    // The switch counts only where it was offered; the log may have stopped itself meanwhile.
    if (form.fLoggingOn || form.chkEnableLogging->isChecked())
        switchLoggingOn(Event);
    return true;
}

namespace {

// Items the pass failed on because their file went away after the scan leave the ticks and the
// totals, as a loaded list shows such files; a Retry then does not take them again.
void markVanished(TActionRun& run)
{
    QStringList failed;
    for (const TActionItemResult& result : std::as_const(run.Results))
        if (!result.Done)
            failed << result.Path;
    MarkVanishedItems(run.Engine, failed);
}

} // namespace

void RunActionPasses(TActionRun& Run, const std::function<void(TActionRun&)>& pass,
                     const QString& countFormat, TKvnLogEvent Event, QWidget* parent)
{
    bool retry = true;
    while (retry) {
        Run.Attempted = 0;
        Run.Failed = 0;
        Run.Results.clear();
        Run.Started = QDateTime::currentDateTime();
        pass(Run);
        Run.FinishMediaSync();
        markVanished(Run);
        // An action stopped on closing the window asks nothing more: its failures are in the log.
        retry = Run.Failed > 0 && !KvnActionPace::Stopped() &&
                ShowOperationFailures(Translate(countFormat)
                                          .arg(FormatNumberGrouped(Run.Failed), FormatNumberGrouped(Run.Attempted)),
                                      Event, Run.Results, parent);
    }
}

void RunActionPasses(TActionRun& Run, const std::function<void(PFileItem, TActionRun&)>& step,
                     const QString& countFormat, TKvnLogEvent Event, QWidget* parent)
{
    // Deletions, moves and renames are mirrored into the media libraries; links are not.
    const bool mirrored = Event == leFileDeleted || Event == leFileMoved || Event == leFileRenamed;
    auto pass = [&step, mirrored](TActionRun& run) {
        // The ticked items are taken first (a step never adds or removes items).
        const TFileItemList& files = run.Engine.Files();
        QList<PFileItem> ticked;
        for (qsizetype i = 0; i < files.Count(); ++i) {
            if (files[i]->fSelected && !files[i]->fProcessed)
                ticked << files[i];
        }
        // A running player is asked to close before the first file is touched, not when the
        // first song comes: its answer may still be to touch nothing.
        if (mirrored && !KvnMediaSteps::Start(ticked, run.MediaSync))
            return;
        int done = 0;
        for (PFileItem item : std::as_const(ticked)) {
            if (!KvnActionPace::Next(done++, int(ticked.size())))
                break;
            if (item->fSelected && !item->fProcessed)
                step(item, run);
        }
    };
    RunActionPasses(Run, std::function<void(TActionRun&)>(pass), countFormat, Event, parent);
}
