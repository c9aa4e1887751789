#pragma once

#include "core/kvnSearchFilter.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <array>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QWidget;
class TfmMain;
struct TFileItem;
class TkvnCombinedView;
class TResultTableView;
struct TMainContext;
struct TSearchFilterFiles;

// Step 3, the result page: the stack that shows the table or the group view, the columns of the
// mode and the column menu with its music tags, the sort by size, the category bar above the views
// with the search bar under it, the preview panel beside them with its splitter and the status row
// under them. The part is what the other parts reach for the shown view: its focused item, the
// refresh after a change of the list or its ticks (RefreshResultViews, which also raises
// TMainEvents::resultChanged) and the Ctrl+S rules on it.
class TMainResults : public QObject
{
    Q_OBJECT

public:
    enum TViewMode
    {
        vmNone,
        vmTable,
        vmGroup
    };

    // The column menu and the Ctrl+S actions are children of `window`, so they are translated and
    // reached with it.
    explicit TMainResults(QWidget& window);
    ~TMainResults() override;

    // The views beside the preview panel in a splitter, the empty page (txtStep3Placeholder, shown
    // before any result) the stack's first page; returns the splitter, to be placed on `page`.
    QWidget* BuildViews(QWidget& page);
    // The status row under the views: the found total and the ticked size.
    void BuildStatusRow(QWidget& page);
    // The category bar, the view switches, the sort button and the search bar over the views,
    // the preview's picture and text, the column menu and the hints. `page` has a box layout.
    void BuildControls(QWidget& page);
    // Ctrl+S and Ctrl+Shift+S: the folder selection on the shown view, as window actions.
    void BuildShortcuts();
    // The window's parts, once all of them exist.
    void Attach(const TMainContext& context) { fContext = &context; }

    QStackedWidget* Stack() const { return layResultViews; }
    // The stack's page shown while there is no result.
    QLabel* EmptyPage() const { return fEmptyPage; }
    TResultTableView* Table() const { return sgFileList; }
    TkvnCombinedView* Groups() const { return fCombinedView; }
    QWidget* PreviewPanel() const { return fPreviewPanel; }
    QLabel* PreviewImage() const { return fPreviewImage; }
    QLabel* FileInfo() const { return txtFileInfo; }
    QWidget* CategoryBar() const { return layCategoryVisible; }
    QToolButton* PreviewButton() const { return btnPreview; }
    QToolButton* TableSwitch() const { return imgTableMode; }
    QToolButton* GroupSwitch() const { return imgGroupMode; }
    QLabel* FoundLabel() const { return lbStatFoundSizeTotal; }
    QLabel* SelectedLabel() const { return lbStatSizeSelected; }
    // The preview's delay timer; a wait that must not be interrupted by a preview stops it.
    QTimer& PreviewTimer() { return fPreviewTimer; }

    // The view the user chose; the table when the mode has no groups.
    static bool TableViewShown();
    TViewMode ViewMode() const { return fCurrentViewMode; }
    // Whether the result has any item at all (not only shown ones).
    static bool ResultHasRows();
    // The result-list index of the focused row of the shown view, -1 for none.
    int FocusedItemIndex() const;
    // The item in focus in the shown view, or null; and that item focused again (a command that
    // rebuilt the views has lost the focus). Nothing happens when the item is no longer listed.
    const TFileItem* FocusedItem() const;
    void FocusItem(const TFileItem* item);
    // The views told that the result's rows (membership) or only its ticks changed.
    void RefreshResultViews(bool membership);

    // View mode and its switches.
    void ReinitViewMode(bool DoUpdate);
    // The result view shown again for a new result (the finish has filled it already).
    void ShowResultView();
    void ShowViewSwitches(bool table);
    void imgTableModeClick();
    void imgGroupModeClick();
    // The columns of the mode with the music tags the user asked for.
    void CheckColumns();
    // The music-tag entries of the column menu (Title ... Bit Rate, by tag).
    void miTitleClick(int tag);

    // Sorting. The size order the sort button shows: -1 ascending, 1 descending, 0 none.
    void btnSortBySizeClick();
    void UpdateSortButton();
    int SortBySizeTag() const { return fSortBySizeTag; }
    // Sets the order the button shows and shows it.
    void SetSortBySizeTag(int tag);
    // A header click of the table; the size column's order shows on the sort button.
    void SortByHeader(int Column, bool Ascending);
    // The sort button's state for the table's last header sort: 0 unless that sorted by size.
    int TableSizeSortTag() const;
    int LastSortColumn() const { return FLastSortColumn; }
    bool LastSortAscending() const { return FlastSortAscending; }

    // The category bar.
    void CategoryButtonClick(int tag);
    void RefreshFilter(TFilterCategory AFilterCategory);
    // The category button shown pressed (tag 1: All Files).
    void SetCategoryPressed(int tag);
    TFilterCategory FilterCategory() const { return fFilterCategory; }
    // The caption of the category the view is narrowed to; empty while it shows all files.
    QString NarrowingCategoryCaption() const;
    // Whether a search filter narrows the view (its bar shows above the result).
    bool SearchFilterOn() const;
    // The buttons that need rows enabled by whether there are any, and the preview brought along.
    void UpdateResultButtons();
    // The width of the category bar with captions of `pixels`, and the captions set to that size.
    int CategoryBarWidth(int pixels) const;
    void SetCategoryCaptionPixels(int pixels);
    // Sizes the category captions to the width of the step-3 bar (its current one when negative).
    void AlignCategoryButtons(int width = -1);

    // The search bar. The find-next step: from Index on, the first item the filter accepts is
    // selected in the shown view and Index moves past it. False when none is left; it does not wrap.
    bool FindNextMatch(int& Index, const TSearchFilterFiles& Filter);
    // The result narrowed to CurrentSearchFilter in the shown view, with the filter bar shown;
    // the category buttons keep it until it is disabled.
    void ApplySearchFilter();
    void btnDisableFilterClick();
    // The search dialog, from the item menu (deferred, once the menu has closed) or the bar.
    void miSearchFilterClick();
    void ShowSearchFilter();
    void bEditFilterClick();

    // The preview panel.
    void btnPreviewClick();
    void ShowPreviewArtwork();
    void UpdatePreview();
    // Turned off while a command changes the list, so that no preview reads it half-way.
    void SetPreviewDisabled(bool disabled) { fDisablePreview = disabled; }
    // The preview panel as wide as the result's columns leave room for.
    void AlignPreviewPanel();
    // fromPreviewTimer: the preview itself has just been laid out, so it is not restarted.
    void PreviewPanelResize(bool fromPreviewTimer);
    void PreviewSplitterMouseDown();
    void PreviewSplitterMouseMove(Qt::MouseButtons buttons);
    void PreviewSplitterMouseUp();
    bool PreviewResizeDetached() const { return fPreviewResizeDetached; }
    void PreviewBackgroundDblClick();
    // The picture of the focused item in the picture window; run as a deferred call.
    void ShowPicturePreviewDeferred();
    // Whether a tip balloon of this kind lies over the preview; while it is up the preview waits.
    void NoteBalloonOverPreview(int kind);
    bool BalloonCoversPreview() const;
    // The preview comes back once the balloon that covered it is gone.
    void WaitForBalloonToClose();

private:
    bool ResultViewAcceptsKeys() const;
    void BuildSearchFilterBar(QWidget& page);
    void BuildPreviewControls();
    void SetFilterButtonPressed(QPushButton* Button);
    void btnAllFilesApplyStyleLookup();
    void GridRowCheckChanged(int Row, bool Checked);
    void PreviewTimerTimer();
    void ReAlignTimerTimer();
    void PopupTimerTimer();
    void btnPreviewMouseEnter();
    void imgTableModeMouseEnter();
    void imgGroupModeMouseEnter();
    // Why the group switch is off: the result has more groups than the group view shows.
    static QString GroupViewLimitText();
    void btnAllFilesMouseEnter(QPushButton* button);
    void btnAllFilesMouseMove(QPushButton* button);
    void btnAllFilesMouseLeave(QPushButton* button);
    void layCategoryVisibleMouseEnter();
    void onMouseLeaveHideHint();
    // The pointer watches live on the watched controls, which may outlast the part.
    void Watch(QObject* watch) { fWatches.append(watch); }

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    QList<QPointer<QObject>> fWatches;

    QStackedWidget* layResultViews = nullptr;
    QLabel* fEmptyPage = nullptr; // txtStep3Placeholder
    TResultTableView* sgFileList = nullptr;
    TkvnCombinedView* fCombinedView = nullptr;
    QWidget* fPreviewPanel = nullptr;
    QSplitter* PreviewSplitter = nullptr;
    QLabel* fPreviewImage = nullptr;
    QLabel* txtFileInfo = nullptr;
    QLabel* lbStatFoundSizeTotal = nullptr;
    QLabel* lbStatSizeSelected = nullptr;
    QWidget* layCategoryVisible = nullptr;
    std::array<QPushButton*, 7> btnCategory{}; // All Files, Archives, ..., Other by Tag - 1
    QToolButton* imgTableMode = nullptr;
    QToolButton* imgGroupMode = nullptr;
    QToolButton* btnPreview = nullptr;
    QPushButton* btnSortBySize = nullptr;
    QMenu* pmColumns = nullptr;
    std::array<QAction*, 8> miMusicColumns{};
    QWidget* pFilter = nullptr;
    QLabel* txtFilterLabel = nullptr;
    QPushButton* bEditFilter = nullptr;
    QPushButton* btnDisableFilter = nullptr;

    TViewMode fCurrentViewMode = vmNone;
    quint8 fMusicColumnsRequested = 0;
    int fSortBySizeTag = 0;
    int FLastSortColumn = -1;
    bool FlastSortAscending = false;
    TFilterCategory fFilterCategory = fcAllFiles;
    int fCategoryBarNeededWidth = 0;
    bool fUpdatingPreview = false;
    bool fDisablePreview = false;
    bool fBalloonNeedClearPrew = false;
    bool fWaitingForBalloon = false;
    bool fPreviewResizeDetached = false;
    QTimer fPreviewTimer;
    QTimer ReAlignTimer;
    QTimer PopupTimer;
};
