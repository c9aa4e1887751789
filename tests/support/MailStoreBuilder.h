#pragma once

#include <QByteArray>
#include <QString>

namespace kvntest {

// One message as RFC 5322 text with LF line ends. Empty fields are left out.
struct MailText
{
    QByteArray from = "Ann Smith <ann@example.org>";
    QByteArray to = "Bob <bob@example.org>";
    QByteArray subject = "Report";
    QByteArray date = "Mon, 01 Jan 2024 10:00:00 +0000";
    QByteArray received; // the date part of a Received header
    QByteArray body = "Hello Bob,\nthe report is attached.\n";
    QByteArray extraHeaders; // whole lines, each ended by "\n"
    QByteArray bytes() const;
};

// A Maildir++ store written as the delivery agents do (each message first in tmp/, then renamed).
class MaildirBuilder
{
public:
    explicit MaildirBuilder(QString root);
    const QString& root() const { return m_root; }
    // Makes the folder (a Maildir++ name such as "Work.2019"; "" is the Inbox) with cur/ new/ tmp/.
    QString folder(const QString& name) const;
    // Delivers a message into the folder's cur/ under "<unique>:2,S"; the file's path.
    QString deliver(const QString& folderName, const QString& unique, const QByteArray& message) const;

private:
    QString m_root;
};

// A Thunderbird profile folder: profiles.ini naming one profile, and its "Local Folders" store.
// Kills (SIGKILL) a child that removes the first mail of the mbox at its first write of the folder:
// the change is left half done, its journal beside the folder. False when the child did not die so.
bool KillMboxRemoval(const QString& mbox);

class ThunderbirdBuilder
{
public:
    explicit ThunderbirdBuilder(QString base);
    const QString& base() const { return m_base; }
    QString profile() const { return m_base + QStringLiteral("/abcd1234.default"); }
    QString local() const { return profile() + QStringLiteral("/Mail/Local Folders"); }
    // A message as the program stores it: behind a "From - " line, with its status header when
    // `status` is not negative.
    static QByteArray entry(const QByteArray& message, int status = 1);
    // Writes an mbox (a path below Local Folders such as "Inbox.sbd/2019") from whole entries.
    QString mbox(const QString& relative, const QByteArray& entries) const;
    // Makes a folder of the program's Maildir store (a path below Local Folders such as
    // "Inbox.sbd/2019") with cur/ and tmp/ and no new/, as the program makes one; the folder.
    QString maildir(const QString& relative) const;
    // A message of a Maildir folder as the program stores it: one file in cur/ named
    // "<seconds>.M<micro>P<pid>Q<n>.<host>.eml", its status header first. The file's path.
    QString maildirMessage(const QString& relative, const QByteArray& message, int n, int status = 1) const;

private:
    QString m_base;
};

} // namespace kvntest
