#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QLabel;

// The hint that follows the pointer over a control: a small borderless window that never takes
// focus. It appears after the pointer has rested on the control for a moment, follows it, hides
// when the pointer leaves and gives up after about ten seconds. One exists per process; windows
// reach it through ShowToolTip and HideToolTip.
class TfmToolTip : public QWidget
{
    Q_OBJECT

public:
    TfmToolTip();

    // Starts following `control` with `text`; the window shows only on later timer ticks.
    void Start(QWidget* control, const QString& text);

    QString Text() const;
    QWidget* Target() const { return TargetControl; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void TimerTimer();

    QLabel* lToolTip = nullptr;
    QTimer Timer;
    quint32 FCounter = 0; // ticks while the pointer is over the control
    QPoint FMousePoint;
    QRect FScreenSize; // the screen holding the pointer when the hint was asked for
    QPointer<QWidget> TargetControl;
    QPointer<QWidget> TargetForm;
};

// Shows the hint for `control` (anything that is not a widget is ignored). Callable from any
// thread: the work is done on the GUI thread.
void ShowToolTip(QObject* control, const QString& text);
// Frees the hint; callers run it when the pointer leaves their control.
void HideToolTip();
// The hint window while it exists, else null.
TfmToolTip* ToolTipWindow();
