// The help button with its menu, the language and tool entries, and the tips of tip mode.
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/frame/kvnModeControls.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "tools/kvnHashCalc.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "views/dialogs/kvnAbout.h"
#include "views/dialogs/kvnUpdate.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QToolButton>
#include <QToolTip>

namespace {

// Where the local guide is looked for; empty: beside the program.
QString& helpGuideFolder()
{
    // One folder for the whole program, set through SetQuickStartGuideFolder and read when the
    // guide is opened.
    static QString instance;
    return instance;
}

TMainHelp::TWindowCommand& helpAboutWindow()
{
    // Empty until SetAboutWindow fills it; ShowAbout then opens TfmAbout.
    static TMainHelp::TWindowCommand instance;
    return instance;
}

TMainHelp::TScanWizard& helpScanWizard()
{
    // While this is empty the program counts as having no scan wizard: PrepareMenu hides the entry
    // and RunScanWizard returns at once.
    static TMainHelp::TScanWizard instance;
    return instance;
}

TMainHelp::TWindowCommand& helpResolveAssistant()
{
    // Tested separately from the wizard, because one menu entry opens either of them, depending on
    // the step and the result.
    static TMainHelp::TWindowCommand instance;
    return instance;
}

// The pointer left the help button: its balloon stays while the pointer goes to it.
void helpLeaveHints()
{
    QToolTip::hideText();
    HideToolTip();
    HideBalloonHintOnLeave();
}

// Hands the pointer's arrival over the help button to the part.
class THelpEnterWatch : public QObject
{
public:
    // The parent is the button being watched, so the filter is deleted with it. The callback must
    // stay valid for that long.
    THelpEnterWatch(QObject* parent, std::function<void()> onEnter)
        : QObject(parent), fOnEnter(std::move(onEnter))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            fOnEnter();
        else if (event->type() == QEvent::Leave)
            helpLeaveHints();
        // The base class answers false, so the button still receives the event and keeps its own
        // hover effect.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fOnEnter;
};

// Balloons that only point something out go away by themselves after this long.
constexpr unsigned kHelpShortBalloonMs = 4000;
// Must equal the number of the mode whose items are itFolders in the profile table, because
// TipTexts compares with it to choose the empty-folder wording.
constexpr quint8 kHelpEmptyFoldersMode = 14;

// One tip in two wordings. TipTexts finds it by its kind and not by its position; the numbers have
// a gap at 6, so a new tip can go anywhere in the list if its number is unused.
struct THelpTipTexts
{
    int kind;
    const char* title;
    const char* titleEmptyFolders; // null: as for the other modes
    const char* text;
    // Null means that the common text also fits empty folders. Title and text fall back
    // separately, so a tip may replace just one of them.
    const char* textEmptyFolders;
};

// The tips the window's controls show while tip mode is on. "&&" stands for one ampersand, as
// in the language files.
constexpr THelpTipTexts kHelpTips[] = {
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
     "Drag && drop the folders you want to compare with the Master folder here.", nullptr},
    {14, "Options && Settings", nullptr, "Click here to configure %s's options and settings.", nullptr},
    {15, "%s IS SELECTED", nullptr,
     "Drag && Drop is disabled in %s. Please click on the Add Folder text or icon to the left to add "
     "(and remove) folders to your scan list.",
     nullptr},
    {16, "Delete Duplicates", "Delete Empty Folders", "Click here to delete selected duplicate files.",
     "Click here to delete selected empty folders."},
};

// Tips that name the items of the mail and contact modes where the other modes speak of files.
struct THelpItemTip
{
    int kind;
    const char* mails;
    const char* contacts;
};

// A kind without a row here keeps its common wording in the mail and contact modes too.
constexpr THelpItemTip kHelpItemTips[] = {
    {10, "Right-click on an email to see additional email management options.",
     "Right-click on a contact to see additional contact management options."},
};

// A translated tip text ready for a label: the fill-in put in and the doubled ampersand made single.
QString helpTipText(const char* english, const QString& fillIn)
{
    // The text is translated with its %s and doubled ampersands still in place, because the whole
    // English text is the key. The order below matters for the same reason.
    QString text = Translate(QString::fromLatin1(english));
    // An empty fill-in leaves a %s standing, so a text with the placeholder needs a value from the
    // caller.
    if (!fillIn.isEmpty())
        text.replace(QLatin1String("%s"), fillIn);
    // "Options && Settings" becomes "Options & Settings". In a label's plain text a doubled
    // ampersand would show as two.
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

} // namespace

// Just keeps the window. The button and menus are made in Build, which must run before PrepareMenu
// or PointerEntered, as both use them without a test.
TMainHelp::TMainHelp(QWidget& window) : fWindow(window) {}

// Replaces the About window for the whole program, and an empty command brings the built-in one
// back.
void TMainHelp::SetAboutWindow(TWindowCommand about)
{
    helpAboutWindow() = std::move(about);
}

void TMainHelp::SetQuickStartGuideFolder(const QString& folder)
{
    helpGuideFolder() = folder;
}

void TMainHelp::SetScanWizard(TScanWizard wizard)
{
    helpScanWizard() = std::move(wizard);
}

// The menu does not change at this moment: the entry's visibility is worked out the next time
// PrepareMenu runs.
void TMainHelp::SetResolveAssistant(TWindowCommand assistant)
{
    helpResolveAssistant() = std::move(assistant);
}

bool TMainHelp::ScanWizardInstalled()
{
    return bool(helpScanWizard());
}

bool TMainHelp::ResolveAssistantInstalled()
{
    return bool(helpResolveAssistant());
}

// Makes the button and the fixed entries once. What depends on the state, such as the assistant
// and tips captions, the assistant's visibility and the list of languages, is filled in by
// PrepareMenu just before the menu opens.
void TMainHelp::Build(QBoxLayout* header)
{
    fButton = new QToolButton(&fWindow);
    fButton->setObjectName(QStringLiteral("btnHelp"));
    fButton->setText(QStringLiteral("?"));
    fButton->setMinimumSize(32, 32);
    fButton->installEventFilter(new THelpEnterWatch(fButton, [this] { PointerEntered(); }));
    connect(fButton, &QToolButton::clicked, this, [this] { PrepareMenu(true); });
    header->addWidget(fButton);

    fMenu = new QMenu(&fWindow);
    fMenu->setObjectName(QStringLiteral("pmHelp"));
    // Makes an entry whose click calls a method of this class that takes no arguments. The action
    // is returned for the entries whose caption changes later.
    auto entry = [this](const char* name, const char* text, void (TMainHelp::*handler)()) {
        QAction* action = fMenu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QAction* settings = fMenu->addAction(QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("miSettings"));
    // The help part does not open the settings itself; it passes the click on as a signal for its
    // owner to handle.
    connect(settings, &QAction::triggered, this, &TMainHelp::settingsRequested);
    fMenu->addSeparator();
    entry("miUpdate", "Update", &TMainHelp::ShowUpdate);
    fMenu->addSeparator();
    entry("miAbout", "About", &TMainHelp::ShowAbout);
    fAssistant = fMenu->addAction(QStringLiteral("Open Assistant"));
    fAssistant->setObjectName(QStringLiteral("miOpenAssistant"));
    connect(fAssistant, &QAction::triggered, this, &TMainHelp::OpenAssistant);
    fTips = entry("miTipsOnOff", "Tips On", &TMainHelp::SwitchTips);
    entry("miHelp", "Online Help", &TMainHelp::OpenOnlineHelp);
    entry("miQSGuide", "Quick Start Guide", &TMainHelp::OpenGuide);

    // Beyond the commands above: the interface language, switched at once, and the side tools
    // that this platform has.
    fMenu->addSeparator();
    // Stays empty until FillLanguageMenu runs, since the available languages are asked for at that
    // time.
    fLanguages = fMenu->addMenu(QStringLiteral("Language"));
    fLanguages->setObjectName(QStringLiteral("pmLanguage"));
    QMenu* tools = fMenu->addMenu(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("pmTools"));
    QAction* calculator = tools->addAction(QStringLiteral("SHA256 Calculator"));
    calculator->setObjectName(QStringLiteral("miCRCCalc"));
    connect(calculator, &QAction::triggered, this, &TMainHelp::OpenCalculator);
    QAction* logs = tools->addAction(QStringLiteral("Open Logs"));
    logs->setObjectName(QStringLiteral("miOpenLogs"));
    connect(logs, &QAction::triggered, this, &TMainHelp::OpenLogs);
}

// Brings the menu up to date with the step, the result, the mode and the settings. With open false
// it does the same work without showing the menu.
void TMainHelp::PrepareMenu(bool open)
{
    QToolTip::hideText();
    HideToolTip();
    // Tips and balloons are closed first, or they could lie over the menu that opens below the
    // button.
    HideBalloonHint();
    const bool rows = TMainResults::ResultHasRows();
    // OpenAssistant makes the same test when the entry is clicked. The two must stay alike, or the
    // caption would promise one window and the click open the other.
    const bool resolve = fContext->frame.ActiveStep() == 3 && rows;
    fAssistant->setText(
        Translate(resolve ? QStringLiteral("Open Assistant") : QStringLiteral("Open Wizard")));
    fTips->setText(
        Translate(Settings.TurnOnTipMode ? QStringLiteral("Tips Off") : QStringLiteral("Tips On")));
    // The wizard sets up a file scan; the assistant also resolves a folder comparison.
    const TModeProfile profile = CurrentModeProfile();
    // In the folder comparison, mode 10, fileScan is false but LocalFolders is true: no wizard
    // before a scan, yet the assistant is possible on its result. Google Drive, mode 9, gets
    // neither.
    bool assistant = resolve ? profile.LocalFolders() : profile.fileScan;
    // An entry is offered only when the window it opens is part of the program.
    assistant =
        assistant && (resolve ? ResolveAssistantInstalled() : ScanWizardInstalled());
    fAssistant->setVisible(assistant);
    FillLanguageMenu();
    // The point is the button's lower left corner in screen coordinates. popup returns at once and
    // does not wait for a choice.
    if (open)
        fMenu->popup(fButton->mapToGlobal(QPoint(0, fButton->height())));
}

// Builds the list afresh on every call, so the languages and the ticked one match the controller's
// current state.
void TMainHelp::FillLanguageMenu()
{
    fLanguages->clear();
    // Clearing the menu deletes its actions but not the groups, which are separate children of it.
    // Without this line one more group would stay behind each time the menu is prepared.
    qDeleteAll(fLanguages->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    auto* group = new QActionGroup(fLanguages);
    const TLanguageController* languages = TLanguageController::Instance();
    // With no controller, English is offered alone and counts as the current language.
    const QVector<TLanguageChoice> choices =
        languages ? languages->LanguageChoices()
                  : QVector<TLanguageChoice>{{QStringLiteral("English"), QStringLiteral("en")}};
    const QString current = languages ? languages->CurrentLanguageCode() : QStringLiteral("en");
    for (const TLanguageChoice& choice : choices) {
        QAction* action = fLanguages->addAction(choice.name);
        action->setData(choice.code);
        action->setCheckable(true);
        // Setting the tick sends no triggered signal, so filling the menu cannot switch the
        // language.
        action->setChecked(choice.code == current);
        // A group is exclusive by default, so ticking one language removes the tick from the one
        // before.
        group->addAction(action);
        // The handler runs long after the loop, when the list of choices is gone, so it keeps its
        // own copy of the code.
        const QString code = choice.code;
        connect(action, &QAction::triggered, this, [this, code] { SwitchLanguage(code); });
    }
}

void TMainHelp::PointerEntered()
{
    if (Settings.TurnOnTipMode) {
        // Tip mode shows the larger balloon in place of the short tip, and the return keeps both
        // from appearing. On a button 32 pixels high the arrow points at (5, 27), near its lower
        // left corner.
        ShowTip(fButton, QPointF(5, fButton->height() - 5), atRightTop, 14);
        return;
    }
    ShowToolTip(fButton, Translate(QStringLiteral("Settings")));
}

void TMainHelp::OpenAssistant()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Assistant"));
    if (fContext->frame.ActiveStep() == 3 && TMainResults::ResultHasRows()) {
        if (helpResolveAssistant())
            helpResolveAssistant()();
        // Returns even when no assistant is set, so a click at step 3 with results does not start
        // the wizard for a new scan.
        return;
    }
    RunScanWizard();
}

void TMainHelp::RunScanWizard()
{
    if (!helpScanWizard())
        return;
    // No answer means that the wizard was left without a result, and nothing is sent. Otherwise
    // the answer goes out as a signal, and its receiver sets up the scan.
    const std::optional<TScanWizardAnswer> answer = helpScanWizard()();
    if (answer)
        emit scanWizardAnswered(*answer);
}

void TMainHelp::ShowUpdate()
{
    Logger().WriteLog(QStringLiteral("Click menu: Update"));
    ShowUpdateDialog(false);
}

void TMainHelp::ShowAbout()
{
    Logger().WriteLog(QStringLiteral("Click menu: About"));
    if (helpAboutWindow()) {
        helpAboutWindow()();
        return;
    }
    TfmAbout::Execute();
}

void TMainHelp::OpenOnlineHelp()
{
    Logger().WriteLog(QStringLiteral("Click menu: Online Help"));
    OpenWebPage(GetHelpURL());
}

void TMainHelp::OpenWebPage(const QString& address)
{
    // With no browser nothing would show at all: the user gets the address to copy instead.
    OpenWebAddress(address, this, [address] {
        // Runs when the page could not be opened. The address is held as a copy, so the handler
        // does not depend on the caller's string still existing.
        Logger().WriteLog(QStringLiteral("No program opened ") + address, lsvError);
        TDialog::Message(Translate(QStringLiteral("If no browser opened, open this address yourself:")) +
                             QStringLiteral("\n\n") + address,
                         mtWarning, {mbOK});
    });
}

// Prefers the guide on disk, which works without a connection, and turns to the web page when it
// is absent.
void TMainHelp::OpenGuide()
{
    Logger().WriteLog(QStringLiteral("Click menu: Quick Start Guide"));
    // The file name depends on the edition, so each edition must be delivered with the guide under
    // its own name.
    const QString name =
        IsPartnerEdition() ? QStringLiteral("Hilfe.pdf") : QStringLiteral("QuickStartGuide.pdf");
    const QString folder =
        helpGuideFolder().isEmpty() ? QCoreApplication::applicationDirPath() : helpGuideFolder();
    const QString local = QDir(folder).filePath(name);
    // A folder that happens to have this name does not count, and the web page is opened instead.
    if (QFileInfo(local).isFile())
        ShellExecuteFile(local, true);
    else
        OpenWebPage(GetQuickStartGuideURL());
}

// Turning tips on shows none by itself; they appear as ShowTip is next called. Turning them off
// also closes a balloon still on screen, which might otherwise stay, as many have no time limit.
void TMainHelp::SwitchTips()
{
    Settings.TurnOnTipMode = !Settings.TurnOnTipMode;
    Logger().WriteLog(Settings.TurnOnTipMode ? QStringLiteral("Click menu: Tips On")
                                             : QStringLiteral("Click menu: Tips Off"));
    if (!Settings.TurnOnTipMode)
        HideBalloonHint();
    Settings.SaveSettings(false);
}

void TMainHelp::SwitchLanguage(const QString& code)
{
    // Choosing the language in use again would save and retranslate everything for nothing.
    if (code == Settings.TranslationLanguageCode)
        return;
    Logger().WriteLog(QStringLiteral("Click menu: Language ") + code);
    Settings.TranslationLanguageCode = code;
    // Saving switches the language, which retranslates every registered window.
    Settings.SaveSettings(false);
    // Follows the save, so that the mode caption is translated into the new language and not the
    // old one.
    fContext->frame.ShowModeCaption();
    // Sets the step that is already active, which makes this a refresh and not a move to another
    // step.
    fContext->frame.SetActiveStep(fContext->frame.ActiveStep(), true);
}

void TMainHelp::OpenCalculator()
{
    Logger().WriteLog(QStringLiteral("Click menu: SHA256 Calculator"));
    TfmHashCalc::ShowCalculator();
}

void TMainHelp::OpenLogs()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Logs"));
    const QString folder = Settings.LogDirectory;
    // An unset folder and one that does not exist are handled alike: the user is told there is no
    // log, and no attempt is made to open it.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        TDialog::Message(Translate(QStringLiteral("No log has been written yet.")), mtInformation, {mbOK});
        return;
    }
    OpenFolder(folder, this, TellNotOpened(Translate(QStringLiteral("The log folder could not be opened:")), folder));
}

// Finds the tip by kind, chooses the wording for the mode, and fills in and translates both parts.
// It needs no window and changes nothing, so the texts can be asked for without showing a balloon.
std::pair<QString, QString> TMainHelp::TipTexts(int kind, quint8 mode)
{
    for (const THelpTipTexts& tip : kHelpTips) {
        if (tip.kind != kind)
            continue;
        const bool empty = mode == kHelpEmptyFoldersMode;
        // Kind 3 in mode 14 keeps the title "Start Scan", as it has no title of its own there, but
        // takes the text about searching for empty folders.
        const char* title = empty && tip.titleEmptyFolders ? tip.titleEmptyFolders : tip.title;
        const char* text = empty && tip.textEmptyFolders ? tip.textEmptyFolders : tip.text;
        const TModeProfile::TItems items = ModeProfileFor(mode).items;
        // Runs after the choice above and replaces the text, while the title stays. The two
        // special wordings cannot compete, because the items of mode 14 are folders and neither
        // mails nor contacts.
        for (const THelpItemTip& itemTip : kHelpItemTips)
            if (itemTip.kind == kind && items == TModeProfile::itMails)
                text = itemTip.mails;
            else if (itemTip.kind == kind && items == TModeProfile::itContacts)
                text = itemTip.contacts;
        QString fillIn;
        if (kind == 14)
            fillIn = QStringLiteral("Korvane");
        else if (kind == 15)
            fillIn = TMainFrame::ScanModeMenuText(mode);
        // Kind 15 uses the mode's name in both parts: in English, mode 9 gives "Google Drive IS
        // SELECTED". Kind 14 has its placeholder in the text, so its title gets no fill-in.
        return {helpTipText(title, kind == 15 ? fillIn : QString()), helpTipText(text, fillIn)};
    }
    // An unknown kind, such as 6, gives two empty strings, which ShowTip takes as nothing to show.
    return {};
}

// Callers may ask for a tip without checking tip mode or the control first; a request that does
// not apply ends without effect. The wording follows the mode held in the settings at that moment.
void TMainHelp::ShowTip(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind)
{
    // A control on a hidden page or in a hidden panel counts as not visible, so no balloon points
    // at something the user cannot see.
    if (!Settings.TurnOnTipMode || !control || !control->isVisible())
        return;
    const auto [title, text] = TipTexts(kind, Settings.ComparisonMode());
    if (title.isEmpty())
        return;
    // Comes after the tests, so the results part hears of a balloon when one is really about to be
    // shown.
    fContext->results.NoteBalloonOverPreview(kind);
    // These two kinds close after 4000 ms, that is 4 seconds. The others have no time limit here
    // and stay until something closes them, such as opening the help menu or turning tips off.
    if (kind == 10 || kind == 15)
        ShowBalloonHint(control, point, title, kHelpShortBalloonMs, btWarning, arrow, text);
    else
        ShowPersistentBalloonHint(control, point, title, btWarning, arrow, text);
}
