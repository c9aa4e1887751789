#pragma once

#include <QString>
#include <QStringList>

class TSingleInstance;

// The parts of start-up that need the windows: the application installs the widget version,
// tests a scripted one, so that the order of start-up runs without a display.
class IStartupHost
{
public:
    virtual ~IStartupHost() = default;

    // True when the toolkit can encode and decode an image.
    virtual bool CheckGraphicsSubsystem() = 0;
    // Shows the uninstall window modally; its modal result.
    virtual int ShowUninstallDialog() = 0;
    // Creates the main window and runs the event loop until it closes; the process's exit code.
    // `instance` (null with "-allowmulti") forwards the requests of later starts.
    virtual int RunMainWindow(TSingleInstance* instance) = 0;
    virtual void Sleep(int milliseconds) = 0;
};

// The program's entry, from the deployment copy to the main window.
class TStartup
{
public:
    // How long a later start keeps trying to reach a running instance that holds the lock but does
    // not answer (it is still coming up, or closing and about to free the lock). Its folders stay
    // queued either way; this only decides whether it waits to take over or hands over.
    static constexpr int kHandOverTimeoutMs = 5000;

    // Runs start-up with the program's arguments (argument 0 excluded); the process's exit code.
    static int Run(const QStringList& args, const QString& workingDirectory, IStartupHost& host);

    // Copies every file of `source` that `destination` lacks, through all sub-folders; existing
    // files are never touched. The failures, one text each (the copy goes on after a failure).
    static QStringList CopyMissingFiles(const QString& source, const QString& destination);
    // The "StartUp" deployment folders: beside the program, then in the install's data folder.
    static QStringList StartUpFolders();
    // Copies the deployment folders into the settings folder. Failures are kept for the log,
    // which does not exist yet at this step.
    static void CopyStartUpFolder(const QStringList& sources, const QString& destination);

    // Queues the arguments (made absolute against `workingDirectory`) and, with `notify`, tells a
    // running instance to read the queue. A start that opens a window of its own reads the queue
    // itself and leaves the running one alone. Failures are reported and start-up goes on.
    static void QueueCommandLineFolders(const QStringList& queued, const QString& workingDirectory,
                                        bool notify = true);
    // True when this process is to open the main window: it took the lock (or no lock can be made
    // at all). False when another instance holds it: that one was asked to come to the front.
    static bool IsFirstInstance(TSingleInstance& instance, IStartupHost& host,
                                int handOverTimeoutMs = kHandOverTimeoutMs);

    // The texts kept for the program log since start; each is handed out once.
    static QStringList TakePendingLogMessages();
};

// Set when "-wait N" was given with a whole number; the main window comes to the front when first shown.
bool StartedAfterWait();
