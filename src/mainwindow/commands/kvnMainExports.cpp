// The list exports: the four commands for all rows and for the ticked rows, their save dialog,
// the writer of the kind and the opening of the written file.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnShellUtils.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "lists/kvnDupLists.h"
#include "lists/kvnExports.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>

namespace {

struct TExportCommand
{
    TExportKind kind;
    const char* name; // the object name's part
    const char* text; // the entry, translated as one text
};

// Menu order of the entries.
constexpr TExportCommand kExportCommands[] = {{ekCSV, "CSV", KVN_TEXT("Export to CSV")},
                                              {ekHTML, "HTML", KVN_TEXT("Export to HTML")},
                                              {ekTXT, "TXT", KVN_TEXT("Export to TXT")},
                                              {ekExcel, "Excel", KVN_TEXT("Export to Excel")}};

} // namespace

void TMainListCommands::BuildExportCommands()
{
    fExportAll = new QMenu(&fWindow);
    fExportAll->setObjectName(QStringLiteral("pmExportList"));
    fExportSelected = new QMenu(&fWindow);
    fExportSelected->setObjectName(QStringLiteral("pmExportListSelect"));
    for (QMenu* menu : {fExportAll, fExportSelected}) {
        const bool selectedOnly = menu == fExportSelected;
        for (const TExportCommand& command : kExportCommands) {
            // English here: the window's translation walk puts each entry in the current language.
            QAction* item = menu->addAction(QLatin1String(command.text));
            item->setObjectName(QStringLiteral("mi") + QLatin1String(command.name) +
                                (selectedOnly ? QStringLiteral("Select") : QString()));
            const quint8 kind = command.kind;
            connect(item, &QAction::triggered, this,
                    [this, kind, selectedOnly] { miExportClick(kind, selectedOnly); });
        }
    }
}

void TMainListCommands::miExportClick(quint8 kind, bool selectedOnly)
{
    const TExportKind exportKind = TExportKind(kind);
    for (const TExportCommand& command : kExportCommands)
        if (command.kind == exportKind)
            Logger().WriteLog(QStringLiteral("Click menu: ") + QLatin1String(command.text));
    const std::optional<QString> chosen = fContext->setup.AskFileName(
        true, ExportDialogFilter(exportKind), ListDialogFolder(QLatin1String(kExportFolderKey)),
        ExportProposedFileName(exportKind, QDateTime::currentDateTime()),
        ExportDefaultExtension(exportKind));
    if (!chosen)
        return;
    RememberListDialogFolder(QLatin1String(kExportFolderKey), *chosen);
    ExportList(*chosen, kind, selectedOnly);
}

bool TMainListCommands::ExportList(const QString& fileName, quint8 kind, bool selectedOnly)
{
    const TScanEngine* engine = ScanEngine();
    // The engine's list belongs to the scan thread while a scan runs.
    if (!engine || fContext->scan.StartTag() != 0)
        return false;
    // The grid as the result view in use shows it: the table or the groups, with the columns and
    // cell texts the views make of the engine's list.
    const TExportGrid grid =
        ExportGridFromEngine(*engine, TResultColumnOptions::Current(TMainResults::TableViewShown(), 0));
    TExportReport report;
    report.info = fContext->scan.ExportInfo();
    report.now = QDateTime::currentDateTime();
    report.category = fContext->results.NarrowingCategoryCaption();
    if (fContext->results.SearchFilterOn())
        report.searchFilter = CurrentSearchFilter.SearchFilterToTextLabel();
    const kvn::Status written = ::ExportList(fileName, TExportKind(kind), selectedOnly, grid, report);
    if (!written) {
        // The export ends without a message, as the user sees no file open; the log says why.
        Logger().WriteLog(QStringLiteral("Export failed: ") + written.error().message, lsvError);
        return false;
    }
    ShellExecuteFile(fileName, false);
    return true;
}
