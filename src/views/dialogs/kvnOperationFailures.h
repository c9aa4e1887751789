#pragma once

#include "core/kvnSettings.h"
#include "engine/actions/kvnFileActions.h"

#include <functional>
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

// The report after a pass of a file action in which items failed: the caller's count message,
// the system's own reasons for the first failures (every failure goes to the log), the switch
// that turns logging of the action on, and Retry. Korvane runs as the user and never relaunches
// itself, so the report names the real reasons instead of advising elevated rights.
class TfmOperationFailures : public QDialog
{
    Q_OBJECT
public:
    // How many failures the window names; the rest are in the log.
    static constexpr int kShownFailures = 5;

    TfmOperationFailures(const QString& Msg, TKvnLogEvent Event, const QVector<TActionItemResult>& Results,
                         QWidget* parent = nullptr);

    // Logging of the event is on: the window offers the log instead of the switch.
    static bool LoggingOn(TKvnLogEvent Event);

    QLabel* txtMessage;
    QLabel* txtReasons;
    QCheckBox* chkEnableLogging; // shown while logging of the event is off
    QLabel* lbOpenLog;           // shown while it is on
    QPushButton* btnRetry;
    QPushButton* btnCancel;
    bool fLoggingOn = false; // as it was when the window opened
};

// Shows the report; true when the user answered Retry. Retry with the logging switch ticked (or
// logging already on) makes sure the log folder exists (asking for one when it does not), adds
// the event to the logged ones, turns logging on and saves the settings; Cancel changes nothing.
bool ShowOperationFailures(const QString& Msg, TKvnLogEvent Event, const QVector<TActionItemResult>& Results,
                           QWidget* parent = nullptr);

// The passes of one action command. Each pass runs `step` on every item of the visible list
// that is still ticked and not processed, so a repeated pass takes exactly the items left over;
// all passes book into the command's one batch. After a pass with failures the report is shown
// with `countFormat` ("%1 of %2 files were not deleted.", translated here) and the passes go on
// while the user answers Retry.
void RunActionPasses(TActionRun& Run, const std::function<void(PFileItem, TActionRun&)>& step,
                     const QString& countFormat, TKvnLogEvent Event, QWidget* parent = nullptr);
// The same with a whole pass of the caller's (the bulk recycle pass takes all items at once).
void RunActionPasses(TActionRun& Run, const std::function<void(TActionRun&)>& pass,
                     const QString& countFormat, TKvnLogEvent Event, QWidget* parent = nullptr);
