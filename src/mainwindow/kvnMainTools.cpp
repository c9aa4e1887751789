// The help button with its menu (settings, update, About, assistant, tips, help, guide), the
// language and tool entries, the tip balloons and the scan wizard's hand-over.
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

// Where the local guide is looked for; empty: beside the program.
QString& guideFolder()
{
    static QString instance;
    return instance;
}

TfmMain::TWindowCommand& aboutWindow()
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

void hideHints()
{
    QToolTip::hideText();
    HideToolTip();
    HideBalloonHint();
}

// The pointer left a control with a hint: its balloon stays while the pointer goes to it.
void leaveHints()
{
    QToolTip::hideText();
    HideToolTip();
    HideBalloonHintOnLeave();
}

// Hands the pointer's arrival over the help button to the window.
class TEnterWatch : public QObject
{
public:
    TEnterWatch(QObject* parent, std::function<void()> onEnter)
        : QObject(parent), fOnEnter(std::move(onEnter))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            fOnEnter();
        else if (event->type() == QEvent::Leave)
            leaveHints();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fOnEnter;
};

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
    guideFolder() = folder;
}

void TfmMain::SetAboutWindow(TWindowCommand about)
{
    aboutWindow() = std::move(about);
}

void TfmMain::BuildHelpMenu(QBoxLayout* header)
{
    btnHelp = new QToolButton(this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setText(QStringLiteral("?"));
    btnHelp->setMinimumSize(32, 32);
    btnHelp->installEventFilter(new TEnterWatch(btnHelp, [this] { btnHelpMouseEnter(); }));
    connect(btnHelp, &QToolButton::clicked, this, [this] { btnHelpClick(true); });
    header->addWidget(btnHelp);

    pmHelp = new QMenu(this);
    pmHelp->setObjectName(QStringLiteral("pmHelp"));
    auto entry = [this](const char* name, const char* text, void (TfmMain::*handler)()) {
        QAction* action = pmHelp->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    miSettings = pmHelp->addAction(QStringLiteral("Settings"));
    miSettings->setObjectName(QStringLiteral("miSettings"));
    connect(miSettings, &QAction::triggered, this, [this] { btnSettingsClick(true); });
    pmHelp->addSeparator();
    miUpdate = entry("miUpdate", "Update", &TfmMain::miUpdateClick);
    pmHelp->addSeparator();
    miAbout = entry("miAbout", "About", &TfmMain::miAboutClick);
    miOpenAssistant = entry("miOpenAssistant", "Open Assistant", &TfmMain::bWizardClick);
    miTipsOnOff = entry("miTipsOnOff", "Tips On", &TfmMain::miTipsOnOffClick);
    miHelp = entry("miHelp", "Online Help", &TfmMain::miHelpClick);
    miQSGuide = entry("miQSGuide", "Quick Start Guide", &TfmMain::miQSGuideClick);

    // Beyond the commands above: the interface language, switched at once, and the side tools
    // that this platform has.
    pmHelp->addSeparator();
    pmLanguage = pmHelp->addMenu(QStringLiteral("Language"));
    pmLanguage->setObjectName(QStringLiteral("pmLanguage"));
    pmTools = pmHelp->addMenu(QStringLiteral("Tools"));
    pmTools->setObjectName(QStringLiteral("pmTools"));
    QAction* calculator = pmTools->addAction(QStringLiteral("SHA256 Calculator"));
    calculator->setObjectName(QStringLiteral("miCRCCalc"));
    connect(calculator, &QAction::triggered, this, &TfmMain::miCRCCalcClick);
    QAction* logs = pmTools->addAction(QStringLiteral("Open Logs"));
    logs->setObjectName(QStringLiteral("miOpenLogs"));
    connect(logs, &QAction::triggered, this, &TfmMain::miOpenLogsClick);
}

bool TfmMain::ResultHasRows() const
{
    const TScanEngine* engine = ScanEngine();
    return engine && engine->ItemCount() > 0;
}

void TfmMain::btnHelpClick(bool open)
{
    hideHints();
    const bool rows = ResultHasRows();
    const bool resolve = ActiveStep() == 3 && rows;
    miOpenAssistant->setText(
        Translate(resolve ? QStringLiteral("Open Assistant") : QStringLiteral("Open Wizard")));
    miTipsOnOff->setText(
        Translate(Settings.TurnOnTipMode ? QStringLiteral("Tips Off") : QStringLiteral("Tips On")));
    const quint8 mode = Settings.ComparisonMode();
    bool assistant = mode <= 3 || (mode == 10 && resolve);
    // An entry is offered only when the window it opens is part of the program.
    assistant = assistant && (resolve ? bool(resolveAssistant()) : bool(scanWizard()));
    miOpenAssistant->setVisible(assistant);
    FillLanguageMenu();
    if (open)
        pmHelp->popup(btnHelp->mapToGlobal(QPoint(0, btnHelp->height())));
}

void TfmMain::FillLanguageMenu()
{
    pmLanguage->clear();
    qDeleteAll(pmLanguage->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    auto* group = new QActionGroup(pmLanguage);
    const TLanguageController* languages = TLanguageController::Instance();
    const QVector<TLanguageChoice> choices =
        languages ? languages->LanguageChoices()
                  : QVector<TLanguageChoice>{{QStringLiteral("English"), QStringLiteral("en")}};
    const QString current = languages ? languages->CurrentLanguageCode() : QStringLiteral("en");
    for (const TLanguageChoice& choice : choices) {
        QAction* action = pmLanguage->addAction(choice.name);
        action->setData(choice.code);
        action->setCheckable(true);
        action->setChecked(choice.code == current);
        group->addAction(action);
        const QString code = choice.code;
        connect(action, &QAction::triggered, this, [this, code] { miLanguageClick(code); });
    }
}

void TfmMain::btnHelpMouseEnter()
{
    if (Settings.TurnOnTipMode) {
        ShowTipBalloon(btnHelp, QPointF(5, btnHelp->height() - 5), atRightTop, 14);
        return;
    }
    ShowToolTip(btnHelp, Translate(QStringLiteral("Settings")));
}

void TfmMain::miUpdateClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Update"));
    ShowUpdateDialog(false);
}

void TfmMain::miAboutClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: About"));
    if (aboutWindow()) {
        aboutWindow()();
        return;
    }
    TfmAbout::Execute();
}

void TfmMain::miHelpClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Online Help"));
    ShellOpen(GetHelpURL());
}

void TfmMain::miQSGuideClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Quick Start Guide"));
    const QString name =
        IsPartnerEdition() ? QStringLiteral("Hilfe.pdf") : QStringLiteral("QuickStartGuide.pdf");
    const QString folder = guideFolder().isEmpty() ? QCoreApplication::applicationDirPath() : guideFolder();
    const QString local = QDir(folder).filePath(name);
    if (QFileInfo(local).isFile())
        ShellExecuteFile(local, true);
    else
        ShellOpen(GetQuickStartGuideURL());
}

void TfmMain::miTipsOnOffClick()
{
    Settings.TurnOnTipMode = !Settings.TurnOnTipMode;
    Logger().WriteLog(Settings.TurnOnTipMode ? QStringLiteral("Click menu: Tips On")
                                             : QStringLiteral("Click menu: Tips Off"));
    if (!Settings.TurnOnTipMode)
        HideBalloonHint();
    Settings.SaveSettings(false);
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

void TfmMain::miLanguageClick(const QString& code)
{
    if (code == Settings.TranslationLanguageCode)
        return;
    Logger().WriteLog(QStringLiteral("Click menu: Language ") + code);
    Settings.TranslationLanguageCode = code;
    // Saving switches the language, which retranslates every registered window.
    Settings.SaveSettings(false);
    SetScanModeCaption();
    SetActiveStep(ActiveStep(), true);
}

void TfmMain::miCRCCalcClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: SHA256 Calculator"));
    TfmHashCalc::ShowCalculator();
}

void TfmMain::miOpenLogsClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Logs"));
    const QString folder = Settings.LogDirectory;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        TDialog::Message(Translate(QStringLiteral("No log has been written yet.")), mtInformation, {mbOK});
        return;
    }
    if (!ShellOpen(folder))
        TDialog::Message(Translate(QStringLiteral("The log folder could not be opened:")) +
                             QLatin1Char('\n') + folder,
                         mtWarning, {mbOK});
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
