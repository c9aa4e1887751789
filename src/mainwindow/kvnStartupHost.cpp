#include "mainwindow/kvnStartupHost.h"

#include "core/kvnDialog.h"
#include "core/kvnSingleInstance.h"
#include "mainwindow/kvnMain.h"
#include "views/dialogs/kvnUninstall.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM (session end, `kill`) and SIGINT close the window as the user would, so the lock and
// the socket are given up in order. The handler only writes to a pipe; the window closes on the
// GUI thread when the pipe is read.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void closeOnTerminationSignals(QWidget& window, QObject& owner)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        window.close();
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

bool TStartupHost::CheckGraphicsSubsystem()
{
    return ::CheckGraphicsSubsystem();
}

int TStartupHost::ShowUninstallDialog()
{
    return TfmUninstall::ShowUninstallDialog();
}

int TStartupHost::RunMainWindow(TSingleInstance* instance)
{
    TfmMain::InstallWizardWindows();
    TfmMain window;
    if (instance) {
        QObject::connect(instance, &TSingleInstance::checkQueueRequested, &window, &TfmMain::CheckShellQueue);
        QObject::connect(instance, &TSingleInstance::activateRequested, &window, &TfmMain::BringToFront);
    }
    QObject owner;
    closeOnTerminationSignals(window, owner);
    if (!instance)
        OffsetFromFirstWindow(window);
    window.show();
    const int code = QApplication::exec();
    // Later starts must not reach a window that is gone: they take over the lock instead.
    if (instance)
        instance->Release();
    return code;
}

void TStartupHost::Sleep(int milliseconds)
{
    QThread::msleep(milliseconds);
}
