#include "views/dialogs/kvnMainFormPlace.h"

#include "core/kvnMainWindowServices.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QWidget* MainFormWidget()
{
    // The main window is both the services and a widget; any other implementer is no window.
    return dynamic_cast<QWidget*>(MainWindowServices());
}

void AlignCenterOnMainForm(QWidget* AForm)
{
    const QWidget* main = MainFormWidget();
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    const QRect area = main ? main->frameGeometry() : (screen ? screen->availableGeometry() : QRect());
    QPoint topLeft(area.left() + (area.width() - AForm->width()) / 2,
                   area.top() + (area.height() - AForm->height()) / 2);
    if (screen) {
        // A main window half off the screen must not push its dialog out of sight.
        const QRect bounds = screen->availableGeometry();
        topLeft.setX(
            qBound(bounds.left(), topLeft.x(), qMax(bounds.left(), bounds.right() - AForm->width())));
        topLeft.setY(
            qBound(bounds.top(), topLeft.y(), qMax(bounds.top(), bounds.bottom() - AForm->height())));
    }
    AForm->move(topLeft);
}
