// The help part's commands as the window's own, the tip balloons and the hand-over to the scan
// wizard and the resolve assistant.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "engine/kvnScanEngine.h"
#include "engine/kvnScanEngineInstance.h"
#include "engine/ui/kvnHashCalc.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainHelp.h"
#include "views/kvnAbout.h"
#include "views/kvnUpdate.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

namespace {

TfmMain::TScanWizard& scanWizard()
{
    static TfmMain::TScanWizard instance;
    return instance;
}

TfmMain::TWindowCommand& resolveAssistant()
{
    static TfmMain::TWindowCommand instance;
    return instance;
}

// Balloons that only point something out go away by themselves after this long.
constexpr unsigned kShortBalloonMs = 4000;
constexpr quint8 kEmptyFoldersMode = 14;

struct TTipTexts
{
    int kind;
    const char* title;
    const char* titleEmptyFolders; // null: as for the other modes
    const char* text;
    const char* textEmptyFolders;
};

// The tips the window's controls show while tip mode is on. "&&" stands for one ampersand, as
// in the language files.
constexpr TTipTexts kToolTips[] = {
    {1, "Exclude from scan", nullptr,
     "If there are any folders you want to exclude from the scan, drag and drop folders to the "
     "Exclude area.",
     nullptr},
    {2, "File Types", nullptr,
     "If you want to scan for certain file types (photos, music, videos and so on), click here to "
     "refine your search. There's also an option to exclude some file types from your scan. Plus you "
     "can refine your search by limiting the file size.",
     nullptr},
    {3, "Start Scan", nullptr, "Click here to start scanning selected folders for duplicate files.",
     "Click here to start searching for empty folders."},
    {4, "Go Fix Them", nullptr, "Click here to review the scan results and delete duplicates...",
     "Click here to review the scan results and delete empty folders."},
    {5, "Remove All Now", nullptr, "...or click here to automatically remove all duplicates.",
     "Click here to automatically remove all empty folders."},
    {7, "Modify Selection", nullptr,
     "Click here and choose one of the options to auto-select the duplicates you want to delete.",
     "Click here and choose one of the options to auto-select the folders you want to delete."},
    {8, "File Types bar", nullptr,
     "Review the scan results by file type. You can select to view archives, documents, music, "
     "pictures, videos and other file types.",
     nullptr},
    {9, "Preview", nullptr, "Click on a file in the scan results to preview it here.", nullptr},
    {10, "Right-clicking", nullptr, "Right-click on a file to see additional file management options.",
     "Right-click on an item to see additional folder management options."},
    {11, "Manage Your Duplicates", "Manage Your Folders",
     "Click here to delete, move or rename duplicate files. There are lots of options, so make sure "
     "you check them all out.",
     "Click here to delete empty folders, clear selection or export the results."},
    {12, "Undo  ", nullptr,
     "Deleted a file by accident? Click here to undelete it! Make sure you don't close the program "
     "before you restore the files you need. Unless you put them into the Trash, closing the program "
     "will delete them for good.",
     nullptr},
    {13, "Add Target Folders", nullptr,
     "Drag && drop the folders you want to compare with the Source Folder here.", nullptr},
    {14, "Options && Settings", nullptr, "Click here to configure %s's options and settings.", nullptr},
    {15, "%s IS SELECTED", nullptr,
     "Drag && Drop is disabled in %s. Please click on the Add Folder text or icon to the left to add "
     "(and remove) folders to your scan list.",
     nullptr},
    {16, "Delete Duplicates", "Delete Empty Folders", "Click here to delete selected duplicate files.",
     "Click here to delete selected empty folders."},
};

// A translated tip text ready for a label: the fill-in put in and the doubled ampersand made single.
QString tipText(const char* english, const QString& fillIn)
{
    QString text = Translate(QString::fromLatin1(english));
    if (!fillIn.isEmpty())
        text.replace(QLatin1String("%s"), fillIn);
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

} // namespace

void TfmMain::SetScanWizard(TScanWizard wizard)
{
    scanWizard() = std::move(wizard);
}

void TfmMain::SetResolveAssistant(TWindowCommand assistant)
{
    resolveAssistant() = std::move(assistant);
}

void TfmMain::SetQuickStartGuideFolder(const QString& folder)
{
    TMainHelp::SetQuickStartGuideFolder(folder);
}

void TfmMain::SetAboutWindow(TWindowCommand about)
{
    TMainHelp::SetAboutWindow(std::move(about));
}

bool TfmMain::ScanWizardInstalled()
{
    return bool(scanWizard());
}

bool TfmMain::ResolveAssistantInstalled()
{
    return bool(resolveAssistant());
}

bool TfmMain::ResultHasRows() const
{
    const TScanEngine* engine = ScanEngine();
    return engine && engine->ItemCount() > 0;
}

void TfmMain::btnHelpClick(bool open)
{
    fHelp->PrepareMenu(open);
}

void TfmMain::miUpdateClick()
{
    fHelp->ShowUpdate();
}

void TfmMain::miQSGuideClick()
{
    fHelp->OpenGuide();
}

void TfmMain::miOpenLogsClick()
{
    fHelp->OpenLogs();
}

void TfmMain::bWizardClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Assistant"));
    if (ActiveStep() == 3 && ResultHasRows()) {
        if (resolveAssistant())
            resolveAssistant()();
        return;
    }
    RunScanWizard();
}

void TfmMain::RunScanWizard()
{
    if (!scanWizard())
        return;
    const std::optional<TScanWizardAnswer> answer = scanWizard()();
    if (!answer)
        return;
    edIncFileTypes->setText(answer->masks);
    edExcFileTypes->clear();
    lbExclude->clear();
    lbInclude->clear();
    for (const QString& line : answer->folders.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString folder = line.trimmed();
        if (!folder.isEmpty())
            AddItemsBoxWithIconDelete(lbInclude, folder);
    }
    UpdateItems(lbInclude);
    UpdateItems(lbExclude);
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
    chkMinSize->setChecked(false);
    chkMaxSize->setChecked(false);
    crbStartClick(crbStart);
}

std::pair<QString, QString> TfmMain::TipBalloonTexts(int kind, quint8 mode)
{
    for (const TTipTexts& tip : kToolTips) {
        if (tip.kind != kind)
            continue;
        const bool empty = mode == kEmptyFoldersMode;
        const char* title = empty && tip.titleEmptyFolders ? tip.titleEmptyFolders : tip.title;
        const char* text = empty && tip.textEmptyFolders ? tip.textEmptyFolders : tip.text;
        QString fillIn;
        if (kind == 14)
            fillIn = QStringLiteral("Korvane");
        else if (kind == 15)
            fillIn = ScanModeMenuText(mode);
        return {tipText(title, kind == 15 ? fillIn : QString()), tipText(text, fillIn)};
    }
    return {};
}

void TfmMain::ShowTipBalloon(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind)
{
    if (!Settings.TurnOnTipMode || !control || !control->isVisible())
        return;
    const auto [title, text] = TipBalloonTexts(kind, Settings.ComparisonMode());
    if (title.isEmpty())
        return;
    NoteBalloonOverPreview(kind);
    if (kind == 10 || kind == 15)
        ShowBalloonHint(control, point, title, kShortBalloonMs, btWarning, arrow, text);
    else
        ShowPersistentBalloonHint(control, point, title, btWarning, arrow, text);
}
