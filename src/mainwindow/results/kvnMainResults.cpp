// The result of step 3: which view shows it (table or groups), the columns of the mode, the
// category filter above it and the preview beside it that follows the focused row.
#include "mainwindow/results/kvnMainResults.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnControlUtils.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/widgets/kvnWrapRow.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "views/dialogs/kvnWaitProgress.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnFilePreview.h"
#include "views/results/kvnGridUtils.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <algorithm>
#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGraphicsEffect>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// One category button as BuildControls creates it. Texts are kept untranslated: the buttons
// translate them, while the log writes the English caption.
struct TCategoryButton
{
    const char* name;
    const char* text;
    const char* hint;
};

// By Tag - 1, which is also the filter category.
constexpr TCategoryButton kCategoryButtons[7] = {
    {"btnAllFiles", "All Files", "Show All Files"},
    {"btnArchives", "Archives", "Sort your results by Archives"},
    {"btnDocuments", "Documents", "Sort your results by Documents"},
    {"btnMusic", "Music", "Sort your results by Music Files"},
    {"btnPictures", "Pictures", "Sort your results by Pictures"},
    {"btnVideo", "Video", "Sort your results by Video Files"},
    {"btnOther", "Other", "Sort your results by Other Files"},
};

// Indexed by tag, the same number that is added to rcTitle and that selects the bit in
// fMusicColumnsRequested. A change of order here has to be made there too.
constexpr const char* kMusicColumnEntries[8] = {"miTitle", "miArtist", "miAlbum",    "miTrack",
                                                "miYear",  "miGenre",  "miDuration", "miBitRate"};

// Dark enough blues that the captions read on the window's grey and white reads on them.
const QString kNormalButtonStyle =
    QStringLiteral("QPushButton { color: #0069A6; border: none; border-radius: 3px; padding: 0 6px; }");
// Border, radius and padding equal those of the normal and pressed styles, so a caption does not
// shift when the state changes.
const QString kHoverButtonStyle = QStringLiteral("QPushButton { color: #00466F; background-color: #CDEBFB; "
                                                 "border: none; border-radius: 3px; padding: 0 6px; }");
const QString kPressedButtonStyle = QStringLiteral("QPushButton { color: white; background-color: #0069A6; "
                                                   "border: none; border-radius: 3px; padding: 0 6px; }");

// The category captions are large (20 px at 96 dpi), with the style's 6 px of padding on either side
// and a little room besides.
constexpr int kCategoryFontPixels = 20;
// Both paddings of 6 px make 12, which leaves 4 px of room.
constexpr int kCategoryTextPadding = 16;

// The preview follows a moment after the last selection change, so that a run of changes
// (arrow key held down) shows only the row the user stops on.
constexpr int kPreviewDelayMs = 5;

// One of the window's pictures on a switch; the caption stays beside it.
void SetArtwork(QToolButton* button, const char* name)
{
    button->setIcon(QIcon(QStringLiteral(":/mainwindow/") + QLatin1String(name)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The name is kept as a property because a QIcon cannot tell which picture it was made from.
    button->setProperty("artwork", QString::fromLatin1(name));
}

// Qt keeps the current index after clearSelection(), so a valid index alone does not prove that a
// row is selected. Both are tested.
bool RowSelected(const QAbstractItemView* view)
{
    const QModelIndex current = view->currentIndex();
    return current.isValid() && view->selectionModel()->isRowSelected(current.row(), current.parent());
}

} // namespace

// Builds the bar above the result, the preview's widgets and the column menu, and connects them.
// The two views, the preview panel and the box layouts of page and panel must exist already.
// fContext may still be unset at this point.
void TMainResults::BuildControls(QWidget& page)
{
    QWidget* step3Page = &page;
    // The categories and the view switches share a line while it holds them.
    auto* barRow = new TWrapRow(step3Page);
    barRow->setObjectName(QStringLiteral("layStep3Bar"));
    QBoxLayout* bar = barRow->Row();
    layCategoryVisible = new QWidget(barRow);
    layCategoryVisible->setObjectName(QStringLiteral("layCategoryVisible"));
    auto* buttons = new QHBoxLayout(layCategoryVisible);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    for (int i = 0; i < 7; ++i) {
        const TCategoryButton& entry = kCategoryButtons[i];
        auto* button = new QPushButton(layCategoryVisible);
        SetTranslatedText(button, QString::fromLatin1(entry.text));
        button->setObjectName(QString::fromLatin1(entry.name));
        SetTranslatedToolTip(button, QString::fromLatin1(entry.hint));
        button->setFlat(true);
        // The tag is copied into the lambda and counts from 1, as CategoryButtonClick expects: the
        // button at index 3 sends 4.
        connect(button, &QPushButton::clicked, this, [this, tag = i + 1] { CategoryButtonClick(tag); });
        buttons->addWidget(button);
        btnCategory[size_t(i)] = button;
    }
    // Runs once all seven buttons exist, since it sets the font and the fixed width of each of
    // them.
    btnAllFilesApplyStyleLookup();
    bar->addWidget(layCategoryVisible, 0, Qt::AlignLeft);
    auto* switches = new QWidget(barRow);
    switches->setObjectName(QStringLiteral("layViewSwitches"));
    auto* switchRow = new QHBoxLayout(switches);
    switchRow->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(switches, 1, Qt::AlignRight);
    barRow->BeforeFit = [this](int width) { AlignCategoryButtons(width); };
    btnSortBySize = new QPushButton(step3Page);
    btnSortBySize->setObjectName(QStringLiteral("btnSortBySize"));
    connect(btnSortBySize, &QPushButton::clicked, this, &TMainResults::btnSortBySizeClick);
    switchRow->addStretch();
    switchRow->addWidget(btnSortBySize);
    UpdateSortButton();
    // The view switches and the preview toggle: a picture of their state beside a caption.
    imgTableMode = new QToolButton(step3Page);
    imgTableMode->setObjectName(QStringLiteral("imgTableMode"));
    SetTranslatedText(imgTableMode, QStringLiteral("Table"));
    SetTranslatedToolTip(imgTableMode, QStringLiteral("View as Table"));
    connect(imgTableMode, &QToolButton::clicked, this, &TMainResults::imgTableModeClick);
    imgGroupMode = new QToolButton(step3Page);
    imgGroupMode->setObjectName(QStringLiteral("imgGroupMode"));
    SetTranslatedText(imgGroupMode, QStringLiteral("Groups"));
    SetTranslatedToolTip(imgGroupMode, QStringLiteral("View as Group"));
    connect(imgGroupMode, &QToolButton::clicked, this, &TMainResults::imgGroupModeClick);
    btnPreview = new QToolButton(step3Page);
    btnPreview->setObjectName(QStringLiteral("btnPreview"));
    SetTranslatedText(btnPreview, QStringLiteral("Preview"));
    SetTranslatedToolTip(btnPreview, QStringLiteral("Turn preview ON/OFF"));
    btnPreview->setCheckable(true);
    // setChecked() does not emit clicked, so restoring the saved state neither writes the settings
    // nor logs anything.
    btnPreview->setChecked(Settings.ShowPreview);
    connect(btnPreview, &QToolButton::clicked, this, &TMainResults::btnPreviewClick);
    switchRow->addWidget(imgTableMode);
    switchRow->addWidget(imgGroupMode);
    switchRow->addWidget(btnPreview);
    // The cast is unchecked: the page has to carry a box layout. Index 0 puts the bar above what
    // is already there.
    static_cast<QBoxLayout*>(step3Page->layout())->insertWidget(0, barRow);
    BuildSearchFilterBar(page);
    SetFilterButtonPressed(btnCategory[0]);
    ShowViewSwitches(TableViewShown());
    ShowPreviewArtwork();

    fPreviewImage = new QLabel(fPreviewPanel);
    fPreviewImage->setObjectName(QStringLiteral("PreviewImage"));
    fPreviewImage->setAlignment(Qt::AlignCenter);
    fPreviewImage->setMinimumSize(64, 64);
    txtFileInfo = new QLabel(fPreviewPanel);
    txtFileInfo->setObjectName(QStringLiteral("txtFileInfo"));
    txtFileInfo->setWordWrap(true);
    auto* previewColumn = static_cast<QBoxLayout*>(fPreviewPanel->layout());
    // The image takes the stretch, so extra height goes to the picture and the file details stay
    // directly below it.
    previewColumn->insertWidget(0, fPreviewImage, 1);
    previewColumn->insertWidget(1, txtFileInfo);

    fPreviewTimer.setSingleShot(true);
    fPreviewTimer.setInterval(kPreviewDelayMs);
    connect(&fPreviewTimer, &QTimer::timeout, this, &TMainResults::PreviewTimerTimer);
    // The signals come from the selection models the views have now. Giving a view another model
    // later replaces its selection model, and these connections would have to be made again.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(sgFileList), static_cast<QAbstractItemView*>(fCombinedView)}) {
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &TMainResults::UpdatePreview);
        // FocusedItemIndex depends on the current row and on its selection, and either can change
        // without the other, so both signals are needed.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &TMainResults::UpdatePreview);
    }
    pmColumns = new QMenu(&fWindow);
    pmColumns->setObjectName(QStringLiteral("pmColumns"));
    for (int tag = 0; tag < int(miMusicColumns.size()); ++tag) {
        // Relies on the eight music columns following rcTitle without a gap: tag 2 gives rcTitle +
        // 2.
        QAction* entry = pmColumns->addAction(ResultColumnHeader(TResultColumn(rcTitle + tag)));
        entry->setObjectName(QString::fromLatin1(kMusicColumnEntries[tag]));
        entry->setCheckable(true);
        // triggered comes from the user's choice and not from setChecked(), so CheckColumns can
        // tick entries without calling miTitleClick.
        connect(entry, &QAction::triggered, this, [this, tag] { miTitleClick(tag); });
        miMusicColumns[size_t(tag)] = entry;
    }
    // The header controllers open the menu only while music tags are in use.
    sgFileList->HeaderClickController()->fPopupMenu = pmColumns;
    fCombinedView->HeaderClickController()->fPopupMenu = pmColumns;
    // Only the table gets a sort procedure here; the groups are sorted by size through
    // btnSortBySize.
    sgFileList->HeaderClickController()->SortGridProc = [this](int column, bool ascending) {
        SortByHeader(column, ascending);
    };
    connect(sgFileList->ResultModel(), &TResultTableModel::RowCheckChanged, this,
            &TMainResults::GridRowCheckChanged);
    connect(fCombinedView->ResultModel(), &TResultGroupModel::RowCheckChanged, this,
            &TMainResults::GridRowCheckChanged);
    BuildPreviewControls();
    // Last, because it ticks the menu entries created above and sizes the columns of a view.
    CheckColumns();
}

// Brings the views in line with the setting and the mode. With DoUpdate the rows are loaded again
// even if the view stays the same; without it an unchanged view returns at once.
void TMainResults::ReinitViewMode(bool DoUpdate)
{
    // vmNone equals neither view, so the comparison below cannot end the call early.
    if (DoUpdate)
        fCurrentViewMode = vmNone;
    // A mode without view switches uses the table, whatever the user chose.
    const bool table = TableViewShown() || !CurrentModeProfile().controls.viewSwitches;
    const TViewMode wanted = table ? vmTable : vmGroup;
    if (wanted == fCurrentViewMode)
        return;
    ShowViewSwitches(table);
    // Set before CheckColumns, which reads it to decide which view's columns to rebuild.
    fCurrentViewMode = wanted;
    CheckColumns();
    if (table) {
        layResultViews->setCurrentWidget(sgFileList);
        if (DoUpdate)
            UpdateGrid(sgFileList->ResultModel(), -1, true);
        // The button tells the table's order again, not the one it had in the groups.
        fSortBySizeTag = TableSizeSortTag();
        UpdateSortButton();
    } else {
        layResultViews->setCurrentWidget(fCombinedView);
        if (DoUpdate) {
            UpdateCombineGrid(fCombinedView->ResultModel(), -1, true);
            fCombinedView->SortBySize(false);
        }
    }
    UpdateResultButtons();
}

// Sets the state and the picture of both switches for the view given, which need not match the
// user's setting when the mode forces the table.
void TMainResults::ShowViewSwitches(bool table)
{
    // Only the switch of the other view reacts; each shows the picture of its state.
    imgTableMode->setEnabled(!table);
    imgGroupMode->setEnabled(table && GroupViewAllowed());
    // "Active" in a picture's name marks the switch of the other view, the one to click. The
    // picture follows the shown view alone, so a group switch disabled by GroupViewAllowed() still
    // carries GroupActive.
    SetArtwork(imgTableMode, table ? "TableInactive" : "TableActive");
    SetArtwork(imgGroupMode, table ? "GroupActive" : "GroupInactive");
    // The switch just clicked is the shown view's now: its glow goes.
    for (QToolButton* viewSwitch : {imgTableMode, imgGroupMode})
        if (QGraphicsEffect* glow = viewSwitch->graphicsEffect())
            glow->setEnabled(false);
}

void TMainResults::ShowPreviewArtwork()
{
    SetArtwork(btnPreview, btnPreview->isChecked() ? "PreviewActive" : "PreviewInactive");
}

void TMainResults::imgTableModeClick()
{
    Logger().WriteLog(QStringLiteral("Use table view mode"));
    Settings.UseTableView = true;
    Settings.SaveSettings(false);
    ReinitViewMode(true);
}

void TMainResults::imgGroupModeClick()
{
    // Asked again at the click, because the answer can change with the result after the switch was
    // last enabled.
    if (!GroupViewAllowed()) {
        Logger().WriteLog(QStringLiteral("Group view mode disabled"));
        return;
    }
    Logger().WriteLog(QStringLiteral("Use group view mode"));
    Settings.UseTableView = false;
    Settings.SaveSettings(false);
    ReinitViewMode(true);
}

// Sets the ticks of the column menu, then rebuilds the columns of the current view only. The other
// view catches up when ReinitViewMode switches to it.
void TMainResults::CheckColumns()
{
    // A compared tag always has its column, so its entry cannot untick it.
    const TResultColumnOptions options = TResultColumnOptions::Current(true, fMusicColumnsRequested);
    for (int tag = 0; tag < int(miMusicColumns.size()); ++tag) {
        // One bit per tag: miAlbum has tag 2 and is tested with 1 << 2 = 4.
        const bool compared = options.musicCompared & (1u << tag);
        const bool requested = fMusicColumnsRequested & (1u << tag);
        miMusicColumns[size_t(tag)]->setChecked(options.musicAvailable && (compared || requested));
        // Without music tags all entries are unticked and disabled, but fMusicColumnsRequested
        // keeps the user's choice for a later result.
        miMusicColumns[size_t(tag)]->setEnabled(options.musicAvailable && !compared);
    }
    if (fCurrentViewMode == vmGroup) {
        fCombinedView->ResultModel()->CheckColumns(fMusicColumnsRequested);
        fCombinedView->ApplyColumnWidths();
    } else {
        sgFileList->ResultModel()->CheckColumns(fMusicColumnsRequested);
        sgFileList->ApplyColumnWidths();
    }
}

// The path of a click on a category: the selection is dropped, the button pressed, the filter
// applied and the chart drawn again. Tags outside 1 to 7 are ignored, as they index the button
// table.
void TMainResults::CategoryButtonClick(int tag)
{
    if (tag < 1 || tag > 7)
        return;
    Logger().WriteLog(QStringLiteral("Filter click: ") +
                      QString::fromLatin1(kCategoryButtons[tag - 1].text));
    // Both views are cleared, so that no row selected under the old filter stays the focused item
    // for the preview.
    sgFileList->clearSelection();
    fCombinedView->clearSelection();
    SetFilterButtonPressed(btnCategory[size_t(tag - 1)]);
    // Tags count from 1 and categories from 0: Music has tag 4 and becomes category 3.
    RefreshFilter(TFilterCategory(tag - 1));
    fContext->scan.DrawPieChart(true);
}

QString TMainResults::NarrowingCategoryCaption() const
{
    // An empty text means that no category narrows the result. The size test also keeps an
    // unexpected value from reading past the table.
    if (fFilterCategory == fcAllFiles || fFilterCategory >= std::size(kCategoryButtons))
        return {};
    return Translate(QString::fromLatin1(kCategoryButtons[fFilterCategory].text));
}

bool TMainResults::SearchFilterOn() const
{
    return pFilter && !pFilter->isHidden();
}

// Filters the current view's model only, then refreshes the statistics and the buttons, which
// depend on the rows left. It does not press a category button; the caller does that.
void TMainResults::RefreshFilter(TFilterCategory AFilterCategory)
{
    fFilterCategory = AFilterCategory;
    // A new category brings back every item it hid, those of the search too: the search is
    // applied again so that the filter bar keeps telling the truth.
    const bool searching = pFilter && !pFilter->isHidden();
    if (fCurrentViewMode == vmGroup) {
        SetCategoryFilterCombineGrid(fCombinedView->ResultModel(), AFilterCategory, false);
        if (searching)
            FilterResultsCombineGrid(fCombinedView->ResultModel(), CurrentSearchFilter);
    } else {
        SetCategoryFilterGrid(TGridRef(sgFileList->ResultModel()), AFilterCategory, false);
        if (searching)
            FilterResultsGrid(TGridRef(sgFileList->ResultModel()), CurrentSearchFilter);
    }
    fContext->scan.UpdateStatsInfo();
    UpdateResultButtons();
}

// Changes the look only and applies no filter. The tag must be 1 to 7, as it is not checked here.
void TMainResults::SetCategoryPressed(int tag)
{
    SetFilterButtonPressed(btnCategory[size_t(tag - 1)]);
}

void TMainResults::SetFilterButtonPressed(QPushButton* Button)
{
    for (QPushButton* button : btnCategory) {
        const bool pressed = button == Button;
        // The property is what the mouse handlers read to leave the pressed button's style alone,
        // so it has to change together with the style sheet.
        button->setProperty("pressed", pressed);
        button->setStyleSheet(pressed ? kPressedButtonStyle : kNormalButtonStyle);
    }
}

void TMainResults::btnAllFilesApplyStyleLookup()
{
    HideToolTip();
    // BuildControls calls this too, possibly before the context is set.
    if (fContext)
        fContext->frame.SetStatusInfo(QString());
    SetCategoryCaptionPixels(kCategoryFontPixels);
}

// Works out the width for a font size without touching the buttons, so sizes can be tried first.
// With no left margin and seven captions of 50 px it gives 7 * (50 + 16) = 462.
int TMainResults::CategoryBarWidth(int pixels) const
{
    int needed = layCategoryVisible->layout()->contentsMargins().left();
    for (QPushButton* button : btnCategory) {
        QFont font = button->font();
        font.setPixelSize(pixels);
        needed += QFontMetrics(font).horizontalAdvance(button->text()) + kCategoryTextPadding;
    }
    return needed;
}

void TMainResults::SetCategoryCaptionPixels(int pixels)
{
    for (QPushButton* button : btnCategory) {
        QFont font = button->font();
        font.setPixelSize(pixels);
        // Removes any narrowing of the letters, so the width measured below is that of the plain
        // font.
        font.setStretch(QFont::Unstretched);
        button->setFont(font);
        // The width is fixed to the caption at this moment; a new text or font needs another call.
        button->setFixedWidth(QFontMetrics(font).horizontalAdvance(button->text()) + kCategoryTextPadding);
    }
    fCategoryBarNeededWidth = CategoryBarWidth(pixels);
}

// The pressed button gets no hint, since its filter is already applied.
void TMainResults::btnAllFilesMouseEnter(QPushButton* button)
{
    if (button->property("pressed").toBool())
        return;
    // For a button that is not in the array, find() gives the end, so the tag becomes 8 and the
    // general hint below is used.
    const int tag = int(std::find(btnCategory.begin(), btnCategory.end(), button) - btnCategory.begin()) + 1;
    const char* hint =
        tag >= 1 && tag <= 7 ? kCategoryButtons[tag - 1].hint : "Sort your results by file type";
    ShowToolTip(button, Translate(QString::fromLatin1(hint)));
}

void TMainResults::btnAllFilesMouseMove(QPushButton* button)
{
    if (!button->property("pressed").toBool())
        button->setStyleSheet(kHoverButtonStyle);
}

void TMainResults::btnAllFilesMouseLeave(QPushButton* button)
{
    HideToolTip();
    fContext->frame.SetStatusInfo(QString());
    // Only the hover style is taken back; the pressed button never got it and must keep its own.
    if (!button->property("pressed").toBool())
        button->setStyleSheet(kNormalButtonStyle);
}

// Call it after anything that changes the number of rows, the filter, the mode or the view. It
// also starts the preview again and refreshes the frame's button for step 3.
void TMainResults::UpdateResultButtons()
{
    const int rows =
        fCurrentViewMode == vmGroup ? fCombinedView->CountOrigItem() : sgFileList->ResultModel()->rowCount();
    const TModeControls modeControls = ModeControlsFor(Settings.ComparisonMode());
    // With a category chosen the buttons stay usable even at zero rows; otherwise a filter that
    // hides everything would leave no way back to All Files. The mode can still disable single
    // ones.
    for (int i = 0; i < int(btnCategory.size()); ++i)
        btnCategory[size_t(i)]->setEnabled((rows > 0 || fFilterCategory != fcAllFiles) &&
                                           modeControls.CategoryEnabled(i));
    const TMainSelection& selection = fContext->selection;
    for (QPushButton* button : {selection.Button(), selection.ProcessButton(), selection.DeleteButton()})
        if (button)
            button->setEnabled(rows > 0);
    // The table sorts by size through its header as well; the groups only through this button.
    if (fCurrentViewMode == vmGroup)
        btnSortBySize->setEnabled(rows > 0);
    else
        btnSortBySize->setEnabled(true);
    // A new result may pass the group view's limit while the table is shown.
    if (fCurrentViewMode == vmTable)
        imgGroupMode->setEnabled(GroupViewAllowed());
    UpdatePreview();
    fContext->frame.RefreshStep3Button();
}

void TMainResults::btnPreviewClick()
{
    // Cleared in both directions: when hiding, no picture stays behind, and when showing, the old
    // one does not appear before the new one is loaded.
    TFilePreview::Instance().ClearFilePreview(fPreviewImage, txtFileInfo, true);
    const bool pressed = btnPreview->isChecked();
    // Settings are written only on a real change, so a call with the state already saved costs no
    // write.
    if (Settings.ShowPreview != pressed) {
        Logger().WriteLog(pressed ? QStringLiteral("Show preview.") : QStringLiteral("Hide preview."));
        Settings.ShowPreview = pressed;
        Settings.SaveSettings(false);
    }
    // The user's wish alone is not enough; the mode must have a preview panel as well.
    fPreviewPanel->setVisible(Settings.ShowPreview && CurrentModeProfile().PreviewPanel());
    ShowPreviewArtwork();
    if (fPreviewPanel->isVisible())
        UpdatePreview();
}

// Only asks for a preview; PreviewTimerTimer does the loading. Requests are dropped outside step
// 3, while the start tag is 1, while the frame is locked and while the preview is hidden or
// disabled.
void TMainResults::UpdatePreview()
{
    if (!fContext || fPreviewPanel->isHidden() || fContext->frame.ActiveStep() != 3 ||
        fContext->scan.StartTag() == 1 || fContext->frame.Locked() || fDisablePreview)
        return;
    fUpdatingPreview = true;
    // start() on a running timer begins the delay anew: changes at 0 and 3 ms lead to one preview
    // at about 8 ms.
    fPreviewTimer.start();
}

// Gives the engine's index of the selected current row, or -1 without one. The group model has to
// translate its tree position, while a table row is the engine's index itself.
int TMainResults::FocusedItemIndex() const
{
    int index = -1;
    if (fCurrentViewMode == vmGroup) {
        if (RowSelected(fCombinedView))
            index = fCombinedView->ResultModel()->OriginalIndex(fCombinedView->currentIndex());
    } else if (RowSelected(sgFileList)) {
        index = sgFileList->currentIndex().row();
    }
    // The final check also turns a row the engine no longer has into -1, so callers may pass any
    // result of 0 or more to EngineItem.
    return EngineItemValid(index) ? index : -1;
}

const TFileItem* TMainResults::FocusedItem() const
{
    const int index = FocusedItemIndex();
    return index >= 0 ? EngineItem(index) : nullptr;
}

// Makes the item current again by its address, for example after the list was rebuilt. If it is
// not found, or is null, the current row stays as it is.
void TMainResults::FocusItem(const TFileItem* item)
{
    if (!item || FocusedItem() == item)
        return;
    // Compared by address only: the item may have left the list.
    for (int i = 0; i < EngineItemCount(); ++i) {
        if (EngineItem(i) != item)
            continue;
        // The first column after the check box, as a click on the row's name makes it.
        if (fCurrentViewMode == vmGroup)
            fCombinedView->setCurrentIndex(fCombinedView->ResultModel()->IndexOfOriginal(i, 1));
        else
            sgFileList->setCurrentIndex(sgFileList->ResultModel()->index(i, 1));
        return;
    }
}

// Loads what UpdatePreview asked for. The row is looked up now, not remembered from the request,
// so the latest selection counts.
void TMainResults::PreviewTimerTimer()
{
    if (BalloonCoversPreview()) {
        // Reset by hand, because the guard that does it for the other exits is created only below.
        fUpdatingPreview = false;
        WaitForBalloonToClose();
        return;
    }
    // Runs on every later exit, so fUpdatingPreview cannot stay set after an early return.
    const auto done = qScopeGuard([this] {
        fUpdatingPreview = false;
        // A balloon that came up while the preview loaded lies over it.
        if (BalloonCoversPreview())
            TFilePreview::Instance().ClearFilePreview(fPreviewImage, txtFileInfo, true);
    });
    // Tested again, since the panel may have been hidden or the preview disabled during the delay.
    if (fPreviewPanel->isHidden() || fDisablePreview)
        return;
    const int index = FocusedItemIndex();
    if (index < 0) {
        TFilePreview::Instance().ClearFilePreview(fPreviewImage, txtFileInfo, true);
        fPreviewImage->hide();
        txtFileInfo->hide();
        // Nothing to show: the chart of the result takes the panel again.
        fContext->scan.DrawPieChart(true);
        return;
    }
    // The chart and the preview share the panel, so one is hidden before the other appears.
    fContext->scan.Chart()->hide();
    fPreviewImage->show();
    txtFileInfo->show();
    const PFileItem item = EngineItem(index);
    TFilePreview& preview = TFilePreview::Instance();
    const TModeProfile profile = CurrentModeProfile();
    if (profile.PictureLibrary()) {
        // A library picture: the scanner knows which file on disk shows it.
        preview.ShowFilePreview(PhotoScannerGetPreviewFilePath(item), fPreviewImage, txtFileInfo);
    } else if (profile.CloudFolders()) {
        // A cloud file: only its plug-in can give a picture of it, which may take a download.
        preview.ClearFilePreview(fPreviewImage, txtFileInfo, true);
        TfmWaitProgress::ExecuteWaitProgress(QString());
        // Closes the wait window at the end of this branch, also if the plug-in call throws.
        const auto closeWait = qScopeGuard([] { TfmWaitProgress::CloseWaitProgress(); });
        // Lets the wait window paint before the blocking call. User input is held back, so no
        // click can change the list while the item pointer is in use.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const QImage thumbnail = QImage::fromData(UniPluginGetIconOrThumbnail(item));
        // Data that cannot be decoded gives a null image, which is passed on as no picture; the
        // file name is shown either way.
        preview.SetPreviewBitmap(thumbnail.isNull() ? nullptr : &thumbnail, fPreviewImage);
        txtFileInfo->setText(FileItemName(item));
    } else {
        preview.ShowFilePreview(FileItemFullName(item), fPreviewImage, txtFileInfo);
    }
}

void TMainResults::BuildShortcuts()
{
    // Ctrl+S ticks everything in the focused item's folder, Ctrl+Shift+S its sub-folders too.
    auto shortcut = [this](const char* name, QKeySequence keys, void (TMainSelection::*rule)()) {
        auto* action = new QAction(&fWindow);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        // The keys work wherever the focus is in the window, so the handler itself has to ask
        // whether the result view is ready for them.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, rule] {
            // Asked when the key is pressed, not when the shortcut is built: step, view and lock
            // change all the time.
            if (ResultViewAcceptsKeys())
                (fContext->selection.*rule)();
        });
        fWindow.addAction(action);
    };
    shortcut("actSelectFolder", QKeySequence(Qt::CTRL | Qt::Key_S),
             &TMainSelection::miSelectAllInThisFolderClick);
    shortcut("actSelectFolderSub", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
             &TMainSelection::miSelectAllInThisFolderAndSubfoldersClick);
}

// True only if step 3 is active, the view the settings name is the one really on top, visible and
// enabled, and the frame is not locked.
bool TMainResults::ResultViewAcceptsKeys() const
{
    const QWidget* view = TableViewShown() ? static_cast<QWidget*>(sgFileList) : fCombinedView;
    return fContext && fContext->frame.ActiveStep() == 3 && layResultViews->currentWidget() == view &&
           view->isVisible() && view->isEnabled() && !fContext->frame.Locked();
}

// Stores the choice as one bit. For tag 0, ticking sets bit 1 and unticking keeps the other seven
// with the mask 254.
void TMainResults::miTitleClick(int tag)
{
    // The entry has ticked itself already; the columns follow once the menu has closed.
    if (miMusicColumns[size_t(tag)]->isChecked())
        fMusicColumnsRequested |= quint8(1u << tag);
    else
        fMusicColumnsRequested &= quint8(~(1u << tag));
    fContext->scan.RunTimer().Defer([this] { CheckColumns(); });
}

// Turns the size order round. The groups keep the direction in fSortBySizeTag; the table leaves it
// to its header, and the tag is read back from there.
void TMainResults::btnSortBySizeClick()
{
    if (fCurrentViewMode == vmGroup) {
        Logger().WriteLog(QStringLiteral("Group view. Sort by size click (%1)").arg(fSortBySizeTag));
        // The tag tells the present order, so the new one is its opposite: -1 (ascending) becomes
        // 1 (descending), while 0 and 1 lead to ascending.
        const bool ascending = fSortBySizeTag != -1;
        fSortBySizeTag = ascending ? -1 : 1;
        fCombinedView->SortBySize(ascending);
        UpdateSortButton();
        return;
    }
    Logger().WriteLog(QStringLiteral("Table view. Sort by size click (%1)").arg(fSortBySizeTag));
    // indexOf gives -1 if the table has no size column at the moment; the tag then ends as 0.
    const int sizeColumn = int(sgFileList->ResultModel()->Columns().indexOf(rcSize));
    THeaderClickController* header = sgFileList->HeaderClickController();
    header->ForceHeaderClick(sizeColumn);
    // The header has the last word: unless it now sorts by the size column, the button shows no
    // arrow.
    fSortBySizeTag =
        sizeColumn >= 0 && header->SortColumn() == sizeColumn ? (header->Ascending() ? -1 : 1) : 0;
    UpdateSortButton();
}

// Writes the caption anew each time, so an old arrow cannot remain: -1 shows the up arrow, 1 the
// down arrow, anything else none.
void TMainResults::UpdateSortButton()
{
    QString text = Translate(QStringLiteral("Sort by Size"));
    if (fSortBySizeTag == -1)
        text += QStringLiteral(" \u25B2");
    else if (fSortBySizeTag == 1)
        text += QStringLiteral(" \u25BC");
    btnSortBySize->setText(text);
}
