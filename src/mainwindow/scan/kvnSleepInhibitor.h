#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Keeps the machine from suspending and the display from blanking while the program works
// (a scan or a file action): the login manager's inhibitor lock when it is there, else the
// desktop's screen-saver inhibition. It never asks for more than that, so the user can still
// lock the screen. Without either service nothing happens and nothing is reported: the work
// goes on as it would without.
class TSleepInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit TSleepInhibitor(QObject* parent = nullptr);
    ~TSleepInhibitor() override;

    // Idempotent; why is the reason shown by the desktop.
    void Acquire(const QString& why);
    void Release();
    // Which service holds the inhibition: "login1", "screensaver" or empty.
    QString Holder() const { return m_holder; }

private:
    QDBusUnixFileDescriptor m_lock; // the login manager's lock lasts as long as this descriptor
    quint32 m_cookie = 0;
    QString m_holder;
};
