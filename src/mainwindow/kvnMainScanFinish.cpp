// The scan finish: the result view, the summary in step 2, the statistics bar and the category
// chart of step 3.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/kvnMainStatistics.h"
#include "mainwindow/kvnSleepInhibitor.h"
#include "mainwindow/kvnTaskbarProgress.h"
#include "sources/Scanner.Clouds.Source.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <cmath>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The fields are filled by position, so the order of the five values is the mapping: all items,
// the originals and their size, the duplicates and their size. toEngineSummary is the same list
// read the other way; a field moved in either struct has to move in both.
TSummaryInfo toSummary(const TScanEngineSummaryInfo& info)
{
    return {info.TotalFiles, info.OriginalFiles, info.OriginalSize, info.DuplicateFiles, info.DuplicateSize};
}

TScanEngineSummaryInfo toEngineSummary(const TSummaryInfo& info)
{
    return {info.TotalItemsCount, info.OriginalItemsCount, info.OriginalItemsSize, info.DuplicateItemsCount,
            info.DuplicateItemsSize};
}

// Category ids run from 1 to 6, so the name of an id is at id - 1. The names are also the keys
// that DrawPieChart passes to Translate.
const char* const kCategoryNames[6] = {"Archives", "Documents", "Music", "Pictures", "Video", "Other"};

} // namespace

// Builds the page from the inside out: the two result views and the preview panel have to exist
// before the buttons and controls that follow them are built. All widgets hang below the page,
// which is returned without a parent.
QWidget* TfmMain::BuildStep3()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* split = new QSplitter(Qt::Horizontal, page);
    layResultViews = new QStackedWidget(split);
    layResultViews->setObjectName(QStringLiteral("layResultViews"));
    // The placeholder is a page of tcMain up to now. As the first widget added to the stack it is
    // also the one shown there until another view is made current.
    tcMain->removeWidget(txtStep3Placeholder);
    layResultViews->addWidget(txtStep3Placeholder);
    sgFileList = new TResultTableView(layResultViews);
    sgFileList->setObjectName(QStringLiteral("sgFileList"));
    layResultViews->addWidget(sgFileList);
    fCombinedView = new TkvnCombinedView(layResultViews);
    fCombinedView->setObjectName(QStringLiteral("fCombinedView"));
    layResultViews->addWidget(fCombinedView);
    PreviewPanel = new QWidget(split);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    auto* previewColumn = new QVBoxLayout(PreviewPanel);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    layChart = new TStatsChart(PreviewPanel);
    previewColumn->addWidget(layChart);
    // The order of these two calls gives the indexes for the stretch factors: 0 is the result, 1
    // the preview, so extra width favours the result 3 to 1.
    split->addWidget(layResultViews);
    split->addWidget(PreviewPanel);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Room for the pie and a legend of three cells in a row.
    PreviewPanel->setMinimumWidth(3 * TStatsChart::kCellWidth + 20);
    // Hidden explicitly, not just by its page: DrawPieChart tests this flag and draws nothing
    // until ScanFinished has made the panel visible.
    PreviewPanel->hide();
    layChart->hide();
    column->addWidget(split, 1);

    auto* status = new QHBoxLayout;
    lbStatFoundSizeTotal = new QLabel(page);
    lbStatFoundSizeTotal->setObjectName(QStringLiteral("lbStatFoundSizeTotal"));
    lbStatSizeSelected = new QLabel(page);
    lbStatSizeSelected->setObjectName(QStringLiteral("lbStatSizeSelected"));
    status->addWidget(lbStatSizeSelected);
    status->addStretch();
    status->addWidget(lbStatFoundSizeTotal);
    column->addLayout(status);
    column->addWidget(BuildResultButtons(page));
    BuildResultControls(page);
    return page;
}

// The one answer to which result view is in use: the group view only if the user has not chosen
// the table and the group view is allowed. Filling, ticking and repainting all ask here, so that
// they act on the same view.
bool TfmMain::TableViewShown() const
{
    return Settings.UseTableView || !GroupViewAllowed();
}

QString TfmMain::SummaryLine(quint8 mode, const TSummaryInfo& info)
{
    if (mode == 14)
        return Translate(QStringLiteral("Found %d Empty Folder(s)"))
            .replace(QStringLiteral("%d"), QString::number(info.DuplicateItemsCount));
    // The texts keep the printf markers of the language files: filled one after the other.
    QString text = Translate(QStringLiteral("Found %s duplicates taking up %s"));
    // Each value takes the first marker still left, so the count has to come before the size, in a
    // translation too. With 12 and "3 MB" the first pass gives "Found 12 duplicates taking up %s",
    // the second fills in the size.
    for (const QString& value :
         {QString::number(info.DuplicateItemsCount), FormatFileSize(info.DuplicateItemsSize)}) {
        // A translation without a marker is left as it is; the length 2 below is that of "%s".
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        if (at >= 0)
            text.replace(at, 2, value);
    }
    return text;
}

void TfmMain::RetranslateStatusTexts()
{
    if (crbStartTag != 0)
        return; // the scan's figures come with its next report
    // The cleared texts need both an empty list and a last summary without duplicates. In any
    // other case the line is built again from the stored summary, in the language now set.
    if (EngineItemCount() == 0 && fLastSummaryInfo.DuplicateItemsCount == 0)
        ShowClearedStatusTexts();
    else
        lbStatFoundSizeTotal->setText(SummaryLine(Settings.ComparisonMode(), fLastSummaryInfo));
    // The ticked size as the list's selection refresh writes it.
    int selCount = 0;
    int activeCount = 0;
    QString text;
    EngineGetSelectedInfo(selCount, activeCount, text);
    UpdateSelectedSizeText(selCount, text);
}

void TfmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The translation walk has set the texts that are one phrase; those made from figures follow.
    if (event->type() == QEvent::LanguageChange && !fExiting) {
        RetranslateStatusTexts();
        HideTxtDropFodersTimerTimer(); // the hints over the folder lists, fitted again
    }
}

void TfmMain::ShowResultView()
{
    // The finish has filled the view already.
    fCurrentViewMode = vmNone;
    ReinitViewMode(false);
}

// Ends a run in a fixed order: fill the view, unlock the window, show the view, tick for master
// mode, draw the chart, store the summary, and only then announce the end. An error message comes
// last, when the window is already usable again.
void TfmMain::ScanFinished(const TScanEngineSummaryInfo& Summary)
{
    if (fExiting)
        return;
    // The thread has ended: from here on the engine's lists are the window's to read.
    if (EngineMaxDupGroup() > kMaxGroupsForGroupView && !Settings.UseTableView) {
        // The switch is saved with the settings, so it outlasts this scan. It has to happen before
        // TableViewShown() is asked below, since that reads the setting to choose the view to
        // fill.
        Logger().WriteLog(QStringLiteral("Group view mode disabled"));
        Settings.UseTableView = true;
        Settings.SaveSettings(false);
    }
    if (TableViewShown()) {
        UpdateGrid(sgFileList->ResultModel(), -1, true);
    } else {
        UpdateCombineGrid(fCombinedView->ResultModel(), -1, true);
        fCombinedView->SortBySize(false);
    }
    // Runs when the handler is left, so after any message at its end, whichever way the code below
    // gets there.
    const auto endOfHandler = qScopeGuard([this] {
        fTaskbar->SetProgress(0);
        fSleepInhibitor->Release();
    });
    BringToFront();
    ScanTimer.stop();
    fFrame->Unlock();
    const quint8 mode = Settings.ComparisonMode();
    // Built from the argument, because fLastSummaryInfo still holds the previous figures until
    // further down.
    lbStatFoundSizeTotal->setText(SummaryLine(mode, toSummary(Summary)));
    Logger().WriteLog(QStringLiteral("Finished Scan: \r\nTotalFiles %1\r\nOriginalFiles %2\r\nOriginalSize "
                                     "%3\r\nDuplicateFiles %4\r\nDuplicateSize %5")
                          .arg(Summary.TotalFiles)
                          .arg(Summary.OriginalFiles)
                          .arg(Summary.OriginalSize)
                          .arg(Summary.DuplicateFiles)
                          .arg(Summary.DuplicateSize));
    // Has to come before DrawPieChart, which returns at once while the panel is hidden.
    PreviewPanel->setVisible(Settings.ShowPreview && PreviewPanelMode(mode));
    ShowResultView();
    pbProgress = 0;
    UpdateNewProgress(0);
    ResetStartButtons();
    crbStart->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // 0 means idle: crbStartClick starts instead of stopping, and the list events refresh the
    // selection texts again, which they do not do while the tag is 1. The ticks of master mode
    // below rely on that.
    crbStartTag = 0;
    SetStatusInfo(QString());
    fExportInfo.Info = Summary;
    fExportInfo.Dirs = EngineIncludeFilePaths();
    // Ticks everything but the master files, which the false leaves out, as the check-all box
    // does.
    if (Settings.IsMasterMode()) {
        if (TableViewShown())
            SelectAllGrid(TGridRef(sgFileList->ResultModel()), false);
        else
            SelectAllCombineGrid(fCombinedView->ResultModel(), false);
    }
    // Drops the highlighted rows of both views; the ticks just made are not touched.
    sgFileList->clearSelection();
    fCombinedView->clearSelection();
    DrawPieChart(true);
    // UpdateStep2Summary, UpdateStatsInfo and a change of language read this copy, and
    // crbStartClick decides by its duplicate count where the big button leads.
    fLastSummaryInfo = toSummary(Summary);
    ShowScanComplete(true);
    EngineResetProgress();
    emit fEvents->scanFinished();
    // A scan that could not run at all would otherwise look like one that found nothing.
    // A cloud mode without an application to sign in with also offers the page where one is entered.
    if (Engine() && !Engine()->LastScanError().isEmpty() &&
        !Scanner::Clouds::OfferCloudSettings(FindScannerPlugin(Settings.ComparisonMode()).get(),
                                             Engine()->LastScanError()))
        TDialog::Message(Engine()->LastScanError(), mtInformation, {mbOK});
}

// Takes the figures from fLastSummaryInfo as they stand, so a changed count has to be stored there
// before the call. The export gets the same figures, and only the view in use is repainted.
void TfmMain::UpdateStatsInfo()
{
    lbStatFoundSizeTotal->setText(SummaryLine(Settings.ComparisonMode(), fLastSummaryInfo));
    fExportInfo.Info = toEngineSummary(fLastSummaryInfo);
    if (TableViewShown())
        sgFileList->viewport()->update();
    else
        fCombinedView->viewport()->update();
}

// Gives the end of the scan in one of two forms: capitals for the phase, or a sentence start whose
// trailing space belongs to the lookup key. A stop outranks gaps: a stopped scan with 3 unread
// files says "SCAN STOPPED". Without an engine the text is that of a complete scan.
QString TfmMain::ScanEndText(bool phase)
{
    const TScanEngine* engine = Engine();
    const char* text = phase ? "SCAN COMPLETE" : "Scan complete ";
    if (engine && engine->WasStopped())
        text = phase ? "SCAN STOPPED" : "Scan stopped ";
    else if (engine && (engine->UnreadFiles() > 0 || engine->UnreadFolders() > 0))
        text = phase ? "SCAN FINISHED" : "Scan finished ";
    // Texts are looked up without regard to letter case, so "SCAN FINISHED" finds the log's
    // "Scan Finished": the phase is set in capitals whatever the file's letters.
    const QString translated = Translate(QString::fromLatin1(text));
    // Capitals follow the rules of the chosen language, not of the system: a Turkish "i" becomes a
    // dotted capital.
    const TLanguageController* languages = TLanguageController::Instance();
    return phase && languages ? languages->CurrentLocale().toUpper(translated) : translated;
}

// Returns rich text for the label in step 2, or an empty string when nothing was missed, by which
// UpdateStep2Summary hides the label.
QString TfmMain::ScanGapsText()
{
    const TScanEngine* engine = Engine();
    if (!engine)
        return {};
    QStringList lines;
    if (engine->WasStopped())
        lines << Translate(QStringLiteral("The scan was stopped: the result is partial."));
    // Adds no line for 0, the singular for 1 and the plural above that. The number goes in after
    // the translation, because the lookup key contains the "%d".
    const auto counted = [&](qint64 n, const char* one, const char* many) {
        if (n > 0)
            lines << Translate(QString::fromLatin1(n == 1 ? one : many))
                         .replace(QStringLiteral("%d"), FormatNumberGrouped(n));
    };
    counted(engine->UnreadFiles(), "%d file could not be compared.", "%d files could not be compared.");
    counted(engine->UnreadFolders(), "%d folder could not be read.", "%d folders could not be read.");
    if (lines.isEmpty())
        return {};
    // Escaped before the link is added, or the link's own tags would show as text. A scan that was
    // only stopped gets no link.
    QString html = lines.join(QLatin1Char(' ')).toHtmlEscaped();
    if (engine->UnreadFiles() > 0 || engine->UnreadFolders() > 0)
        html += QStringLiteral(" <a href=\"log\">%1</a>")
                    .arg(Translate(QStringLiteral("Open Logs")).toHtmlEscaped());
    return html;
}

void TfmMain::UpdateStep2Summary()
{
    const quint8 mode = Settings.ComparisonMode();
    const TSummaryInfo& info = fLastSummaryInfo;
    // Only exactly 1 takes the singular; 0 reads "Files Scanned". Each phrase is translated whole,
    // since the words may change together.
    const bool oneTotal = info.TotalItemsCount == 1;
    QString scanned;
    if (mode == 4 || mode == 12)
        scanned = oneTotal ? QStringLiteral("Email Scanned") : QStringLiteral("Emails Scanned");
    else if (mode == 5 || mode == 13)
        scanned = oneTotal ? QStringLiteral("Contact Scanned") : QStringLiteral("Contacts Scanned");
    else if (mode == 14)
        scanned = oneTotal ? QStringLiteral("Folder Scanned") : QStringLiteral("Folders Scanned");
    else
        scanned = oneTotal ? QStringLiteral("File Scanned") : QStringLiteral("Files Scanned");
    lbFilesScanned->setText(Translate(scanned));
    const bool oneDuplicate = info.DuplicateItemsCount == 1;
    QString found;
    if (mode == 14)
        found = oneDuplicate ? QStringLiteral("Empty Folder Found") : QStringLiteral("Empty Folders Found");
    else
        found = oneDuplicate ? QStringLiteral("Duplicate Found") : QStringLiteral("Duplicates Found");
    lbDuplicatesFilesF->setText(Translate(found));
    txtCountDupl->setText(QString::number(info.DuplicateItemsCount));
    txtCountFilesScaned->setText(FormatNumberGrouped(info.TotalItemsCount));
    // The unit comes first in the returned pair, the number second.
    const auto [unit, number] = FormatFileSizeParts(info.DuplicateItemsSize);
    txtCountSpaceUsed->setText(number);
    // The box sets number and unit apart itself.
    txtCountSpaceUsedMetr->setText(unit.trimmed());
    layInfoCountSU->setVisible(mode != 14);
    crbNextResolve->setVisible(info.DuplicateItemsCount > 0);
    const QString gaps = ScanGapsText();
    lbScanGaps->setText(gaps);
    lbScanGaps->setVisible(!gaps.isEmpty());
    // The links act on the duplicates found: with none there is nothing to remove or to keep.
    const bool anyFound = info.DuplicateItemsCount > 0;
    // Modes 0 to 3 and 10 offer the assistant and the saving of a scan; the others keep only the
    // link to remove all.
    const bool fileModes = mode <= 3 || mode == 10;
    lbOpenAssitant->setVisible(anyFound && fileModes);
    lbRemoveAll->setVisible(anyFound);
    lbSaveScan->setVisible(anyFound && fileModes);
    // The advice to widen the search does not fit a scan that was stopped.
    const bool stopped = Engine() && Engine()->WasStopped();
    layZeroResultHint->setVisible(info.DuplicateItemsCount <= 0 && mode != 14 && !stopped);
    // The mail and contact modes point to their own settings tab instead of the file types.
    const bool mail = mode == 4 || mode == 5 || mode == 12 || mode == 13;
    // Each advice is one text, so that a translation can order its sentence as its language does.
    const QString advice =
        mail ? Translate(QStringLiteral("Return to Step 1, go to Settings and adjust your search parameters on "
                                        "the \"%1\" tab."))
                   .arg(Translate(QStringLiteral("Contacts and Emails")))
             : Translate(QStringLiteral("Return to Step 1, go to Settings and adjust your search parameters or "
                                        "try including more File Types."));
    // The member is held under a more general type and the cast is not checked at run time, so the
    // widget has to be created as a QLabel.
    static_cast<QLabel*>(layZeroResultHint)
        ->setText(Translate(QStringLiteral("Hint: Are you finding very few or no duplicates?")) +
                  QLatin1Char('\n') + advice);
    ShowSkippedIncludeFolderHint();
}

// With Recompute the shares come from the engine and refill StatsCache; without it the chart is
// redrawn from the cache, so a computing call has to come first.
void TfmMain::DrawPieChart(bool Recompute)
{
    const quint8 mode = Settings.ComparisonMode();
    // isHidden() looks at the panel's own flag. It stays false when merely the page around it is
    // not on screen, so the chart can be prepared while another step is shown.
    if (PreviewPanel->isHidden() || mode == 6 || mode == 8)
        return;
    layChart->show();
    // Cleared before the item count is tested, so that an empty result leaves no old pie behind.
    layChart->Clear();
    if (EngineRealItemCount() <= 0)
        return;
    QList<TPieStatInfo> entries;
    for (int id = 1; id <= 6; ++id) {
        double value = 0;
        bool present = false;
        if (Recompute) {
            // Rounds to two decimals: 33.3333 becomes 3333.33, then 3333, then 33.33. The call
            // also sets present.
            value = std::round(EngineGetStatsByCategory(TFilterCategory(id), present) * 100) / 100;
        } else {
            value = StatsCache[id - 1];
            present = value > 0;
        }
        if (present) {
            entries.append({id, value, Translate(QString::fromLatin1(kCategoryNames[id - 1]))});
            StatsCache[id - 1] = value;
        } else {
            // Marks the category as absent: a later redraw from the cache takes only values above
            // 0.
            StatsCache[id - 1] = -1;
        }
    }
    layChart->Draw(entries);
}
