#include "core/ui/kvnFormBase.h"

#include <algorithm>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

namespace {

QPointer<QWidget> g_lastForm;

} // namespace

TKvnForm::TKvnForm(QWidget* parent) : QDialog(parent) {}

QWidget* DialogParent()
{
    // A modal window on top comes first: a window opened under it could not be reached (without a
    // window manager the active window can still be the main window under it).
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QMainWindow*>(window))
            return window;
    return nullptr;
}

QWidget* TKvnForm::LastFormWindow()
{
    return g_lastForm.data();
}

bool TKvnForm::event(QEvent* e)
{
    if (e->type() == QEvent::WinIdChange && internalWinId())
        g_lastForm = this;
    const bool handled = QDialog::event(e);
    // Nothing stacks a new window over its parent when no window manager runs.
    if (e->type() == QEvent::Show && isWindow()) {
        raise();
        activateWindow();
        RaiseOnceShown(this);
    }
    // Closed over a window of ours (the wizard over the main window): that one is on top again.
    if (e->type() == QEvent::Hide && isWindow() && parentWidget())
        RaiseOnceShown(parentWidget()->window());
    if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)
        KeepWrappedTextWhole();
    return handled;
}

// A caption that wraps takes more lines as the window narrows (and as a language lengthens it),
// but the minimum a layout gives its window counts each such caption at its widest. The window's
// minimum height follows the lines its captions take at its present width, so a window made
// narrower, or opened in a longer language, grows downwards instead of cutting them off. Windows
// of a fixed size, or with a layout that sets their size, keep theirs.
void TKvnForm::KeepWrappedTextWhole()
{
    QLayout* const lay = layout();
    if (!lay || !lay->hasHeightForWidth() || lay->sizeConstraint() != QLayout::SetDefaultConstraint ||
        minimumHeight() == maximumHeight())
        return;
    if (fOwnMinimumHeight < 0)
        fOwnMinimumHeight = minimumHeight();
    const int needed = std::max({fOwnMinimumHeight, lay->totalMinimumSize().height(),
                                 lay->totalHeightForWidth(width())});
    if (needed != minimumHeight())
        setMinimumHeight(qMin(needed, maximumHeight()));
}

void RaiseOnceShown(QWidget* window)
{
    // The show event comes before the window is on the screen, and whatever brings its owner
    // forward meanwhile (the click that asked for it) would cover it again.
    QTimer::singleShot(0, window, [window] {
        if (window->isVisible())
            window->raise();
    });
}

void ForceForegroundWindow(QWidget* form)
{
    if (!form)
        return;
    if (form->isMinimized())
        form->showNormal();
    else if (!form->isVisible())
        form->show();
    form->raise();
    form->activateWindow();
}
