#pragma once

#include <QString>
#include <QStringList>

// What one start of the program is asked to do, read from its arguments (argument 0, the program
// itself, excluded). Pure: nothing here touches the system.
struct TStartupPlan
{
    bool uninstall = false;        // "-uninstall" as the only argument: nothing else of start-up runs
    bool allowMulti = false;       // "-allowmulti" as the first argument: no single-instance test
    bool startedAfterWait = false; // "-wait N" with a whole number N
    int waitSeconds = 0;           // seconds to sleep before going on; 0 when none or N <= 0
    QStringList queued;            // arguments handed to the main window's folder queue, in order
};

TStartupPlan ParseCommandLine(const QStringList& args);

// The form in which a queued argument is handed over: relative to the working directory of the
// start that received it, so that a running instance elsewhere finds the same folder.
QString MakeArgumentAbsolute(const QString& argument, const QString& workingDirectory);
