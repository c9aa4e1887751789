#pragma once

#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"

#include <functional>
#include <QEvent>
#include <QWidget>

// Shows a control's hint when the pointer arrives over it (`onEnter` decides which: the tip
// balloon in tip mode, else the tooltip) and hides whichever is up when the pointer leaves.
// Owned by the control.
class TEnterHint : public QObject
{
public:
    TEnterHint(QWidget* control, std::function<void()> onEnter)
        : QObject(control), fOnEnter(std::move(onEnter))
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter) {
            fOnEnter();
        } else if (event->type() == QEvent::Leave) {
            HideToolTip();
            HideBalloonHintOnLeave();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fOnEnter;
};
