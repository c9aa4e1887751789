#pragma once

#include <QObject>

// What happens in the main window that more than one of its parts follows. A part connects here
// instead of being called by the part where it happened.
class TMainEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // A scan has started; it has ended (complete, stopped or failed) and its result is on hand.
    void scanStarted();
    void scanFinished();
    // The result list or its ticks changed under the views (a command, an undo, a cleared list).
    void resultChanged();
    // A saved list, the last scan or a workbook is on screen as the result.
    void listLoaded();
    // The scan mode changed; `mode` is the new one.
    void modeChanged(quint8 mode);
    // The window was locked for a command (true) or unlocked again (false).
    void busyChanged(bool busy);
};
