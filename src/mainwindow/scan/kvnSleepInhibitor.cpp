#include "mainwindow/scan/kvnSleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

// A service that does not answer within this time is taken as absent: a scan never waits on it.
constexpr int kCallTimeoutMs = 1000;

} // namespace

TSleepInhibitor::TSleepInhibitor(QObject* parent) : QObject(parent) {}

TSleepInhibitor::~TSleepInhibitor()
{
    Release();
}

void TSleepInhibitor::Acquire(const QString& why)
{
    if (!m_holder.isEmpty())
        return;
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // "idle" keeps the session from being taken as idle (blanking, automatic suspend);
        // the screen lock the user asks for is not an idle action and stays possible.
        call << QStringLiteral("sleep:idle") << QStringLiteral("Korvane") << why << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply = system.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid() && reply.value().isValid()) {
            m_lock = reply.value();
            m_holder = QStringLiteral("login1");
            return;
        }
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << QStringLiteral("Korvane") << why;
    const QDBusReply<quint32> reply = session.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.isValid()) {
        m_cookie = reply.value();
        m_holder = QStringLiteral("screensaver");
    }
}

void TSleepInhibitor::Release()
{
    if (m_holder == QLatin1String("screensaver")) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
        call << m_cookie;
        // Fire and forget: the desktop drops the inhibition of a vanished client by itself.
        QDBusConnection::sessionBus().send(call);
    }
    // Closing the descriptor ends the login manager's lock.
    m_lock = QDBusUnixFileDescriptor();
    m_cookie = 0;
    m_holder.clear();
}
