// The window's layout after a change of its size: the preview panel between the result's
// columns, the category captions sized to the step-3 bar, and the step buttons sized to their captions.
#include "core/kvnSettings.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnWrapRow.h"
#include "views/results/kvnCombinedView.h"
#include "views/results/kvnResultTableView.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>

namespace {

// Room kept between the result's columns and the preview panel.
constexpr int kPreviewColumnGap = 20;
constexpr int kPreviewMinWidth = 250;
// The sizes of the category captions: the designed one, and the smallest that still reads well.
constexpr int kCategoryMaxPixels = 20;
constexpr int kCategoryMinPixels = 14;
// Around the caption of a step button: the caption's own left margin and the button's.
constexpr int kStepCaptionMargin = 7;
const QString kStepFontFamily = QStringLiteral("HelveticaNeueLT Com 65 Md");

} // namespace

void TfmMain::FormResize()
{
    if (fInFormResize || fExiting)
        return;
    fInFormResize = true;
    const auto done = qScopeGuard([this] { fInFormResize = false; });
    fSetup->ReinitDirectoryControlsView(false);
    if (PreviewPanel && PreviewPanel->isVisible())
        AlignPreviewPanel();
    AlignCategoryButtons();
}

void TfmMain::AlignPreviewPanel()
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
    int width = PreviewPanel->width();
    width = qMax(width, area - allColumns - kPreviewColumnGap);
    width = qMin(width, area - firstThree - kPreviewColumnGap);
    width = qMax(width, kPreviewMinWidth);
    QList<int> sizes = PreviewSplitter->sizes();
    const int at = PreviewSplitter->indexOf(PreviewPanel);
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

void TfmMain::AlignCategoryButtons(int width)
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

void TfmMain::RefreshStep3Button()
{
    if (!cbStep3)
        return;
    const bool english = Settings.TranslationLanguageCode == QLatin1String("en");
    QFont font = cbStep3->font();
    font.setFamily(kStepFontFamily);
    font.setPixelSize(english ? 20 : 18);
    cbStep3->setFont(font);
    const int caption = QFontMetrics(font).horizontalAdvance(cbStep3->text());
    // Never narrower than the style needs to draw the whole caption.
    cbStep3->setMinimumWidth(0);
    cbStep3->setMaximumWidth(QWIDGETSIZE_MAX);
    cbStep3->setFixedWidth(qMax(caption + 2 * kStepCaptionMargin, cbStep3->sizeHint().width()));
}
