#pragma once

#include <optional>
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QBoxLayout;
class QMenu;
class QPoint;
class QPushButton;
class QStackedWidget;
class QWidget;
struct TMainContext;

// The result as a file: saving the list and opening a saved one, the last scan's list, the scan
// of the files a workbook lists, and the exports (CSV, HTML, TXT, Excel) of all rows or the
// ticked ones. The part owns the "Import List" buttons of steps 1 and 2, their menu and the
// export menus; the item menu borrows its entries. It reaches the window through the context and
// announces a list on screen with TMainEvents::listLoaded.
class TMainListCommands : public QObject
{
    Q_OBJECT

public:
    // The buttons and menus are made as children of `window`, so they are translated with it.
    explicit TMainListCommands(QWidget& window);

    // The import buttons go into `footer` before the big button `start`, each shown on its step of
    // `steps`; a right-click on `emptyResult`, the step-3 page before a result, offers the list
    // commands.
    void Build(QBoxLayout* footer, QPushButton* start, QStackedWidget* steps, QWidget* emptyResult);
    // The window's parts, once all of them exist; no command runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    // The entries the item menu shows too, the import menu and the export menus.
    QAction* SaveToFileAction() const { return fSaveToFile; }
    QAction* LoadFromFileAction() const { return fLoadFromFile; }
    QAction* LastScanAction() const { return fLastScan; }
    QMenu* LoadMenu() const { return fLoadMenu; }
    QMenu* ExportMenu(bool selectedOnly) const { return selectedOnly ? fExportSelected : fExportAll; }

    // The commands write their log line and defer the routine.
    void miSaveToFileClick();
    void miLoadFromFileClick();
    void miLastScanClick();
    void miImportExcelClick();
    void SaveDuplicateList();
    void OpenDuplicateList();
    void LoadLastScan();
    // True when the list is on screen; a list that cannot be read leaves the result as it was.
    bool LoadDuplicateList(const QString& fileName);
    // Enables "Import last scan results"; from a corner button it also opens the import menu below
    // it.
    void crbImportListClick(QObject* sender);
    // The import buttons and the entries of their menus; off while a scan runs.
    void EnableImportCommands(bool enabled);
    // The list commands at a right-click on the result area (the views or the empty page).
    void ShowListCommandsMenu(QWidget* area, const QPoint& at);
    void OpenExcelImport();
    void LoadScanFromExcel(const QString& fileName);
    // kind: 0 CSV, 1 HTML, 2 TXT, 3 Excel.
    void miExportClick(quint8 kind, bool selectedOnly);
    bool ExportList(const QString& fileName, quint8 kind, bool selectedOnly);

private:
    void BuildExportCommands();
    // The step-2 page's waiting state while a list is read; off again with `waiting` false.
    void ShowListWaiting(bool waiting);
    // The workbook of an Excel import, read whole before the scan replaces the result: nothing when
    // it cannot be read or names no file, which the user is then told.
    std::optional<QStringList> ReadImportWorkbook(const QString& fileName);

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    QMenu* fLoadMenu = nullptr;
    QMenu* fExportAll = nullptr;
    QMenu* fExportSelected = nullptr;
    QAction* fSaveToFile = nullptr;
    QAction* fLoadFromFile = nullptr;
    QAction* fLastScan = nullptr;
    QAction* fLoad = nullptr;
    QAction* fLoadLast = nullptr;
    QAction* fImportSavedScan = nullptr;
    QAction* fImportExcel = nullptr;
    QPushButton* fImportButton = nullptr;
    QPushButton* fImportButtonStep2 = nullptr;
};
