#include "mainwindow/scan/kvnTaskbarProgress.h"

#include <algorithm>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

TTaskbarProgress::TTaskbarProgress(const QString& desktopFile, QObject* parent)
    : QObject(parent), m_appUri(QStringLiteral("application://") + desktopFile)
{}

void TTaskbarProgress::SetProgress(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == m_percent)
        return;
    // Stored before the bus is looked at, so Progress() follows even without one.
    m_percent = percent;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/korvane/LauncherEntry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    // The signal carries a fraction: 45 percent goes out as 0.45.
    properties.insert(QStringLiteral("progress"), percent / 100.0);
    properties.insert(QStringLiteral("progress-visible"), percent > 0);
    signal << m_appUri << properties;
    bus.send(signal);
}
