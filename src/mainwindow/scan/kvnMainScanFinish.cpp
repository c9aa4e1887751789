// The scan finish: the result view, the summary in step 2, the found figures and the category
// chart of step 3.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "mainwindow/scan/kvnSleepInhibitor.h"
#include "mainwindow/scan/kvnTaskbarProgress.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "sources/Scanner.Clouds.Source.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <cmath>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>

namespace {

TSummaryInfo toSummary(const TScanEngineSummaryInfo& info)
{
    return {info.TotalFiles, info.OriginalFiles, info.OriginalSize, info.DuplicateFiles, info.DuplicateSize};
}

TScanEngineSummaryInfo toEngineSummary(const TSummaryInfo& info)
{
    return {info.TotalItemsCount, info.OriginalItemsCount, info.OriginalItemsSize, info.DuplicateItemsCount,
            info.DuplicateItemsSize};
}

// The originals and copies counted again from the engine's list as it stands; the total scanned
// is the scan's own. A group nobody ticked yet counts as the automatic selection of step 3 will
// tick it: the summary of step 2 says then what step 3 shows.
void recount(TScanEngine& engine, TScanEngineSummaryInfo& into)
{
    engine.RecalcSummary(ResolveKeepMethod());
    const TScanEngineSummaryInfo& counted = engine.SummaryInfo();
    into.OriginalFiles = counted.OriginalFiles;
    into.OriginalSize = counted.OriginalSize;
    into.DuplicateFiles = counted.DuplicateFiles;
    into.DuplicateSize = counted.DuplicateSize;
}

const char* const kCategoryNames[6] = {"Archives", "Documents", "Music", "Pictures", "Video", "Other"};

} // namespace

QString TMainScan::SummaryLine(quint8 mode, const TSummaryInfo& info)
{
    if (ModeProfileFor(mode).FolderResults())
        return Translate(QStringLiteral("Found %d Empty Folder(s)"))
            .replace(QStringLiteral("%d"), FormatNumberGrouped(info.DuplicateItemsCount));
    // The texts keep the printf markers of the language files: filled one after the other.
    QString text = info.DuplicateItemsCount == 1 ? Translate(QStringLiteral("Found %s duplicate taking up %s"))
                                                 : Translate(QStringLiteral("Found %s duplicates taking up %s"));
    for (const QString& value :
         {FormatNumberGrouped(info.DuplicateItemsCount), FormatFileSize(info.DuplicateItemsSize)}) {
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        if (at >= 0)
            text.replace(at, 2, value);
    }
    return text;
}

TStatsChart* TMainScan::BuildChart(QWidget& panel)
{
    layChart = new TStatsChart(&panel);
    return layChart;
}

void TMainScan::ScanFinished(const TScanEngineSummaryInfo& Summary)
{
    if (fContext->services.IsExiting())
        return;
    // The thread has ended: from here on the engine's lists are the window's to read.
    if (EngineMaxDupGroup() > kMaxGroupsForGroupView && !Settings.UseTableView) {
        Logger().WriteLog(QStringLiteral("Group view mode disabled"));
        Settings.UseTableView = true;
        Settings.SaveSettings(false);
    }
    TResultTableView& sgFileList = fContext->views.table;
    TkvnCombinedView& fCombinedView = fContext->views.groups;
    if (TMainResults::TableViewShown()) {
        UpdateGrid(sgFileList.ResultModel(), -1, true);
    } else {
        UpdateCombineGrid(fCombinedView.ResultModel(), -1, true);
        fCombinedView.SortBySize(false);
    }
    const auto endOfHandler = qScopeGuard([this] {
        fTaskbar->SetProgress(0);
        fSleepInhibitor->Release();
    });
    fContext->services.BringToFront();
    ScanTimer.stop();
    fContext->frame.Unlock();
    const quint8 mode = Settings.ComparisonMode();
    fContext->results.PreviewPanel()->setVisible(Settings.ShowPreview && ModeProfileFor(mode).PreviewPanel());
    fContext->results.ShowResultView();
    pbProgress = 0;
    UpdateNewProgress(0);
    fContext->frame.ResetStartButton();
    crbStart->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    fStartTag = 0;
    fContext->frame.SetStatusInfo(QString());
    fExportInfo.Dirs = EngineIncludeFilePaths();
    if (Settings.IsMasterMode()) {
        if (TMainResults::TableViewShown())
            SelectAllGrid(TGridRef(sgFileList.ResultModel()), false);
        else
            SelectAllCombineGrid(fCombinedView.ResultModel(), false);
    }
    // The thread counted the groups in its own order; the copies are those beside the item the
    // list now keeps, as an action, an undo or a change of the ticks count them later.
    TScanEngineSummaryInfo shown = Summary;
    if (TScanEngine* engine = Engine(); engine && !ModeProfileFor(mode).StoreItems())
        recount(*engine, shown);
    fExportInfo.Info = shown;
    fContext->results.FoundLabel()->setText(SummaryLine(mode, toSummary(shown)));
    Logger().WriteLog(QStringLiteral("Finished Scan: \r\nTotalFiles %1\r\nOriginalFiles %2\r\nOriginalSize "
                                     "%3\r\nDuplicateFiles %4\r\nDuplicateSize %5")
                          .arg(shown.TotalFiles)
                          .arg(shown.OriginalFiles)
                          .arg(shown.OriginalSize)
                          .arg(shown.DuplicateFiles)
                          .arg(shown.DuplicateSize));
    sgFileList.clearSelection();
    fCombinedView.clearSelection();
    DrawPieChart(true);
    fLastSummaryInfo = toSummary(shown);
    ShowScanComplete(true);
    EngineResetProgress();
    emit fContext->events.scanFinished();
    // A scan that could not run at all would otherwise look like one that found nothing.
    // A cloud mode without an application to sign in with also offers the page where one is entered.
    if (Engine() && !Engine()->LastScanError().isEmpty() &&
        !Scanner::Clouds::OfferCloudSettings(FindScannerPlugin(Settings.ComparisonMode()).get(),
                                             Engine()->LastScanError()))
        TDialog::Message(Engine()->LastScanError(), mtInformation, {mbOK});
}

void TMainScan::UpdateStatsInfo()
{
    fContext->results.FoundLabel()->setText(SummaryLine(Settings.ComparisonMode(), fLastSummaryInfo));
    fExportInfo.Info = toEngineSummary(fLastSummaryInfo);
    if (TMainResults::TableViewShown())
        fContext->views.table.viewport()->update();
    else
        fContext->views.groups.viewport()->update();
}

void TMainScan::RefreshSummary()
{
    if (CurrentModeProfile().PictureLibrary()) {
        // The picture library counts its own pictures.
        PhotoScannerGetSummaryInfo(fLastSummaryInfo);
    } else if (TScanEngine* engine = Engine()) {
        TScanEngineSummaryInfo info = toEngineSummary(fLastSummaryInfo);
        recount(*engine, info);
        fLastSummaryInfo = toSummary(info);
    }
    UpdateStatsInfo();
    UpdateStep2Summary();
}

void TMainScan::ScheduleSummaryRefresh()
{
    if (fSummaryRefreshPending)
        return;
    fSummaryRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        fSummaryRefreshPending = false;
        // During a scan the lists are the thread's; the picture library counts its own pictures.
        if (!fContext || fStartTag != 0 || EngineItemCount() == 0 || CurrentModeProfile().PictureLibrary())
            return;
        RefreshSummary();
    });
}

QString TMainScan::ScanEndText(bool phase)
{
    const TScanEngine* engine = Engine();
    const char* text = phase ? "SCAN COMPLETE" : "Scan complete ";
    if (engine && engine->WasStopped())
        text = phase ? "SCAN STOPPED" : "Scan stopped ";
    else if (engine && (engine->UnreadFiles() > 0 || engine->UnreadFolders() > 0))
        text = phase ? "SCAN FINISHED" : "Scan finished ";
    // Texts are looked up without regard to letter case, so "SCAN FINISHED" finds the log's
    // "Scan Finished": the phase is set in capitals whatever the file's letters.
    return phase ? PhaseCaption(QString::fromLatin1(text)) : Translate(QString::fromLatin1(text));
}

QString TMainScan::PhaseCaption(const QString& english)
{
    const QString translated = Translate(english);
    const TLanguageController* languages = TLanguageController::Instance();
    return languages ? languages->CurrentLocale().toUpper(translated) : translated.toUpper();
}

QString TMainScan::ScanGapsText()
{
    const TScanEngine* engine = Engine();
    if (!engine)
        return {};
    QStringList lines;
    if (engine->WasStopped())
        lines << Translate(QStringLiteral("The scan was stopped: the result is partial."));
    const auto counted = [&](qint64 n, const char* one, const char* many) {
        if (n > 0)
            lines << Translate(QString::fromLatin1(n == 1 ? one : many))
                         .replace(QStringLiteral("%d"), FormatNumberGrouped(n));
    };
    counted(engine->UnreadFiles(), "%d file could not be compared.", "%d files could not be compared.");
    counted(engine->UnreadFolders(), "%d folder could not be read.", "%d folders could not be read.");
    if (lines.isEmpty())
        return {};
    QString html = lines.join(QLatin1Char(' ')).toHtmlEscaped();
    if (engine->UnreadFiles() > 0 || engine->UnreadFolders() > 0)
        html += QStringLiteral(" <a href=\"log\">%1</a>")
                    .arg(Translate(QStringLiteral("Open Logs")).toHtmlEscaped());
    return html;
}

void TMainScan::UpdateStep2Summary()
{
    const TModeProfile profile = CurrentModeProfile();
    const TSummaryInfo& info = fLastSummaryInfo;
    const bool oneTotal = info.TotalItemsCount == 1;
    QString scanned;
    if (profile.items == TModeProfile::itMails)
        scanned = oneTotal ? QStringLiteral("Email Scanned") : QStringLiteral("Emails Scanned");
    else if (profile.items == TModeProfile::itContacts)
        scanned = oneTotal ? QStringLiteral("Contact Scanned") : QStringLiteral("Contacts Scanned");
    else if (profile.FolderResults())
        scanned = oneTotal ? QStringLiteral("Folder Scanned") : QStringLiteral("Folders Scanned");
    else
        scanned = oneTotal ? QStringLiteral("File Scanned") : QStringLiteral("Files Scanned");
    lbFilesScanned->setText(Translate(scanned));
    const bool oneDuplicate = info.DuplicateItemsCount == 1;
    QString found;
    if (profile.FolderResults())
        found = oneDuplicate ? QStringLiteral("Empty Folder Found") : QStringLiteral("Empty Folders Found");
    else
        found = oneDuplicate ? QStringLiteral("Duplicate Found") : QStringLiteral("Duplicates Found");
    lbDuplicatesFilesF->setText(Translate(found));
    txtCountDupl->setText(FormatNumberGrouped(info.DuplicateItemsCount));
    txtCountFilesScaned->setText(FormatNumberGrouped(info.TotalItemsCount));
    const auto [unit, number] = FormatFileSizeParts(info.DuplicateItemsSize);
    txtCountSpaceUsed->setText(number);
    // The box sets number and unit apart itself.
    txtCountSpaceUsedMetr->setText(unit.trimmed());
    layInfoCountSU->setVisible(!profile.FolderResults());
    crbNextResolve->setVisible(info.DuplicateItemsCount > 0);
    const QString gaps = ScanGapsText();
    lbScanGaps->setText(gaps);
    lbScanGaps->setVisible(!gaps.isEmpty());
    // The links act on the duplicates found: with none there is nothing to remove or to keep.
    const bool anyFound = info.DuplicateItemsCount > 0;
    const bool fileModes = profile.LocalFolders();
    lbOpenAssitant->setVisible(anyFound && fileModes);
    lbRemoveAll->setVisible(anyFound);
    lbSaveScan->setVisible(anyFound && fileModes);
    // The advice to widen the search does not fit a scan that was stopped.
    const bool stopped = Engine() && Engine()->WasStopped();
    layZeroResultHint->setVisible(info.DuplicateItemsCount <= 0 && !profile.FolderResults() && !stopped);
    // The mail and contact modes point to their own settings tab instead of the file types.
    const bool mail = profile.StoreItems();
    // Each advice is one text, so that a translation can order its sentence as its language does.
    const QString advice =
        mail ? Translate(
                   QStringLiteral("Return to Step 1, go to Settings and adjust your search parameters on "
                                  "the \"%1\" tab."))
                   .arg(Translate(QStringLiteral("Contacts and Emails")))
             : Translate(
                   QStringLiteral("Return to Step 1, go to Settings and adjust your search parameters or "
                                  "try including more File Types."));
    static_cast<QLabel*>(layZeroResultHint)
        ->setText(Translate(QStringLiteral("Hint: Are you finding very few or no duplicates?")) +
                  QLatin1Char('\n') + advice);
    ShowSkippedIncludeFolderHint();
}

void TMainScan::RedrawPieChart()
{
    if (layChart && !layChart->isHidden())
        DrawPieChart(false);
}

void TMainScan::DrawPieChart(bool Recompute)
{
    if (fContext->results.PreviewPanel()->isHidden() || CurrentModeProfile().PictureLibrary())
        return;
    layChart->show();
    layChart->Clear();
    if (EngineRealItemCount() <= 0)
        return;
    QList<TPieStatInfo> entries;
    for (int id = 1; id <= 6; ++id) {
        double value = 0;
        bool present = false;
        if (Recompute) {
            value = std::round(EngineGetStatsByCategory(TFilterCategory(id), present) * 100) / 100;
        } else {
            value = fStatsCache[id - 1];
            present = value > 0;
        }
        if (present) {
            entries.append({id, value, Translate(QString::fromLatin1(kCategoryNames[id - 1]))});
            fStatsCache[id - 1] = value;
        } else {
            fStatsCache[id - 1] = -1;
        }
    }
    layChart->Draw(entries);
}
