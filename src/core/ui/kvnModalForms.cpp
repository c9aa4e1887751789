/*
 * Keeps track of the modal windows on screen through an event filter on the application. A show
 * leads to modalShown, and a hide or destruction to modalGone; both maintain g_shown and the
 * dialog-open flag and call the preview's hooks. The application object must exist before the
 * watch is installed.
 */
#include "core/ui/kvnModalForms.h"

#include "core/kvnMainWindowServices.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QWidget>

namespace {

// Kept apart from g_shown because SetDialogOpenFlag may set it with no modal window shown.
bool g_dialogOpen = false;
TModalFormHooks g_hooks;
// The modal windows shown now, with the connection that forgets one destroyed while shown.
QHash<const QObject*, QMetaObject::Connection> g_shown;

bool isMainWindow(const QWidget* widget)
{
    // The null test matters: the cast gives null for an ordinary widget, which would equal missing
    // services and make every widget the main window.
    const IMainWindowServices* services = MainWindowServices();
    return services && dynamic_cast<const IMainWindowServices*>(widget) == services;
}

// Hints and menus are windows too, but never dialogs.
bool isDialogWindow(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::ToolTip && type != Qt::Popup && !isMainWindow(widget);
}

void modalGone(const QObject* window)
{
    // Dropping the connection keeps a window that was hidden first from being reported again when
    // it is destroyed.
    QObject::disconnect(g_shown.take(window));
    g_dialogOpen = !g_shown.isEmpty();
    if (g_hooks.UpdatePreview && MainWindowServices())
        g_hooks.UpdatePreview();
}

void modalShown(QWidget* window)
{
    g_dialogOpen = true;
    if (g_hooks.HidePreviewWindow)
        g_hooks.HidePreviewWindow();
    RestoreMainWindow();
    const QObject* key = window;
    // By the time destroyed is emitted the QWidget part is gone, so the pointer serves only as a
    // key.
    g_shown.insert(key, QObject::connect(window, &QObject::destroyed, [key] { modalGone(key); }));
}

class TModalFormWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            // Spontaneous shows and hides are the window system's (minimise, restore): the
            // window stays open through them.
            if (!event->spontaneous() && widget->isModal() && isDialogWindow(widget) &&
                !g_shown.contains(widget))
                modalShown(widget);
            break;
        // Membership in g_shown decides, so a window whose modality changed meanwhile is still
        // removed.
        case QEvent::Hide:
            if (!event->spontaneous() && g_shown.contains(widget))
                modalGone(widget);
            break;
        case QEvent::Close:
            if (isDialogWindow(widget)) {
                // The filter sees Close before the window does, while the window is still in
                // g_shown, so it is skipped by hand. With A and B shown, closing B leaves the flag
                // set because of A.
                g_dialogOpen = false;
                for (auto it = g_shown.cbegin(); it != g_shown.cend(); ++it)
                    g_dialogOpen = g_dialogOpen || it.key() != widget;
            }
            break;
        default:
            break;
        }
        return false;
    }
};

TModalFormWatch* g_watch = nullptr;

} // namespace

void InstallModalFormWatch()
{
    if (g_watch || !qApp)
        return;
    g_watch = new TModalFormWatch(qApp);
    qApp->installEventFilter(g_watch);
}

void RemoveModalFormWatch()
{
    // Deleting the filter object also takes it off the application. The destroyed connections do
    // not belong to it and must be cut separately.
    delete g_watch;
    g_watch = nullptr;
    for (const QMetaObject::Connection& connection : std::as_const(g_shown))
        QObject::disconnect(connection);
    g_shown.clear();
    g_dialogOpen = false;
}

int GetModalFormCount()
{
    return int(g_shown.size());
}

bool DialogOpenFlag()
{
    return g_dialogOpen;
}

void SetDialogOpenFlag(bool value)
{
    g_dialogOpen = value;
}

void SetModalFormHooks(TModalFormHooks hooks)
{
    g_hooks = std::move(hooks);
}

void RestoreMainWindow()
{
    // A main window on its way out is not brought back for a last message.
    IMainWindowServices* services = MainWindowServices();
    if (services && !services->IsExiting())
        services->BringToFront();
}
