// The button bar under the result views: the selection menu, the action menu, delete and undo.
// The buttons are only ways in: the commands themselves live with the actions and the selection.
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnPopupMenu.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "mainwindow/kvnHoverHint.h"
#include "mainwindow/kvnMain.h"
#include "music/kvnMediaLibrarySync.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"

#include <functional>
#include <iterator>
#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QPushButton>

namespace {

// The entries of the selection menu in their order; the menu of a mode is this order with the
// entries the mode cannot use left out.
struct TSelectionEntry
{
    // Becomes the action's object name, by which modeCaption finds the wording for a mode.
    const char* name;
    const char* text; // empty: a separator
    // Null for a separator. The loops over the table test this field, not the text, to tell the
    // two kinds of entry apart.
    void (TfmMain::*handler)();
};

// The position of a row matters twice: BuildSelectionMenus pairs it with the field at the same
// place in its own list, and SetupSelectionMenu uses it as the index into fSelectionEntries. A row
// added or moved here has to be added or moved there too.
constexpr TSelectionEntry kSelectionEntries[] = {
    {"miSelDrive", "All on this File System", &TfmMain::miSelectAllInThisDriveClick},
    {"miSelFolder", "All in this Folder", &TfmMain::miSelectAllInThisFolderClick},
    {"miSelSub", "All in this Folder and Subfolders", &TfmMain::miSelectAllInThisFolderAndSubfoldersClick},
    {"miAllInGroup", "All in group except this one", &TfmMain::miAllInGroupClick},
    {"miLargest", "Select the largest file in each group", &TfmMain::miLargestInGroupClick},
    {"miMaxBitrate", "Select the maximum bit rate in each group", &TfmMain::miMaxBRInGroupClick},
    {"miSelectIPhotoDup", "Select iPhoto duplicates", &TfmMain::miSelectIPhotoDupClick},
    {"miSelectITunesDup", "Select iTunes duplicates", &TfmMain::miSelectITunesDupClick},
    {"miSelectWMPDup", "Select Rhythmbox duplicates", &TfmMain::miSelectWMPDupClick},
    {"miSelDivider1", "", nullptr},
    {"miLeaveNewest", "Keep the newest version in each Duplicate Group", &TfmMain::miLeaveNewestClick},
    {"miLeaveOldest", "Keep the oldest version in each Duplicate Group", &TfmMain::miLeaveOldestClick},
    {"miKeepThisFileType", "Keep files of this file type in each Duplicate Group",
     &TfmMain::miKeepThisFileTypeClick},
    {"miKeepOriginal", "Keep files with original names in each Duplicate Group",
     &TfmMain::miKeepOriginalClick},
    {"miAllButFolder", "Keep files from this folder", &TfmMain::miAllButFolderClick},
    {"miAllButFolderSub", "Keep files from this folder and subfolders", &TfmMain::miAllButFolderSubClick},
    {"miAllButCustomFolder", "Keep all files in custom folder", &TfmMain::miAllButCustomFolderClick},
    // Where it is offered it stands right after the custom folder.
    {"miLeaveMaxBitrate", "Keep songs with the highest bit rate in each group",
     &TfmMain::miLeaveMaxBitrateClick},
    {"miLeaveNewestInEachFolder", "Keep the newest in each Folder",
     &TfmMain::miLeaveNewestInEachFolderClick},
    {"MenuItem4", "", nullptr},
    {"miReverse", "Reverse Selection", &TfmMain::miReverseClick},
    {"miUnselect", "Unselect All", &TfmMain::miUnSelectClick},
};

// The modes in which the bit rate and largest-file rules are offered.
bool musicMode(quint8 mode)
{
    return mode == 3 || mode == 7;
}

bool mailOrContactMode(quint8 mode)
{
    return mode == 4 || mode == 5 || mode == 12 || mode == 13;
}

// The captions that name the kind of item the mode lists.
QString modeCaption(const QString& name, quint8 mode, const char* text)
{
    // A row gives the other wordings of one entry. A null in any column means that the entry keeps
    // its general text in those modes.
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
    // Only a few entries have a row here; the others run through the loop and get their general
    // text at the end.
    for (const TCaption& c : captions) {
        if (name != QLatin1String(c.name))
            continue;
        // The mode picks the column: miAllButFolderSub becomes "Keep this folder and subfolders"
        // in mode 14 and speaks of emails in mode 4. In mode 3 nothing is chosen and the text
        // passed in is used.
        const char* chosen = (mode == 4 || mode == 12)   ? c.mail
                             : (mode == 5 || mode == 13) ? c.contact
                             : mode == 14                ? c.folders
                                                         : nullptr;
        if (chosen)
            return Translate(QLatin1String(chosen));
    }
    // Reached when the entry has no row as well as when its row holds null for this mode.
    return Translate(QLatin1String(text));
}

// Lays a menu out afresh with the given entries, the others left out of it.
void attachOnly(QMenu* menu, const QList<QAction*>& entries)
{
    // actions() returns a copy of the list, so removing entries does not disturb the loop.
    // Removing an action does not delete it, which lets an entry left out now come back for
    // another mode.
    for (QAction* action : menu->actions())
        menu->removeAction(action);
    menu->addActions(entries);
}

} // namespace

// Builds the bar and returns it for the caller to place. The buttons come first, because the menus
// made further down take bDuplicates and bProcessSelection as their parents.
QWidget* TfmMain::BuildResultButtons(QWidget* step3Page)
{
    layStep3Buttons = new QWidget(step3Page);
    layStep3Buttons->setObjectName(QStringLiteral("layStep3Buttons"));
    auto* row = new QHBoxLayout(layStep3Buttons);
    row->setContentsMargins(0, 0, 0, 0);
    // Makes a button, adds it to the row at once and returns it, so the order of the calls is the
    // order on the screen.
    auto button = [this, row](const char* text, const char* name) {
        auto* b = new QPushButton(Translate(QLatin1String(text)), layStep3Buttons);
        b->setObjectName(QLatin1String(name));
        b->setEnabled(false); // no result yet
        row->addWidget(b);
        return b;
    };
    bDuplicates = button("Modify Selection", "btnModifySelection");
    bProcessSelection = button("Manage Duplicates", "btnManageDuplicates");
    // Its hint follows the tip mode (bProcessSelectionMouseEnter).
    row->addStretch();
    crbDeleteChecked = button("Delete", "btnTrash");
    btnUndo = button("Undo", "btnUndo");
    btnUndo->setToolTip(Translate(QStringLiteral("Undo last operation")));
    connect(crbDeleteChecked, &QPushButton::clicked, this, &TfmMain::miDeleteClick);
    connect(btnUndo, &QPushButton::clicked, this, &TfmMain::btnUndoClick);

    BuildSelectionMenus();
    // This button gets no setMenu(): its handler chooses between two menus and opens the chosen
    // one above the button.
    connect(bDuplicates, &QPushButton::clicked, this, &TfmMain::bDuplicatesClick);
    new TEnterHint(bDuplicates, [this] { bDuplicates_oldMouseEnter(); });
    BuildSelectionControls();

    pmProcessing = new QMenu(bProcessSelection);
    pmProcessing->setObjectName(QStringLiteral("pmProcessing"));
    // The menu is prepared again each time it is about to show, so its entries match the mode and
    // the result of that moment.
    connect(pmProcessing, &QMenu::aboutToShow, this, &TfmMain::SetupProcessingMenu);
    // With a menu set, the button opens it by itself and needs no click handler.
    bProcessSelection->setMenu(pmProcessing);
    return layStep3Buttons;
}

// Runs before each opening of the action menu. The first block creates what is still missing,
// once; the rest sets which entries are enabled for the current mode, plug-in and result.
void TfmMain::SetupProcessingMenu()
{
    // The exports and the clear entries join the file actions the first time the menu opens:
    // the export menus are built after this bar.
    if (!miExportList) {
        // This pointer also marks the whole block as done. Everything created below depends on it,
        // so a new entry of this kind belongs inside the block, or it would be made again at each
        // opening.
        miExportList = new QMenu(Translate(QStringLiteral("Export List")), this);
        miExportList->setObjectName(QStringLiteral("pmExportAllOrSelected"));
        miExportList->menuAction()->setObjectName(QStringLiteral("miExportList"));
        // addMenu() returns the submenu's own menu action, not a new one, so the text and object
        // name set here also apply wherever else that submenu is attached.
        QAction* all = miExportList->addMenu(pmExportList);
        all->setText(Translate(QStringLiteral("All")));
        all->setObjectName(QStringLiteral("miExportAll"));
        QAction* selected = miExportList->addMenu(pmExportListSelect);
        selected->setText(Translate(QStringLiteral("Selected")));
        selected->setObjectName(QStringLiteral("miExportSelect"));
        miCleanResolved2 =
            new QAction(Translate(QStringLiteral("Clear resolved duplicates from the list")), this);
        miCleanResolved2->setObjectName(QStringLiteral("miCleanResolved2"));
        connect(miCleanResolved2, &QAction::triggered, this, &TfmMain::miCleanResolvedClick);
        for (QAction** divider : {&miDeviderPM1, &miDeviderPM2}) {
            *divider = new QAction(this);
            (*divider)->setSeparator(true);
        }
        miDeviderPM1->setObjectName(QStringLiteral("miDeviderPM1"));
        miDeviderPM2->setObjectName(QStringLiteral("miDeviderPM2"));
    }
    const quint8 mode = Settings.ComparisonMode();
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    // Modes 0 to 3 and 10. They may replace with links and rename without asking a plug-in.
    const bool localFolders = mode <= 3 || mode == 10;
    // Moving is allowed unless something speaks against it, while links and renaming need a reason
    // to be allowed. With no plug-in, mode 14 therefore offers the move but neither of the other
    // two, and modes 6 and 8 refuse the move whatever the plug-in says.
    actMoveSelected->setEnabled(mode != 6 && mode != 8 && (!plugin || plugin->SupportsMoveFiles()));
    actReplaceWithLinks->setEnabled(localFolders || (plugin && plugin->SupportsReplaceFiles()));
    actRenameSelected->setEnabled(localFolders || (plugin && plugin->SupportsRenameFiles()));
    actDeleteSelected->setEnabled(true);
    // Merging is for contacts alone, modes 5 and 13.
    for (QAction* merge : {miMerge, miMergeAndDelete})
        merge->setEnabled(mode == 5 || mode == 13);
    // The count comes from the view on show, so exporting and clearing are offered only when that
    // view lists something.
    const bool hasRows = fCurrentViewMode == vmGroup ? fCombinedView->CountOrigItem() > 0
                                                     : sgFileList->ResultModel()->rowCount() > 0;
    for (QAction* action : {miExportList->menuAction(), miClearResults, miCleanResolved2})
        action->setEnabled(hasRows);
    // Comes last, once the enabled states are settled.
    NormalizeProcessingMenu();
}

// Creates both menus of the selection button once: the rule menu, which SetupSelectionMenu later
// trims to the mode, and the short menu for master folders, which stays as built.
void TfmMain::BuildSelectionMenus()
{
    pmDuplicates = new QMenu(bDuplicates);
    pmDuplicates->setObjectName(QStringLiteral("pmDuplicates"));
    // The entries belong to the window: laying the menu out for a mode takes them out of it.
    QAction** fields[] = {&miSelDrive,
                          &miSelFolder,
                          &miSelSub,
                          &miAllInGroup,
                          &miLargest,
                          &miMaxBitrate,
                          &miSelectIPhotoDup,
                          &miSelectITunesDup,
                          &miSelectWMPDup,
                          &miSelDivider1,
                          &miLeaveNewest,
                          &miLeaveOldest,
                          &miKeepThisFileType,
                          &miKeepOriginal,
                          &miAllButFolder,
                          &miAllButFolderSub,
                          &miAllButCustomFolder,
                          &miLeaveMaxBitrate,
                          &miLeaveNewestInEachFolder,
                          &MenuItem4,
                          &miReverse,
                          &miUnselect};
    // Catches a differing number of entries, but not a differing order: two swapped fields would
    // compile and then point to each other's actions.
    static_assert(std::size(fields) == std::size(kSelectionEntries));
    for (size_t i = 0; i < std::size(kSelectionEntries); ++i) {
        const TSelectionEntry& e = kSelectionEntries[i];
        auto* action = new QAction(Translate(QLatin1String(e.text)), this);
        action->setObjectName(QLatin1String(e.name));
        if (e.handler)
            connect(action, &QAction::triggered, this, [this, h = e.handler] { (this->*h)(); });
        else
            action->setSeparator(true);
        *fields[i] = action;
        // Keeps the full list in table order, including entries a mode leaves out, so that later
        // layouts can start from it.
        fSelectionEntries << action;
    }
    // At first the menu holds every entry; the choice by mode is made when the button is clicked.
    pmDuplicates->addActions(fSelectionEntries);

    // These entries are created by the menu and belong to it, unlike those above. Reversing and
    // unselecting use the same handlers as in the rule menu.
    pmMasterMode = new QMenu(bDuplicates);
    pmMasterMode->setObjectName(QStringLiteral("pmMasterMode"));
    miSelMaster = pmMasterMode->addAction(Translate(QStringLiteral("Master Files Only")));
    miSelMaster->setObjectName(QStringLiteral("miSelMaster"));
    connect(miSelMaster, &QAction::triggered, this, &TfmMain::miSelMasterClick);
    miReverseMaster = pmMasterMode->addAction(Translate(QStringLiteral("Reverse Selection")));
    miReverseMaster->setObjectName(QStringLiteral("miReverseMaster"));
    connect(miReverseMaster, &QAction::triggered, this, &TfmMain::miReverseClick);
    miUnSelAll = pmMasterMode->addAction(Translate(QStringLiteral("Unselect All")));
    miUnSelAll->setObjectName(QStringLiteral("miUnSelAll"));
    connect(miUnSelAll, &QAction::triggered, this, &TfmMain::miUnSelectClick);
}

// Fits the rule menu to the current mode in two ways: captions and visibility are set on the
// actions, then the menu is laid out with those the mode can use. It has to run before the menu
// opens.
void TfmMain::SetupSelectionMenu()
{
    const quint8 mode = Settings.ComparisonMode();
    for (size_t i = 0; i < std::size(kSelectionEntries); ++i) {
        // Each caption is worked out again from the table's text, so the wording of the previous
        // mode does not linger. Separators have no caption and are skipped.
        if (kSelectionEntries[i].handler)
            fSelectionEntries[qsizetype(i)]->setText(
                modeCaption(fSelectionEntries[qsizetype(i)]->objectName(), mode, kSelectionEntries[i].text));
    }
    // The entries a folder result cannot use. miSelSub, miAllButFolderSub, miReverse and
    // miUnselect are missing from the list on purpose of that rule: they stay visible in mode 14.
    const QList<QAction*> rules{miSelDrive,        miSelFolder,          miAllInGroup,
                                miLargest,         miMaxBitrate,         miSelectIPhotoDup,
                                miSelectITunesDup, miSelectWMPDup,       miLeaveNewest,
                                miLeaveOldest,     miKeepThisFileType,   miKeepOriginal,
                                miAllButFolder,    miAllButCustomFolder, miLeaveNewestInEachFolder,
                                miLeaveMaxBitrate};
    // The folder result knows no groups: only the folder rules and the whole-list commands apply.
    for (QAction* action : rules)
        action->setVisible(mode != 14);
    // The menu keeps its last layout here and visibility alone does the work. That is enough,
    // because the four entries mode 14 needs are not among those the filter below can drop.
    if (mode == 14)
        return;
    // The media-library rules while membership is shown, in the modes whose items can be library
    // files, each only when its library exists here (no iPhoto library ever does). The iTunes
    // mode's items are all iTunes tracks, so there only the player's rule makes sense.
    QList<QAction*> leftOut{miSelectIPhotoDup};
    // Needs both the setting and a suitable mode: with the setting on, mode 3 passes and mode 4
    // does not. When it is false, both player rules are left out without looking for their
    // libraries.
    const bool membership =
        Settings.ShowDuplicatesInMediaLib() && !QList<quint8>{4, 5, 8, 9, 11, 12, 13}.contains(mode);
    if (!membership || mode == 7 || !IsITunesLibraryAvailable())
        leftOut << miSelectITunesDup;
    if (!membership || !IsRhythmboxLibraryAvailable())
        leftOut << miSelectWMPDup;
    QList<QAction*> entries;
    // Goes through the full list and not the menu's present content, so an entry dropped for the
    // last mode returns at its proper place.
    for (QAction* action : fSelectionEntries) {
        // One match is enough to drop an entry. In mode 4, for example, the three bit rate and
        // size rules go because it is no music mode, and the file type and original name rules go
        // because it is a mail mode.
        if (leftOut.contains(action) || (action == miSelDrive && !IsLocalFolderMode()) ||
            ((action == miLargest || action == miMaxBitrate || action == miLeaveMaxBitrate) &&
             !musicMode(mode)) ||
            ((action == miKeepThisFileType || action == miKeepOriginal) && mailOrContactMode(mode)))
            continue;
        entries << action;
    }
    attachOnly(pmDuplicates, entries);
}

// Hides any hint still on screen, then opens the menu that fits. With master folders the short
// menu opens and the rule menu is not prepared at all.
void TfmMain::bDuplicatesClick()
{
    // Each step on its own: a failure is logged and the next step still runs.
    auto guarded = [](const char* what, auto step) {
        // Only exceptions derived from std::exception are caught; others still leave the handler.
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
        const QPoint topLeft = bDuplicates->mapToGlobal(QPoint(0, 0));
        // The height comes from sizeHint(), since a menu that has not been shown yet has no final
        // size. With the button's top at 600 and a menu 200 high it opens at 400 and ends at the
        // button. exec() returns only when the menu closes.
        menu->exec(QPoint(topLeft.x(), topLeft.y() - menu->sizeHint().height()));
    };
    if (Settings.IsMasterMode()) {
        guarded("bDuplicatesClick->MasterSelectMode", [&] { popup(pmMasterMode); });
        return;
    }
    // Comes before the popup, which measures the menu to place it. If it fails, the menu still
    // opens with whatever layout it has by then.
    guarded("bDuplicatesClick->SetupSelectionMenu", [this] { SetupSelectionMenu(); });
    guarded("bDuplicatesClick->pmDuplicatesPopup", [&] { popup(pmDuplicates); });
}

// Called through the TEnterHint made in BuildResultButtons. In tip mode the balloon replaces the
// ordinary tooltip, so the two do not appear together.
void TfmMain::bDuplicates_oldMouseEnter()
{
    if (Settings.TurnOnTipMode) {
        ShowTipBalloon(bDuplicates, QPointF(10, 10), atRightBottom, 7);
        return;
    }
    ShowToolTip(bDuplicates, Translate(QStringLiteral("Quickly modify bulk duplicate selection")));
}

// Makes the file list menu's own copies of some selection entries on first use and returns those
// the mode offers: three in modes 3 and 7, otherwise an empty list.
QList<QAction*> TfmMain::PrepareSelectionEntries(quint8 mode)
{
    // Stands for all six actions, which are created together in this block.
    if (!miLargestFL) {
        auto entry = [this](const char* text, const char* name, void (TfmMain::*handler)()) {
            auto* action = new QAction(Translate(QLatin1String(text)), this);
            action->setObjectName(QLatin1String(name));
            connect(action, &QAction::triggered, this, handler);
            return action;
        };
        // Separate actions with their own names, as the selection menu's entries are hidden and
        // relabelled on their own terms; only the handlers are shared.
        miSelectIPhotoDup2 =
            entry("Select iPhoto duplicates", "miSelectIPhotoDup2", &TfmMain::miSelectIPhotoDupClick);
        miSelectITunesDup2 =
            entry("Select iTunes duplicates", "miSelectITunesDup2", &TfmMain::miSelectITunesDupClick);
        miSelectWMPDup2 = entry("Select WMP duplicates", "miSelectWMPDup2", &TfmMain::miSelectWMPDupClick);
        miLeaveMaxBitrateFL = entry("Keep songs with the highest bit rate in each group",
                                    "miLeaveMaxBitrateFL", &TfmMain::miLeaveMaxBitrateClick);
        miLargestFL =
            entry("Select the largest file in each group", "miLargestFL", &TfmMain::miLargestInGroupClick);
        miMaxBitRateFL = entry("Select the maximum bit rate in each group", "miMaxBitRateFL",
                               &TfmMain::miMaxBRInGroupClick);
    }
    // As in the selection menu, the media-library entries are never offered here.
    for (QAction* unavailable : {miSelectIPhotoDup2, miSelectITunesDup2, miSelectWMPDup2}) {
        unavailable->setVisible(false);
        unavailable->setEnabled(false);
    }
    const bool music = musicMode(mode);
    QList<QAction*> offered;
    for (QAction* action : {miLeaveMaxBitrateFL, miLargestFL, miMaxBitRateFL}) {
        // Leaving an action out of the returned list is not enough: it may still sit in the file
        // list menu from an earlier music mode, so it is hidden and disabled as well.
        action->setVisible(music);
        action->setEnabled(music);
        if (music)
            offered << action;
    }
    return offered;
}

// May be called repeatedly: Qt moves an action the menu already holds to the end instead of
// listing it twice. The entries are prepared even if the menu does not exist yet.
void TfmMain::AddSelectionEntriesToFileListMenu()
{
    const QList<QAction*> entries = PrepareSelectionEntries(Settings.ComparisonMode());
    if (pmForFileList)
        pmForFileList->addActions(entries);
}
