// The result page put together: the views beside the preview panel, the status row under them,
// what the other parts reach of the shown view, and the page's share of the window's layout (the
// preview panel beside the columns, the category captions fitted to the bar).
#include "core/kvnSettings.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/kvnMainEvents.h"
#include "mainwindow/widgets/kvnWrapRow.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainStatistics.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>

namespace {

// Room kept between the result's columns and the preview panel.
constexpr int kPreviewColumnGap = 20;
constexpr int kPreviewMinWidth = 250;
// The sizes of the category captions: the designed one, and the smallest that still reads well.
constexpr int kCategoryMaxPixels = 20;
constexpr int kCategoryMinPixels = 14;

} // namespace

TMainResults::TMainResults(QWidget& window) : fWindow(window) {}

TMainResults::~TMainResults()
{
    // The watches are children of controls that the window deletes after its parts; they must
    // not call into the part once it has gone.
    for (const QPointer<QObject>& watch : fWatches)
        delete watch.data();
}

QWidget* TMainResults::BuildViews(QWidget& page)
{
    auto* split = new QSplitter(Qt::Horizontal, &page);
    layResultViews = new QStackedWidget(split);
    layResultViews->setObjectName(QStringLiteral("layResultViews"));
    fEmptyPage = new QLabel(layResultViews);
    fEmptyPage->setObjectName(QStringLiteral("txtStep3Placeholder"));
    fEmptyPage->setAlignment(Qt::AlignCenter);
    layResultViews->addWidget(fEmptyPage);
    sgFileList = new TResultTableView(layResultViews);
    sgFileList->setObjectName(QStringLiteral("sgFileList"));
    layResultViews->addWidget(sgFileList);
    fCombinedView = new TkvnCombinedView(layResultViews);
    fCombinedView->setObjectName(QStringLiteral("fCombinedView"));
    layResultViews->addWidget(fCombinedView);
    fPreviewPanel = new QWidget(split);
    fPreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    auto* previewColumn = new QVBoxLayout(fPreviewPanel);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    split->addWidget(layResultViews);
    split->addWidget(fPreviewPanel);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Room for the pie and a legend of three cells in a row.
    fPreviewPanel->setMinimumWidth(3 * TStatsChart::kCellWidth + 20);
    fPreviewPanel->hide();
    return split;
}

void TMainResults::BuildStatusRow(QWidget& page)
{
    auto* status = new QHBoxLayout;
    lbStatFoundSizeTotal = new QLabel(&page);
    lbStatFoundSizeTotal->setObjectName(QStringLiteral("lbStatFoundSizeTotal"));
    lbStatSizeSelected = new QLabel(&page);
    lbStatSizeSelected->setObjectName(QStringLiteral("lbStatSizeSelected"));
    status->addWidget(lbStatSizeSelected);
    status->addStretch();
    status->addWidget(lbStatFoundSizeTotal);
    static_cast<QBoxLayout*>(page.layout())->addLayout(status);
}

bool TMainResults::TableViewShown()
{
    return Settings.UseTableView || !GroupViewAllowed();
}

bool TMainResults::ResultHasRows()
{
    const TScanEngine* engine = ScanEngine();
    return engine && engine->ItemCount() > 0;
}

void TMainResults::ShowResultView()
{
    // The finish has filled the view already.
    fCurrentViewMode = vmNone;
    ReinitViewMode(false);
}

void TMainResults::RefreshResultViews(bool membership)
{
    if (membership)
        emit TResultListEvents::Instance().ListChanged();
    else
        emit TResultListEvents::Instance().SelectionChanged();
    emit fContext->events.resultChanged();
}

void TMainResults::SetSortBySizeTag(int tag)
{
    fSortBySizeTag = tag;
    UpdateSortButton();
}

void TMainResults::AlignPreviewPanel()
{
    if (!PreviewSplitter)
        return;
    const QHeaderView* header =
        fCurrentViewMode == vmGroup ? fCombinedView->header() : sgFileList->horizontalHeader();
    int allColumns = 0;
    int firstThree = 0;
    int shown = 0;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        allColumns += header->sectionSize(logical);
        if (shown++ < 3)
            firstThree += header->sectionSize(logical);
    }
    const int area = PreviewSplitter->width() - PreviewSplitter->handleWidth();
    // The panel takes what the columns leave free, but never covers the first three of them.
    int width = fPreviewPanel->width();
    width = qMax(width, area - allColumns - kPreviewColumnGap);
    width = qMin(width, area - firstThree - kPreviewColumnGap);
    width = qMax(width, kPreviewMinWidth);
    QList<int> sizes = PreviewSplitter->sizes();
    const int at = PreviewSplitter->indexOf(fPreviewPanel);
    if (at < 0 || sizes.size() != 2)
        return;
    // The panel's own resize would restart a shown text preview at every step; it runs once below.
    fPreviewResizeDetached = true;
    sizes[at] = width;
    sizes[1 - at] = qMax(0, area - width);
    PreviewSplitter->setSizes(sizes);
    fPreviewResizeDetached = false;
    PreviewPanelResize(false);
}

void TMainResults::AlignCategoryButtons(int width)
{
    auto* barRow =
        layCategoryVisible ? qobject_cast<TWrapRow*>(layCategoryVisible->parentWidget()) : nullptr;
    if (!barRow)
        return;
    if (width < 0) {
        barRow->Refit();
        return;
    }
    const auto* switches = barRow->findChild<QWidget*>(QStringLiteral("layViewSwitches"));
    const int beside =
        switches && !switches->isHidden() ? switches->sizeHint().width() + barRow->Row()->spacing() : 0;
    // The largest captions that let the bar share the line with the view switches, down to a size
    // still easy to read; when even those do not fit, the bar takes a line of its own.
    int pixels = kCategoryMaxPixels;
    while (pixels > kCategoryMinPixels && CategoryBarWidth(pixels) + beside > width)
        --pixels;
    if (CategoryBarWidth(pixels) + beside > width) {
        pixels = kCategoryMaxPixels;
        while (pixels > kCategoryMinPixels && CategoryBarWidth(pixels) > width)
            --pixels;
    }
    if (pixels != btnCategory[0]->font().pixelSize() || CategoryBarWidth(pixels) != fCategoryBarNeededWidth)
        SetCategoryCaptionPixels(pixels);
}
