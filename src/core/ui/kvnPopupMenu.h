#pragma once

#include <QAbstractItemView>
#include <QMenu>
#include <QPointer>

// A pop-up menu that remembers the grid row it was opened on and is never open twice at once.
// Each of its commands (and those of its sub-menus) carries that row, so that a command reads the
// row the user right-clicked even when the selection moves while the menu is open.
class TPopupMenu : public QMenu
{
    Q_OBJECT

public:
    explicit TPopupMenu(QWidget* parent = nullptr);

    // The grid whose current row is captured when the menu opens; null for none.
    void SetPopupComponent(QAbstractItemView* grid) { fPopupComponent = grid; }
    QAbstractItemView* PopupComponent() const { return fPopupComponent; }

    // Opens the menu at a screen point (Qt keeps it inside the screen's work area); does nothing
    // while the menu is open. The row is captured before aboutToShow, so its handlers can read it.
    void Popup(const QPoint& screenPos);

    bool IsOpen() const { return fOpen; }
    // The grid row captured at the last opening; -1 for none.
    int GridRow() const { return fGridRow; }

private:
    QPointer<QAbstractItemView> fPopupComponent;
    bool fOpen = false;
    int fGridRow = -1;
};

// True while the menu is open (a TPopupMenu from the moment its Popup starts, any other menu while
// it is shown).
bool IsPopupMenuOpen(const QMenu* menu);
// The grid row the menu containing `item` was opened on; -1 when it was not opened on a grid row.
int GetMenuItemGridRow(const QAction* item);
