#pragma once

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of one test program alone, set up before anything asks for the session bus: a
// fixture starts it in SetUpTestSuite (CTest runs each test case in a process of its own, so no
// other suite has asked first). Without dbus-daemon the address stays empty.
class PrivateSessionBus : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // No service folders: nothing installed on the machine is ever started by this bus.
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=" + m_dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy><limit name=\"max_incoming_unix_fds\">1000</limit>"
                   "<limit name=\"max_outgoing_unix_fds\">1000</limit></busconfig>");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(m_daemon.readLine().trimmed());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    void TearDown() override
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    static inline QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};
