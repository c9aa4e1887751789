#include "core/ui/kvnPopupMenu.h"

namespace {

// Where each command keeps the row its menu was opened on.
const char* const kGridRowProperty = "kvnGridRow";

void stampRow(const QMenu* menu, int row)
{
    for (QAction* action : menu->actions()) {
        action->setProperty(kGridRowProperty, row);
        if (const QMenu* sub = action->menu())
            stampRow(sub, row);
    }
}

} // namespace

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent)
{
    connect(this, &QMenu::aboutToHide, this, [this] { fOpen = false; });
}

void TPopupMenu::Popup(const QPoint& screenPos)
{
    if (fOpen || isVisible())
        return;
    fOpen = true;
    if (fPopupComponent)
        fGridRow = fPopupComponent->currentIndex().row();
    stampRow(this, fGridRow);
    popup(screenPos);
    // A menu that could not be shown (no screen, no actions) is not left marked open.
    if (!isVisible())
        fOpen = false;
}

bool IsPopupMenuOpen(const QMenu* menu)
{
    if (const auto* popup = qobject_cast<const TPopupMenu*>(menu))
        return popup->IsOpen();
    return menu && menu->isVisible();
}

int GetMenuItemGridRow(const QAction* item)
{
    const QVariant row = item ? item->property(kGridRowProperty) : QVariant();
    return row.isValid() ? row.toInt() : -1;
}
