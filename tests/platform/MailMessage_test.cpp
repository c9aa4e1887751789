// The MIME reader on ordinary and hostile messages: every field as a mail program shows it, and
// every hostile input refused or read without harm.
#include "platform/stores/MailMessage.h"

#include <gtest/gtest.h>

namespace {

QByteArray plainMail(const QByteArray& headers, const QByteArray& body)
{
    return "From: \"Ann Smith\" <ann@example.org>\nTo: Bob <bob@example.org>, carol@example.org\n" +
           headers + "\n" + body;
}

TEST(MailMessage, readsTheFieldsAMailProgramShows)
{
    const QByteArray mail =
        "Received: from a by b; Tue, 02 Jan 2024 08:30:00 +0100\n"
        "From: =?ISO-8859-1?Q?J=FCrgen?= <j@example.org>\n"
        "To: Bob <bob@example.org>, carol@example.org\n"
        "Subject: =?UTF-8?B?w5xiZXI=?= uns\n"
        "Date: Mon, 01 Jan 2024 10:00:00 +0000\n"
        "Message-ID: <id-1@example.org>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"XX\"\n\n"
        "--XX\nContent-Type: text/html\n\n<p>html</p>\n"
        "--XX\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
        "Gr=FC=DFe\n--XX--\n";
    auto fields = ParseMailMessage(mail);
    ASSERT_TRUE(fields.ok()) << fields.error().message.toStdString();
    EXPECT_EQ(fields->SenderName, QString::fromUtf8("J\xc3\xbcrgen"));
    EXPECT_EQ(fields->To_, QStringLiteral("Bob; carol@example.org"));
    EXPECT_EQ(fields->Subject, QString::fromUtf8("\xc3\x9c"
                                                 "ber uns"));
    EXPECT_EQ(fields->SentTime.toUTC(), QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(fields->ReceivedTime.toUTC(), QDateTime(QDate(2024, 1, 2), QTime(7, 30), Qt::UTC));
    EXPECT_EQ(fields->MessageId, QByteArray("id-1@example.org"));
    // The plain part wins over the HTML one that comes first; the line end before a boundary
    // belongs to the boundary.
    const QString body = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                           "e");
    EXPECT_EQ(fields->BodyLength, body.size());
    auto same = ParseMailMessage(plainMail("Content-Type: text/plain; charset=utf-8\n", body.toUtf8()));
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(fields->BodyDigest, same->BodyDigest) << "the same text in another charset and encoding";
}

TEST(MailMessage, htmlOnlyMailKeepsItsHtmlAsBody)
{
    auto a = ParseMailMessage(plainMail("Content-Type: text/html\n", "<p>one</p>\n"));
    auto b = ParseMailMessage(plainMail("Content-Type: text/html\n", "<p>two</p>\n"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_FALSE(a->BodyDigest.isEmpty());
    EXPECT_NE(a->BodyDigest, b->BodyDigest);
}

enum class Outcome
{
    Refused,
    Read
};

struct HostileCase
{
    const char* name;
    QByteArray bytes;
    Outcome outcome;
    // For a message that is read: what must hold of it.
    std::function<void(const TMailFields&)> check;
};

QByteArray nested(int depth)
{
    QByteArray head = "From: a@b\nMIME-Version: 1.0\n";
    QByteArray body;
    for (int i = 0; i < depth; ++i)
        body += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\n\n--b" +
                QByteArray::number(i) + "\n";
    return head + body + "Content-Type: text/plain\n\ndeep\n";
}

std::vector<HostileCase> hostileCases()
{
    TMailLimits limits;
    std::vector<HostileCase> cases;
    cases.push_back({"empty", QByteArray(), Outcome::Refused, {}});
    cases.push_back({"noHeaderLine", "just some text\nand more\n", Outcome::Refused, {}});
    cases.push_back({"nulInHeaders",
                     QByteArray("From: a@b\nSubject: x") + QByteArray(1, '\0') + "y\n\nb\n",
                     Outcome::Refused,
                     {}});
    cases.push_back({"endlessHeaderSection",
                     "From: a@b\n" + QByteArray("X-Filler: ") + QByteArray(1000, 'x') + "\n" +
                         QByteArray("X-More: y\n").repeated(int(limits.MaxHeaderBytes / 10) + 10),
                     Outcome::Refused,
                     {}});
    cases.push_back({"endlessHeaderLine",
                     "From: a@b\nSubject: " + QByteArray(int(limits.MaxHeaderLine) + 10, 'x') + "\n\nbody\n",
                     Outcome::Refused,
                     {}});
    cases.push_back({"multipartsNestedTooDeep", nested(limits.MaxMultiparts + 5), Outcome::Refused, {}});
    cases.push_back({"deliveryReport",
                     "From: MAILER-DAEMON\nContent-Type: multipart/report; report-type=delivery-status; "
                     "boundary=\"r\"\n\n--r\nContent-Type: text/plain\n\nfailed\n--r--\n",
                     Outcome::Refused,
                     {}});
    cases.push_back({"calendarInvitation",
                     "From: a@b\nContent-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\n",
                     Outcome::Refused,
                     {}});
    cases.push_back({"nestingWithinTheLimit", nested(3), Outcome::Read,
                     [](const TMailFields& f) { EXPECT_EQ(f.BodyLength, 5); }});
    cases.push_back(
        {"boundaryNeverClosed",
         "From: a@b\nContent-Type: multipart/mixed; boundary=\"z\"\n\n--z\nContent-Type: text/plain\n\n"
         "open ended\n",
         Outcome::Read, [](const TMailFields& f) { EXPECT_EQ(f.BodyLength, 11); }});
    cases.push_back({"badBase64",
                     "From: a@b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
                     "aGVsbG8=!!!@@@\n",
                     Outcome::Read, [](const TMailFields& f) { EXPECT_GE(f.BodyLength, 5); }});
    cases.push_back(
        {"badQuotedPrintable",
         "From: a@b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n=ZZ=4\n",
         Outcome::Read, [](const TMailFields&) {}});
    cases.push_back({"unknownCharset",
                     "From: a@b\nContent-Type: text/plain; charset=x-no-such-charset\n\nabc\n",
                     Outcome::Read, [](const TMailFields& f) { EXPECT_EQ(f.BodyLength, 4); }});
    cases.push_back(
        {"brokenEncodedWord", "From: a@b\nSubject: =?UTF-8?Q?broken\n\nb\n", Outcome::Read,
         [](const TMailFields& f) { EXPECT_TRUE(f.Subject.contains(QStringLiteral("broken"))); }});
    cases.push_back({"unparsableDate", "From: a@b\nDate: the day after tomorrow\n\nb\n", Outcome::Read,
                     [](const TMailFields& f) { EXPECT_FALSE(f.SentTime.isValid()); }});
    cases.push_back({"hugeDeclaredLength",
                     "From: a@b\nContent-Length: 99999999999999999999\nContent-Type: text/plain\n\nshort\n",
                     Outcome::Read, [](const TMailFields& f) { EXPECT_EQ(f.BodyLength, 6); }});
    cases.push_back({"headersOnly", "From: a@b\nSubject: s", Outcome::Read,
                     [](const TMailFields& f) { EXPECT_EQ(f.Subject, QStringLiteral("s")); }});
    return cases;
}

TEST(MailMessage, hostileInputIsRefusedOrReadWithoutHarm)
{
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        auto fields = ParseMailMessage(c.bytes);
        if (c.outcome == Outcome::Refused) {
            EXPECT_FALSE(fields.ok());
            if (!fields.ok()) {
                EXPECT_FALSE(fields.error().message.isEmpty());
            }
        } else {
            ASSERT_TRUE(fields.ok()) << fields.error().message.toStdString();
            c.check(*fields);
        }
    }
}

TEST(MailMessage, aMessageAboveTheSizeLimitIsRefusedUnread)
{
    TMailLimits limits;
    limits.MaxMessageBytes = 100;
    EXPECT_FALSE(ParseMailMessage(plainMail({}, QByteArray(200, 'x')), limits).ok());
    EXPECT_TRUE(ParseMailMessage(plainMail({}, QByteArray(10, 'x')), limits).ok());
}

// One mail as its sender wrote it, and how the stores that keep a copy of it change that copy.
const QByteArray kSentHeaders = "From: Ann Lee <ann@example.org>\nTo: Bob <bob@example.org>\n"
                                "Subject: Figures\nDate: Tue, 01 Dec 2026 10:00:00 +0000\n"
                                "Message-ID: <q1@example.org>\nContent-Type: text/plain; charset=utf-8\n";
const QByteArray kSentBody = "Hello Bob,\n\nFrom the figures you will see it.\n>From the old report.\n\nAnn\n";

QByteArray crlf(const QByteArray& text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

struct StoredCopyCase
{
    const char* name;
    QByteArray stored;
    bool sameMail; // whether it must compare as the sent mail does
};

std::vector<StoredCopyCase> storedCopyCases()
{
    const QByteArray sent = kSentHeaders + "\n" + kSentBody;
    const QByteArray quotedOnce = "Hello Bob,\n\n>From the figures you will see it.\n>From the old report.\n\nAnn\n";
    const QByteArray quotedRd = "Hello Bob,\n\n>From the figures you will see it.\n>>From the old report.\n\nAnn\n";
    return {
        {"crLfLineEnds", crlf(sent), true},
        {"desktopProgramStatusHeaders",
         crlf("X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\nX-Mozilla-Keys: " + QByteArray(80, ' ') +
              "\n" + sent),
         true},
        {"mailReaderStatus", kSentHeaders + "Status: RO\nX-Status: A\n\n" + kSentBody, true},
        {"bodyMeasures", kSentHeaders + "Content-Length: 66\nLines: 6\n\n" + kSentBody, true},
        {"imapServerMboxHeaders",
         kSentHeaders + "X-IMAPbase: 1797223387 0000000001\nX-UID: 1\nStatus: \nX-Keywords: $Work\n"
                        "   $Later\nContent-Length: 66\n\n" + kSentBody,
         true},
        // A reader copying out of a compacted folder: its own headers in LF, the rest in CR LF.
        {"mixedLineEnds", crlf(kSentHeaders) + "Content-Length: 70\nLines: 6\n\r\n" + crlf(kSentBody), true},
        {"mboxQuotedOnce", kSentHeaders + "\n" + quotedOnce, true},
        {"mboxQuotedOnceMore", kSentHeaders + "\n" + quotedRd, true},
        {"emptyLinesAfterTheMail", sent + "\n\n", true},
        {"strayCarriageReturnAtTheEnd", crlf(sent) + "\r", true},
        {"headerAMailerWrote", kSentHeaders + "X-Mailer: NeoMutt\n\n" + kSentBody, false},
        {"storeHeaderNameInTheBody", kSentHeaders + "\nStatus: RO\n" + kSentBody, false},
        {"quotedLineThatIsNoFromLine", kSentHeaders + "\n" + QByteArray(kSentBody).replace("Ann\n", ">Ann\n"), false},
        {"otherWordInTheBody", kSentHeaders + "\n" + QByteArray(kSentBody).replace("old", "new"), false},
    };
}

TEST(MailMessage, aStoredCopyComparesAsTheMailItsSenderWrote)
{
    auto sent = ParseMailMessage(kSentHeaders + "\n" + kSentBody);
    ASSERT_TRUE(sent.ok());
    // Its own ">From " line counts as "From ": no store can tell the two apart.
    EXPECT_EQ(sent->SentSize, QByteArray(kSentHeaders + "\n" + kSentBody).replace(">From", "From").size());
    for (const StoredCopyCase& c : storedCopyCases()) {
        SCOPED_TRACE(c.name);
        auto copy = ParseMailMessage(c.stored);
        ASSERT_TRUE(copy.ok()) << copy.error().message.toStdString();
        EXPECT_EQ(copy->Subject, sent->Subject);
        if (c.sameMail) {
            EXPECT_EQ(copy->SentSize, sent->SentSize);
            EXPECT_EQ(copy->BodyDigest, sent->BodyDigest);
            EXPECT_EQ(copy->BodyLength, sent->BodyLength);
        } else {
            EXPECT_TRUE(copy->SentSize != sent->SentSize || copy->BodyDigest != sent->BodyDigest);
        }
    }
}

TEST(MailMessage, aStoreHeaderIsLeftOutOnlyAsAWholeField)
{
    // Names that begin like a store's header are the sender's; a folded store header goes whole.
    EXPECT_EQ(MailAsSent("From: a\nStatus-Report: x\nLinesOfCode: 3\nX-Status: A\n  B\nTo: b\n\nbody\n"),
              QByteArray("From: a\nStatus-Report: x\nLinesOfCode: 3\nTo: b\n\nbody\n"));
    EXPECT_EQ(MailAsSent("From: a\r\n\r\n\r\n"), QByteArray("From: a\n"));
    EXPECT_EQ(MailAsSent("From: a\n\nlast line without its end"), QByteArray("From: a\n\nlast line without its end"));
    EXPECT_EQ(MailAsSent(QByteArray()), QByteArray());
}

} // namespace
