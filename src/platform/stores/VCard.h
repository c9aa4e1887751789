#pragma once

#include "platform/Result.h"

#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// A bounded reader and writer of vCard files (versions 2.1, 3.0 and 4.0). The writer changes only
// the lines it adds: every other byte of the file stays as it was.
namespace kvn::vcard {

struct TVCardLimits
{
    // Photos make real cards large (base64 JPEGs), yet none near 1 MiB.
    qint64 MaxFileBytes = 1024 * 1024;
    // One property after unfolding.
    qint64 MaxLineBytes = 64 * 1024;
    int MaxProperties = 10000;
    int MaxEmails = 1000;
};

// One property as it stands in the file.
struct TVCardProperty
{
    qsizetype Begin = 0; // offset of its first byte
    qsizetype End = 0;   // offset behind its last line ending (folded lines included)
    QByteArray Name;     // upper case, without group
    QByteArray Params;   // the raw parameter text behind the name, without the leading ";"
    QString Value;       // decoded (charset, quoted-printable, escapes)
};

// What is read of one contact.
struct TVCard
{
    QByteArray Version;
    QString FullName;              // FN
    QString FormattedN;            // N as "Last, First"
    QString Organization;          // ORG, its first component
    QStringList Emails;            // every EMAIL value, in file order
    QList<QByteArray> EmailParams; // the parameter text of each EMAIL line, beside Emails
    QDateTime Revision;            // REV; invalid when missing or unreadable
    QString Uid;                   // UID, trimmed; empty without one
    bool IsGroup = false;          // KIND:group, or the X-ADDRESSBOOKSERVER-KIND of 3.0 books
    QVector<TVCardProperty> Properties;
    qsizetype EndBegin = 0; // offset of the END:VCARD line
    QByteArray LineEnding;  // "\r\n" or "\n", as the file writes it

    // The name shown and compared: FN, else N, else ORG.
    QString DisplayName() const;
};

// An address to add to a contact, with the parameters of the line it came from (TYPE and the
// like, as the source card's version writes them); empty parameters for an address of no card.
struct TNewEmail
{
    TNewEmail() = default;
    TNewEmail(const QString& address) : Address(address) {}
    TNewEmail(const char* address) : Address(QString::fromUtf8(address)) {}
    TNewEmail(const QString& address, const QByteArray& params, const QByteArray& version)
        : Address(address), Params(params), Version(version)
    {}
    QString Address;
    QByteArray Params;  // the raw parameter text of the source line, without the leading ";"
    QByteArray Version; // the source card's VERSION
};

// Reads every contact of a file. Refuses, with the reason, a file above the size limit, one with a
// NUL byte, a line or a count beyond a limit, a BEGIN without END, a nested BEGIN, or no contact.
Result<QVector<TVCard>> ParseVCards(const QByteArray& bytes, const TVCardLimits& limits = {});

// The file with EMAIL lines for `added` inserted behind its last EMAIL line (or before END:VCARD),
// written the way the file's version writes them, each with its source line's kinds (TYPE) but
// never as the preferred address. A REV line, when the card has one, is set to `now` in the
// form it had. Only a file of exactly one contact is written.
Result<QByteArray> AppendEmails(const QByteArray& bytes, const QVector<TNewEmail>& added,
                                const TVCardLimits& limits = {},
                                const QDateTime& now = QDateTime::currentDateTimeUtc());

// A member reference (MEMBER or X-ADDRESSBOOKSERVER-MEMBER) or a UID as compared: without the
// "urn:uuid:" prefix, letter case folded (a UUID's hexadecimal digits may come in either case).
QString MemberKey(const QString& reference);

// A group card's file with its membership of the card `goneUid` handed to `keptUid`: each member
// line naming the gone card names the kept one instead, in the same form (with or without
// "urn:uuid:"), or goes when the group lists the kept card already. A REV line is set to `now`.
// Every other byte stays. Null when the file is no group of one card that lists `goneUid`.
Result<std::optional<QByteArray>> MoveMembership(const QByteArray& bytes, const QString& goneUid,
                                                 const QString& keptUid, const TVCardLimits& limits = {},
                                                 const QDateTime& now = QDateTime::currentDateTimeUtc());

// The text of a vCard date-time (REV): basic or extended ISO 8601, with or without zone.
QDateTime ParseVCardDate(const QString& text);

} // namespace kvn::vcard
