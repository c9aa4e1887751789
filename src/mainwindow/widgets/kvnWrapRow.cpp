#include "mainwindow/widgets/kvnWrapRow.h"

#include <QBoxLayout>
#include <QEvent>
#include <QScopeGuard>
#include <QTimer>

namespace {

constexpr int kPartSpacing = 6;

// Asked of the part itself: the layout's record of it is renewed only once the event loop runs.
int PartWidth(const QWidget* part)
{
    return qBound(part->minimumWidth(), part->sizeHint().width(), part->maximumWidth());
}

} // namespace

TWrapRow::TWrapRow(QWidget* parent) : QWidget(parent), fRow(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    fRow->setContentsMargins(0, 0, 0, 0);
    fRow->setSpacing(kPartSpacing);
    // A stretch among the parts widens the row, never heightens it once they stand in a column.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

bool TWrapRow::Wrapped() const
{
    return fRow->direction() == QBoxLayout::TopToBottom;
}

int TWrapRow::SideBySideWidth() const
{
    const QMargins margins = fRow->contentsMargins();
    int width = margins.left() + margins.right();
    int parts = 0;
    for (int i = 0; i < fRow->count(); ++i) {
        QLayoutItem* item = fRow->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (w->isHidden())
                continue;
            width += PartWidth(w);
            ++parts;
        } else if (item->spacerItem()) {
            // A stretch takes what is left; a fixed spacing is part of the row.
            width += item->spacerItem()->sizeHint().width();
        }
    }
    return width + qMax(0, parts - 1) * fRow->spacing();
}

void TWrapRow::Refit()
{
    if (fFitting)
        return;
    fFitting = true;
    const auto done = qScopeGuard([this] { fFitting = false; });
    if (BeforeFit)
        BeforeFit(width());
    const bool wrap = SideBySideWidth() > width();
    const auto direction = wrap ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (fRow->direction() != direction) {
        fRow->setDirection(direction);
        updateGeometry();
    }
}

QSize TWrapRow::minimumSizeHint() const
{
    // One part under the other is the narrowest this row gets.
    const QMargins margins = fRow->contentsMargins();
    int width = 0;
    for (int i = 0; i < fRow->count(); ++i) {
        QLayoutItem* item = fRow->itemAt(i);
        if (item->widget() && !item->widget()->isHidden())
            width = qMax(width, PartWidth(item->widget()));
    }
    return {width + margins.left() + margins.right(), fRow->minimumSize().height()};
}

bool TWrapRow::event(QEvent* event)
{
    // A part that changed its size asks for a new layout: it may fit beside the others now, or
    // no longer.
    if (event->type() == QEvent::LayoutRequest)
        Refit();
    // New captions come with a new language; they are set once this event has gone round.
    else if (event->type() == QEvent::LanguageChange)
        QTimer::singleShot(0, this, &TWrapRow::Refit);
    return QWidget::event(event);
}

void TWrapRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Refit();
}
