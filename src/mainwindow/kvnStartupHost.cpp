#include "mainwindow/kvnStartupHost.h"

#include "core/kvnDialog.h"
#include "core/kvnScanLog.h"
#include "core/kvnSingleInstance.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "mainwindow/kvnMain.h"
#include "sources/kvnOutlookExpress.h"
#include "views/dialogs/kvnUninstall.h"

#include <csignal>
#include <fcntl.h>
#include <QApplication>
#include <QBuffer>
#include <QtConcurrent/QtConcurrentRun>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <unistd.h>

namespace {

// SIGTERM (session end, `kill`) and SIGINT close the window as the user would, so the lock and
// the socket are given up in order. The handler only writes to a pipe; the window closes on the
// GUI thread when the pipe is read.
int g_signalPipe[2] = {-1, -1};
// Set on the GUI thread when the pipe said so; the program then leaves every event loop.
bool g_terminating = false;
// How often the loops are told again to end: one started after the first word (a step that goes
// on after its dialog was left) ends as well.
constexpr int kExitRepeatMs = 100;

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void closeOnTerminationSignals(TfmMain& window, QObject& owner)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        TStartupHost::EndSession(window);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// A window opened beside a running one (-allowmulti) would open exactly over it: the window
// manager, or with none the screen's corner, places both alike. It moves down and right by a
// title bar's height, as a cascade of windows does.
void OffsetFromFirstWindow(QWidget& window)
{
    constexpr int kCascadeStep = 40;
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    frame.translate(kCascadeStep, kCascadeStep);
    window.move(frame.topLeft());
}

} // namespace

bool CheckGraphicsSubsystem(const char* format)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format))
        return false;
    QImage decoded;
    return decoded.loadFromData(bytes, format) && decoded.size() == QSize(1, 1);
}

void TStartupHost::EndSession(TfmMain& window)
{
    if (g_terminating)
        return;
    g_terminating = true;
    window.CloseForTermination();
    // Quitting asks every window to close and stops when one refuses (the update window while it
    // checks, a message box without an escape button): the loops are left directly instead, a
    // dialog's own loop included, and again for any loop started after this one.
    QCoreApplication::exit(0);
    auto* again = new QTimer(&window);
    QObject::connect(again, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    again->start(kExitRepeatMs);
}

bool TStartupHost::CheckGraphicsSubsystem()
{
    return ::CheckGraphicsSubsystem();
}

int TStartupHost::ShowUninstallDialog()
{
    return TfmUninstall::ShowUninstallDialog();
}

QFuture<void> TStartupHost::RecoverMailStores()
{
    // Off the GUI thread: a folder another mail program holds is waited for a little.
    return QtConcurrent::run(&TOlExScanner::RecoverDefaultStore);
}

int TStartupHost::RunMainWindow(TSingleInstance* instance)
{
    TfmMain::InstallWizardWindows();
    TfmMain window;
    // Once the log is open: what cannot be finished is written there.
    RecoverMailStores();
    if (instance) {
        QObject::connect(instance, &TSingleInstance::checkQueueRequested, &window, &TfmMain::CheckShellQueue);
        QObject::connect(instance, &TSingleInstance::activateRequested, &window, &TfmMain::BringToFront);
    }
    QObject owner;
    closeOnTerminationSignals(window, owner);
    if (!instance)
        OffsetFromFirstWindow(window);
    window.show();
    // The signal may have been taken while the window was being shown: the loop is not entered.
    const int code = g_terminating ? 0 : QApplication::exec();
    // Later starts must not reach a window that is gone: they take over the lock instead.
    if (instance)
        instance->Release();
    // A scan that did not stop within its time at the end of the session still reads the engine's
    // lists, which the window's end would free under it; it only reads, so the program ends here.
    if (g_terminating && EngineScanThreadExecuting()) {
        Logger().WriteLog(QStringLiteral("The session ends during a scan that did not stop: leaving now"),
                          lsvWarning);
        ::_exit(0);
    }
    return code;
}

void TStartupHost::Sleep(int milliseconds)
{
    QThread::msleep(milliseconds);
}
