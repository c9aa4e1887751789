// The button bar under the result views: the selection menu, the action menu, delete and undo.
// The buttons are only ways in: the commands themselves live with the actions, the selection
// part and the undo part. The selection part's menus are laid out here from the table of entries.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnPopupMenu.h"
#include "core/ui/kvnControlUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "mainwindow/commands/kvnMainContactMerge.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/widgets/kvnHoverHint.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "music/kvnMediaLibrarySync.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <functional>
#include <iterator>
#include <QAction>
#include <QCheckBox>
#include <QBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

// The entries of the selection menu in their order; the menu of a mode is this order with the
// entries the mode cannot use left out.
struct TSelectionEntry
{
    // The name becomes the action's object name and is the key by which Entry() and modeCaption()
    // find the row, so a renamed entry must be renamed in those lookups too.
    const char* name;
    const char* text; // empty: a separator
    // Null marks the separator: BuildMenus and SetupSelectionMenu test this field and not the
    // text, so a row without a handler becomes a divider and is never given a caption.
    void (TMainSelection::*handler)();
};

// BuildMenus makes one action per row, separators included, so fEntries runs parallel to this
// table and SetupSelectionMenu can use one index for both.
constexpr TSelectionEntry kSelectionEntries[] = {
    {"miSelDrive", "All on this File System", &TMainSelection::miSelectAllInThisDriveClick},
    {"miSelFolder", "All in this Folder", &TMainSelection::miSelectAllInThisFolderClick},
    {"miSelSub", "All in this Folder and Subfolders",
     &TMainSelection::miSelectAllInThisFolderAndSubfoldersClick},
    {"miAllInGroup", "All in group except this one", &TMainSelection::miAllInGroupClick},
    {"miLargest", "Select the largest file in each group", &TMainSelection::miLargestInGroupClick},
    {"miMaxBitrate", "Select the maximum bit rate in each group", &TMainSelection::miMaxBRInGroupClick},
    {"miSelectIPhotoDup", "Select iPhoto duplicates", &TMainSelection::miSelectIPhotoDupClick},
    {"miSelectITunesDup", "Select iTunes duplicates", &TMainSelection::miSelectITunesDupClick},
    {"miSelectWMPDup", "Select Rhythmbox duplicates", &TMainSelection::miSelectWMPDupClick},
    {"miSelDivider1", "", nullptr},
    {"miLeaveNewest", "Keep the newest version in each Duplicate Group",
     &TMainSelection::miLeaveNewestClick},
    {"miLeaveOldest", "Keep the oldest version in each Duplicate Group",
     &TMainSelection::miLeaveOldestClick},
    {"miKeepThisFileType", "Keep files of this file type in each Duplicate Group",
     &TMainSelection::miKeepThisFileTypeClick},
    {"miKeepOriginal", "Keep files with original names in each Duplicate Group",
     &TMainSelection::miKeepOriginalClick},
    {"miAllButFolder", "Keep files from this folder", &TMainSelection::miAllButFolderClick},
    {"miAllButFolderSub", "Keep files from this folder and subfolders",
     &TMainSelection::miAllButFolderSubClick},
    {"miAllButCustomFolder", "Keep all files in custom folder", &TMainSelection::miAllButCustomFolderClick},
    // Where it is offered it stands right after the custom folder.
    {"miLeaveMaxBitrate", "Keep songs with the highest bit rate in each group",
     &TMainSelection::miLeaveMaxBitrateClick},
    {"miLeaveNewestInEachFolder", "Keep the newest in each Folder",
     &TMainSelection::miLeaveNewestInEachFolderClick},
    {"MenuItem4", "", nullptr},
    {"miReverse", "Reverse Selection", &TMainSelection::miReverseClick},
    {"miUnselect", "Unselect All", &TMainSelection::miUnSelectClick},
};

// The captions that name the kind of item the mode lists.
QString modeCaption(const QString& name, quint8 mode, const char* text)
{
    // One row for each entry whose wording depends on the item kind. A null in any of the three
    // columns leaves the general caption in place.
    struct TCaption
    {
        const char* name;
        const char* mail;    // modes 4 and 12
        const char* contact; // modes 5 and 13
        const char* folders; // mode 14; null: unchanged
    };
    static constexpr TCaption captions[] = {
        {"miKeepOriginal", "Keep emails with original names in each Duplicate Group",
         "Keep contacts with original names in each Duplicate Group", nullptr},
        {"miAllButFolder", "Keep emails from this folder", "Keep contacts from this folder", nullptr},
        {"miAllButFolderSub", "Keep emails from this folder and subfolders",
         "Keep contacts from this folder and subfolders", "Keep this folder and subfolders"},
        {"miAllButCustomFolder", "Keep all emails in custom folder", "Keep all contacts in custom folder",
         nullptr},
        {"miSelSub", nullptr, nullptr, "This folder and subfolders"},
    };
    for (const TCaption& c : captions) {
        if (name != QLatin1String(c.name))
            continue;
        // The column follows the item kind in the mode's profile rather than the mode number, so
        // modes that list the same kind of item share their wording.
        const TModeProfile::TItems items = ModeProfileFor(mode).items;
        const char* chosen = items == TModeProfile::itMails      ? c.mail
                             : items == TModeProfile::itContacts ? c.contact
                             : items == TModeProfile::itFolders  ? c.folders
                                                                 : nullptr;
        // A null column falls through to the general text. For example, miSelSub has no mail
        // wording, so a mail mode shows "All in this Folder and Subfolders", while the folder mode
        // shows "This folder and subfolders".
        if (chosen)
            return Translate(QLatin1String(chosen));
    }
    return Translate(QLatin1String(text));
}

// Lays a menu out afresh with the given entries, the others left out of it.
void attachOnly(QMenu* menu, const QList<QAction*>& entries)
{
    // actions() returns its list by value, so removing entries does not disturb the loop. Removal
    // only detaches an action: it still belongs to the window and stays in fEntries, ready for the
    // next layout.
    for (QAction* action : menu->actions())
        menu->removeAction(action);
    menu->addActions(entries);
}

} // namespace

// Builds the bar as a child of `page` and returns it; placing it in the page's layout is left to
// the caller. Delete and Undo are only created and remembered here, without a click handler, while
// the other two buttons get their menus.
QWidget* TMainSelection::BuildResultButtons(QWidget* page)
{
    fButtonBar = new QWidget(page);
    fButtonBar->setObjectName(QStringLiteral("layStep3Buttons"));
    auto* row = new QHBoxLayout(fButtonBar);
    row->setContentsMargins(0, 0, 0, 0);
    // Makes a disabled button and appends it to the row, so the order of the calls is the order on
    // screen.
    auto button = [this, row](const char* text, const char* name) {
        auto* b = new QPushButton(fButtonBar);
        // "Undo" and "Cancel" share their translation in some languages: the key goes along.
        SetTranslatedText(b, QLatin1String(text));
        b->setObjectName(QLatin1String(name));
        b->setEnabled(false); // no result yet
        row->addWidget(b);
        return b;
    };
    QPushButton* selection = button("Modify Selection", "btnModifySelection");
    fProcessButton = button("Manage Duplicates", "btnManageDuplicates");
    // Its hint follows the tip mode (the item commands part gives it).
    row->addStretch();
    // The stretch added just before keeps these two at the far end of the bar, apart from the menu
    // buttons.
    fDeleteButton = button("Delete", "btnTrash");
    fUndoButton = button("Undo", "btnUndo");

    BuildMenus(selection);

    // The menu starts empty. Its content is settled each time it is about to show, so it follows
    // the mode and scanner plug-in of that moment and needs no update when they change.
    fProcessingMenu = new QMenu(fProcessButton);
    fProcessingMenu->setObjectName(QStringLiteral("pmProcessing"));
    connect(fProcessingMenu, &QMenu::aboutToShow, this, &TMainSelection::SetupProcessingMenu);
    fProcessButton->setMenu(fProcessingMenu);
    return fButtonBar;
}

// Sets the enabled state of the shared file and merge actions for the current mode, then has the
// item commands part lay the menu out. The actions are the very objects the other parts hold, so
// the state set here also applies wherever else they are shown.
void TMainSelection::SetupProcessingMenu()
{
    const TModeProfile profile = CurrentModeProfile();
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const bool localFolders = profile.LocalFolders();
    TMainFileCommands& files = fContext->fileCommands;
    // Moving is allowed unless something rules it out, whereas links and renaming need local
    // folders or a plug-in that supports them. With no plug-in, no local folders and no picture
    // library, Move is enabled while the other two are disabled.
    files.MoveAction()->setEnabled(!profile.PictureLibrary() && (!plugin || plugin->SupportsMoveFiles()));
    files.LinksAction()->setEnabled(localFolders || (plugin && plugin->SupportsReplaceFiles()));
    files.RenameAction()->setEnabled(localFolders || (plugin && plugin->SupportsRenameFiles()));
    files.DeleteAction()->setEnabled(true);
    for (QAction* merge : fContext->contactMerge.Actions())
        merge->setEnabled(profile.items == TModeProfile::itContacts);
    const TMainResults& results = fContext->results;
    // Rows are counted in the view in use: the group view has its own count, and any other view
    // mode is judged by the table's model.
    const bool hasRows = results.ViewMode() == TMainResults::vmGroup
                             ? results.Groups()->CountOrigItem() > 0
                             : results.Table()->ResultModel()->rowCount() > 0;
    // This has to come last, because the layout is made from the entries that are enabled at this
    // point.
    fContext->itemCommands.NormalizeProcessingMenu(*fProcessingMenu, hasRows);
}

// Collects the controls that go with the result. The check-all box is the one of the view shown at
// the time of the call, so a list kept across a view switch would hold the other view's box.
std::vector<QWidget*> TMainSelection::ResultControls() const
{
    std::vector<QWidget*> controls;
    // The element type is spelled out because the pointers have different widget classes and must
    // all convert to QWidget*. Null pointers are dropped, so the returned list holds none.
    for (QWidget* w : std::initializer_list<QWidget*>{
             fContext->help.Button(), fButton, fProcessButton, fContext->results.CategoryBar(),
             CheckAllBox(TMainResults::TableViewShown()), fContext->results.PreviewButton(), fButtonBar})
        if (w)
            controls.push_back(w);
    return controls;
}

// Makes the two menus the button can open: the full one, whose entries are laid out again before
// it opens, and the short one for master mode, which stays as built here. Both belong to the
// button.
void TMainSelection::BuildMenus(QPushButton* button)
{
    fButton = button;
    fMenu = new QMenu(fButton);
    fMenu->setObjectName(QStringLiteral("pmDuplicates"));
    // The entries belong to the window: laying the menu out for a mode takes them out of it.
    for (const TSelectionEntry& e : kSelectionEntries) {
        // Since the window is the parent, an entry that a mode leaves out of the menu lives on and
        // can be attached again later.
        auto* action = new QAction(Translate(QLatin1String(e.text)), &fWindow);
        action->setObjectName(QLatin1String(e.name));
        // The handler is copied into the lambda, which also drops the checked flag that
        // triggered() passes.
        if (e.handler)
            connect(action, &QAction::triggered, this, [this, h = e.handler] { (this->*h)(); });
        else
            action->setSeparator(true);
        // Separators are appended too; skipping them would shift the indexes against
        // kSelectionEntries.
        fEntries << action;
    }
    fMenu->addActions(fEntries);

    fMasterMenu = new QMenu(fButton);
    fMasterMenu->setObjectName(QStringLiteral("pmMasterMode"));
    // These actions belong to the master menu itself and are not in fEntries, so Entry() does not
    // find them and SetupSelectionMenu does not touch them.
    auto master = [this](const char* text, const char* name, void (TMainSelection::*handler)()) {
        QAction* action = fMasterMenu->addAction(Translate(QLatin1String(text)));
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
    };
    master("Master Files Only", "miSelMaster", &TMainSelection::miSelMasterClick);
    master("Reverse Selection", "miReverseMaster", &TMainSelection::miReverseClick);
    master("Unselect All", "miUnSelAll", &TMainSelection::miUnSelectClick);

    // The menu is opened from a click handler rather than set on the button, because the handler
    // first chooses between the two menus, refreshes the full one and places it above the button.
    connect(fButton, &QPushButton::clicked, this, &TMainSelection::bDuplicatesClick);
    new TEnterHint(fButton, [this] { PointerEntered(); });
}

// Searches only the selection menu's own entries, with case-sensitive names, and returns null for
// an unknown one. SetupSelectionMenu uses the results without a test, so the names it asks for
// must match the table exactly.
QAction* TMainSelection::Entry(const char* name) const
{
    for (QAction* action : fEntries) {
        if (action->objectName() == QLatin1String(name))
            return action;
    }
    return nullptr;
}

// Fits the menu to the current mode in three steps: captions, visibility for the folder result,
// then the attached entries. Visibility is set in both directions, because the actions outlive a
// mode change and would otherwise stay hidden after a folder result.
void TMainSelection::SetupSelectionMenu()
{
    const quint8 mode = Settings.ComparisonMode();
    const TModeProfile profile = ModeProfileFor(mode);
    for (size_t i = 0; i < std::size(kSelectionEntries); ++i) {
        // The caption is worked out from the table's text and not from the action's present one,
        // so the wording of a mail or contact mode does not linger after a switch to another mode.
        if (kSelectionEntries[i].handler)
            fEntries[qsizetype(i)]->setText(
                modeCaption(fEntries[qsizetype(i)]->objectName(), mode, kSelectionEntries[i].text));
    }
    QAction* const miSelDrive = Entry("miSelDrive");
    QAction* const miLargest = Entry("miLargest");
    QAction* const miMaxBitrate = Entry("miMaxBitrate");
    QAction* const miSelectIPhotoDup = Entry("miSelectIPhotoDup");
    QAction* const miSelectITunesDup = Entry("miSelectITunesDup");
    QAction* const miSelectWMPDup = Entry("miSelectWMPDup");
    QAction* const miKeepThisFileType = Entry("miKeepThisFileType");
    QAction* const miKeepOriginal = Entry("miKeepOriginal");
    QAction* const miLeaveMaxBitrate = Entry("miLeaveMaxBitrate");
    // The folder result knows no groups: only the folder rules and the whole-list commands apply.
    for (const char* rule : {"miSelDrive", "miSelFolder", "miAllInGroup", "miLargest", "miMaxBitrate",
                             "miSelectIPhotoDup", "miSelectITunesDup", "miSelectWMPDup", "miLeaveNewest",
                             "miLeaveOldest", "miKeepThisFileType", "miKeepOriginal", "miAllButFolder",
                             "miAllButCustomFolder", "miLeaveNewestInEachFolder", "miLeaveMaxBitrate"})
        Entry(rule)->setVisible(!profile.FolderResults());
    // No new layout is needed here: the entries that the code below may have detached are all
    // among those just hidden. Of the 22 entries, 16 are hidden, which leaves the two subfolder
    // rules, Reverse, Unselect and the two separators.
    if (profile.FolderResults())
        return;
    // The media-library rules while membership is shown, in the modes whose items can be library
    // files, each only when its library exists here (no iPhoto library ever does). The iTunes
    // mode's items are all iTunes tracks, so there only the player's rule makes sense.
    QList<QAction*> leftOut{miSelectIPhotoDup};
    const bool membership =
        Settings.ShowDuplicatesInMediaLib() && profile.libraryMembership;
    if (!membership || profile.library == TModeProfile::lbITunes || !IsITunesLibraryAvailable())
        leftOut << miSelectITunesDup;
    if (!membership || !IsRhythmboxLibraryAvailable())
        leftOut << miSelectWMPDup;
    QList<QAction*> entries;
    for (QAction* action : fEntries) {
        // For songs in local folders with library membership not shown, only the three library
        // rules go and 19 of 22 entries remain. For local files that are not songs, the
        // largest-file rule and the two bit-rate rules go as well, leaving 16.
        if (leftOut.contains(action) || (action == miSelDrive && !fContext->setup.IsLocalFolderMode()) ||
            ((action == miLargest || action == miMaxBitrate || action == miLeaveMaxBitrate) &&
             profile.items != TModeProfile::itSongs) ||
            ((action == miKeepThisFileType || action == miKeepOriginal) && profile.StoreItems()))
            continue;
        entries << action;
    }
    // The entries were gathered in the order of fEntries, so the table's order holds however many
    // are left out.
    attachOnly(fMenu, entries);
}

void TMainSelection::bDuplicatesClick()
{
    // Each step on its own: a failure is logged and the next step still runs.
    auto guarded = [](const char* what, auto step) {
        // Only exceptions derived from std::exception are caught and logged; anything else leaves
        // the click handler.
        try {
            step();
        } catch (const std::exception& e) {
            Logger().WriteLogException(QLatin1String(what), e);
        }
    };
    guarded("bDuplicatesClick->StopTrigger_IsMouseOver", [] {
        HideToolTip();
        HideBalloonHint();
    });
    // The menu opens above the button, its left edge at the button's.
    auto popup = [this](QMenu* menu) {
        const QPoint topLeft = fButton->mapToGlobal(QPoint(0, 0));
        // The height must be measured after the entries are laid out, so SetupSelectionMenu runs
        // before this. With the button's top at 700 and a menu 300 high, the menu starts at 400
        // and ends at the button. exec() returns only when the menu has closed.
        menu->exec(QPoint(topLeft.x(), topLeft.y() - menu->sizeHint().height()));
    };
    // Master mode has its own fixed menu, so the full menu is neither refreshed nor opened.
    if (Settings.IsMasterMode()) {
        guarded("bDuplicatesClick->MasterSelectMode", [&] { popup(fMasterMenu); });
        return;
    }
    // If this step throws, the menu still opens, with whatever captions and entries were in place
    // by then.
    guarded("bDuplicatesClick->SetupSelectionMenu", [this] { SetupSelectionMenu(); });
    guarded("bDuplicatesClick->pmDuplicatesPopup", [&] { popup(fMenu); });
}

void TMainSelection::PointerEntered()
{
    // In tip mode the help part's tip takes the place of the plain tooltip, so the two never
    // appear together from here.
    if (Settings.TurnOnTipMode) {
        fContext->help.ShowTip(fButton, QPointF(10, 10), atRightBottom, 7);
        return;
    }
    ShowToolTip(fButton, Translate(QStringLiteral("Quickly modify bulk duplicate selection")));
}

// Makes the entries on the first call and afterwards only switches them on or off for `mode`. The
// result holds just the offered ones: the three music rules for a song mode, and an empty list for
// any other.
QList<QAction*> TMainSelection::PrepareSelectionEntries(quint8 mode)
{
    // The media-library entries (never offered here, as in the selection menu) and the music
    // rules, in that order.
    if (fListEntries.isEmpty()) {
        auto entry = [this](const char* text, const char* name, void (TMainSelection::*handler)()) {
            auto* action = new QAction(Translate(QLatin1String(text)), &fWindow);
            action->setObjectName(QLatin1String(name));
            connect(action, &QAction::triggered, this, handler);
            fListEntries << action;
        };
        // These three must stay first, since the code below tells the library entries from the
        // music rules by position alone.
        entry("Select iPhoto duplicates", "miSelectIPhotoDup2", &TMainSelection::miSelectIPhotoDupClick);
        entry("Select iTunes duplicates", "miSelectITunesDup2", &TMainSelection::miSelectITunesDupClick);
        entry("Select WMP duplicates", "miSelectWMPDup2", &TMainSelection::miSelectWMPDupClick);
        entry("Keep songs with the highest bit rate in each group", "miLeaveMaxBitrateFL",
              &TMainSelection::miLeaveMaxBitrateClick);
        entry("Select the largest file in each group", "miLargestFL",
              &TMainSelection::miLargestInGroupClick);
        entry("Select the maximum bit rate in each group", "miMaxBitRateFL",
              &TMainSelection::miMaxBRInGroupClick);
    }
    for (QAction* unavailable : fListEntries.mid(0, 3)) {
        unavailable->setVisible(false);
        unavailable->setEnabled(false);
    }
    const bool music = ModeProfileFor(mode).items == TModeProfile::itSongs;
    QList<QAction*> offered;
    // Entries added to a menu during a song mode are not taken out of it later; hiding them here
    // keeps them from showing in other modes.
    for (QAction* action : fListEntries.mid(3)) {
        action->setVisible(music);
        action->setEnabled(music);
        if (music)
            offered << action;
    }
    return offered;
}

void TMainSelection::AddSelectionEntriesToFileListMenu()
{
    const QList<QAction*> entries = PrepareSelectionEntries(Settings.ComparisonMode());
    // Qt moves an action that the menu already holds to the end instead of adding it twice, so
    // repeated calls make no duplicates. Outside the song modes the list is empty and nothing is
    // added.
    if (QMenu* menu = fContext->itemCommands.Menu())
        menu->addActions(entries);
}
