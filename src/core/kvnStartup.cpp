#include "core/kvnStartup.h"

#include "core/kvnCommandLine.h"
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "core/kvnSingleInstance.h"
#include "platform/PosixFs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>

namespace {

bool g_startedAfterWait = false;

QMutex g_pendingLock;
QStringList g_pendingLogMessages;

void keepForLog(const QString& text)
{
    // Also on stderr: the log may never open (a failed settings start ends the process first).
    qWarning("Korvane: %s", qPrintable(text));
    QMutexLocker lock(&g_pendingLock);
    g_pendingLogMessages.append(text);
}

bool isDirectory(const QString& path)
{
    const auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes);
    return st && st->isDirectory();
}

constexpr int kWaitStepMs = 1000;
constexpr int kRetryPauseMs = 100;

} // namespace

bool StartedAfterWait()
{
    return g_startedAfterWait;
}

QStringList TStartup::TakePendingLogMessages()
{
    QMutexLocker lock(&g_pendingLock);
    return std::exchange(g_pendingLogMessages, {});
}

QStringList TStartup::CopyMissingFiles(const QString& source, const QString& destination)
{
    QStringList failures;
    const auto entries = kvn::fs::listDirectory(source);
    if (!entries) {
        failures.append(QStringLiteral("Cannot read start-up folder %1").arg(entries.error().message));
        return failures;
    }
    for (const kvn::fs::DirEntry& entry : *entries) {
        const QString from = kvn::fs::joinPath(source, entry.name);
        const QString to = kvn::fs::joinPath(destination, entry.name);
        const auto own = kvn::fs::statPath(from, kvn::fs::Follow::No);
        if (!own) {
            failures.append(own.error().message);
            continue;
        }
        if (own->isDirectory()) {
            // Only real folders are entered: a link to a folder could lead back into the tree.
            if (!QDir().mkpath(to) || !isDirectory(to)) {
                failures.append(QStringLiteral("Cannot create folder %1").arg(to));
                continue;
            }
            failures += CopyMissingFiles(from, to);
            continue;
        }
        if (own->isSymLink() && isDirectory(from))
            continue;
        if (kvn::fs::exists(to, kvn::fs::Follow::Yes))
            continue;
        QFile file(from);
        if (!file.copy(to))
            failures.append(QStringLiteral("Cannot copy %1 to %2: %3").arg(from, to, file.errorString()));
    }
    return failures;
}

QStringList TStartup::StartUpFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + QStringLiteral("/StartUp"),
            QDir::cleanPath(programFolder + QStringLiteral("/../share/korvane/StartUp"))};
}

void TStartup::CopyStartUpFolder(const QStringList& sources, const QString& destination)
{
    for (const QString& source : sources) {
        if (!isDirectory(source))
            continue;
        if (!QDir().mkpath(destination)) {
            keepForLog(QStringLiteral("Cannot create settings folder %1").arg(destination));
            return;
        }
        for (const QString& failure : CopyMissingFiles(source, destination))
            keepForLog(QStringLiteral("Start-up copy failed: ") + failure);
    }
}

void TStartup::QueueCommandLineFolders(const QStringList& queued, const QString& workingDirectory,
                                       bool notify)
{
    if (queued.isEmpty())
        return;
    QStringList entries;
    for (const QString& argument : queued)
        entries.append(MakeArgumentAbsolute(argument, workingDirectory));
    const kvn::Status written = TShellQueue::Write(entries);
    if (!written)
        keepForLog(QStringLiteral("Cannot queue the command-line folders: ") + written.error().message);
    // The queue is read by the window when it comes up, so a failed notice loses nothing.
    if (notify)
        TSingleInstance::Send(TSingleInstance::Request::CheckQueue, kRetryPauseMs * 10);
}

bool TStartup::IsFirstInstance(TSingleInstance& instance, IStartupHost& host, int handOverTimeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        switch (instance.TryBecomeFirst()) {
        case TSingleInstance::LockResult::Acquired:
            return true;
        case TSingleInstance::LockResult::Unavailable:
            keepForLog(QStringLiteral("Cannot create the instance lock %1; running without it")
                           .arg(TSingleInstance::LockFileName()));
            return true;
        case TSingleInstance::LockResult::HeldByOther:
            break;
        }
        if (TSingleInstance::Send(TSingleInstance::Request::Activate, kRetryPauseMs * 10))
            return false;
        // The holder does not answer: it is still starting or about to exit. Its lock is free
        // again once it is gone; until then the folders wait in the queue.
        if (elapsed.elapsed() >= handOverTimeoutMs)
            return false;
        host.Sleep(kRetryPauseMs);
    }
}

int TStartup::Run(const QStringList& args, const QString& workingDirectory, IStartupHost& host)
{
    Settings.GetSettingsFileName();
    CopyStartUpFolder(StartUpFolders(), Settings.fSettingsPath);
    // A settings folder or file that cannot be used ends the process inside Init, with a message.
    Settings.fIsUpdate = bUndefined;
    Settings.Init();
    Settings.LoadSettings(true);

    TStartupPlan plan = ParseCommandLine(args);
    g_startedAfterWait = plan.startedAfterWait;
    for (int i = 0; i < plan.waitSeconds; ++i)
        host.Sleep(kWaitStepMs);

    if (plan.uninstall) {
        TLanguageController::Initialize();
        if (!host.CheckGraphicsSubsystem())
            return 0;
        const int answer = host.ShowUninstallDialog();
        if (answer != mrYes)
            return answer == mrCancel ? 1 : 0;
        // "Delete Duplicates Now": an ordinary start instead, on the folders of the last scan that
        // the window reloads, or on the home folder where the settings keep none.
        if (!Settings.KeepUserSettings)
            plan.queued = {QDir::homePath()};
    }

    if (!host.CheckGraphicsSubsystem()) {
        TDialog::Message(Translate(QStringLiteral("Error initializing the graphics subsystem.\n"
                                                  "The Qt image libraries cannot encode and decode an image.")),
                         mtError, {mbOK});
        return 0;
    }

    QueueCommandLineFolders(plan.queued, workingDirectory, !plan.allowMulti);

    TSingleInstance instance;
    if (!plan.allowMulti && !IsFirstInstance(instance, host))
        return 0;
    if (!TLanguageController::Instance())
        TLanguageController::Initialize();
    return host.RunMainWindow(plan.allowMulti ? nullptr : &instance);
}
