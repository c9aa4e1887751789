#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What the mail scanners keep of one message: the fields they compare and show. The body itself is
// not kept: its SHA-256 and its length in characters stand for it.
struct TMailFields
{
    QString SenderName; // the From display name, else its address
    QString To_;        // the To display names (else addresses) joined by "; "
    QString Subject;
    QDateTime SentTime;     // the Date header; invalid when missing or unparsable
    QDateTime ReceivedTime; // the date of the top Received header; invalid when there is none
    QByteArray BodyDigest;  // SHA-256 of the first text/plain part (else the first text/html part)
    qint64 BodyLength = 0;  // in UTF-16 units of the decoded body
    QByteArray MessageId;
    qint64 SentSize = 0; // bytes of the message as sent (MailAsSent), LF line ends
};

// Limits on every message read from a store. A message beyond one is refused as a whole.
struct TMailLimits
{
    // A mail bigger than this is an archive or a disc image that someone mailed; 256 MiB keeps a
    // scan's memory bounded while every ordinary attachment fits.
    qint64 MaxMessageBytes = 256LL * 1024 * 1024;
    // RFC 5322 sets no limit; no real header section comes near 1 MiB, nor a folded line 64 KiB.
    qint64 MaxHeaderBytes = 1024 * 1024;
    qint64 MaxHeaderLine = 64 * 1024;
    // Real mails nest a handful of multiparts; each level costs the parser stack.
    int MaxMultiparts = 32;
};

// The message as its sender wrote it, without what the store that keeps it added: every line end
// made LF, the headers that mail stores and mail programs write for themselves left out (status
// flags, keywords, IMAP identifiers, Content-Length and Lines), the ">" that mbox folders put
// before a body line starting "From " taken away however often it was doubled, and the empty lines
// at the end reduced to one line end. Two copies of one mail kept by different programs give the
// same bytes. The header section ends at the first empty line; a message without one is all
// header.
QByteArray MailAsSent(const QByteArray& stored);

// Parses one whole message (RFC 5322 + MIME) in the form MailAsSent gives it, so that neither the
// compared fields nor the body digest nor SentSize depend on the store. Fails, with the reason,
// for a message that breaks a limit, that holds a NUL byte in its header section, that is not a
// message at all, or that is a delivery report or calendar invitation rather than a mail. Damaged
// encodings inside a readable message only leave the affected text imperfect.
kvn::Result<TMailFields> ParseMailMessage(const QByteArray& bytes, const TMailLimits& limits = {});

// The date of the text after a header's last ";" (a Received header), or of a whole Date value.
QDateTime ParseMailDate(const QByteArray& text);
