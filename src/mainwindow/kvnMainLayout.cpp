// The window's layout after a change of its size: the preview panel between the result's
// columns, the category bar within the step-3 bar, and the step buttons sized to their captions.
#include "core/kvnSettings.h"
#include "mainwindow/kvnMain.h"
#include "views/kvnCombinedView.h"
#include "views/kvnResultTableView.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QtMath>

namespace {

// Room kept between the result's columns and the preview panel.
constexpr int kPreviewColumnGap = 20;
constexpr int kPreviewMinWidth = 250;
// The category bar is squeezed once the step-3 bar is narrower than it needs plus this.
constexpr int kCategoryBarSlack = 10;
// Around the caption of a step button: the caption's own left margin and the button's.
constexpr int kStepCaptionMargin = 7;
const QString kStepFontFamily = QStringLiteral("HelveticaNeueLT Com 65 Md");

// The layout below `root` that holds `widget` itself, null for none.
QBoxLayout* LayoutHolding(QLayout* root, QWidget* widget)
{
    if (!root)
        return nullptr;
    if (root->indexOf(widget) >= 0)
        return qobject_cast<QBoxLayout*>(root);
    for (int i = 0; i < root->count(); ++i)
        if (QBoxLayout* inner = LayoutHolding(root->itemAt(i)->layout(), widget))
            return inner;
    return nullptr;
}

} // namespace

void TfmMain::FormResize()
{
    if (fInFormResize || fExiting)
        return;
    fInFormResize = true;
    const auto done = qScopeGuard([this] { fInFormResize = false; });
    ReinitDirectoryControlsView(false);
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

void TfmMain::AlignCategoryButtons()
{
    if (!layStep3Buttons || !layCategoryVisible || fCategoryBarNeededWidth <= 0)
        return;
    const int room = layStep3Buttons->width();
    const bool squeeze = room < fCategoryBarNeededWidth + kCategoryBarSlack;
    const qreal scale = squeeze ? qreal(room) / fCategoryBarNeededWidth : 1.0;
    layCategoryVisible->setProperty("scaleX", scale);
    for (QPushButton* button : btnCategory) {
        const int needed = button->property("neededWidth").toInt();
        if (needed <= 0)
            continue;
        // The captions narrow with their buttons, as a horizontal scale of the whole bar would.
        QFont font = button->font();
        font.setStretch(squeeze ? qMax(1, qRound(scale * 100)) : int(QFont::Unstretched));
        button->setFont(font);
        button->setFixedWidth(squeeze ? qFloor(needed * scale) : needed);
    }
    if (QBoxLayout* bar = LayoutHolding(layCategoryVisible->parentWidget()->layout(), layCategoryVisible))
        bar->setAlignment(layCategoryVisible, squeeze ? Qt::AlignRight : Qt::AlignHCenter);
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
