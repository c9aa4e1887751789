/*
 * Reads vCard files into cards and edits them by byte range, so that whatever is not edited keeps
 * its exact bytes. ParseVCards() joins the physical lines into logical ones, decodes each property
 * and records where it begins and ends in the file. AppendEmails() and MoveMembership() parse
 * first, then cut and insert in a copy of the original bytes at those offsets, writing new lines
 * in the card's own version and line ending. As each edit shifts what follows it, both work from
 * the later place to the earlier.
 */
#include "platform/stores/VCard.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <QRegularExpression>
#include <QStringDecoder>

namespace kvn::vcard {

namespace {

Error bad(const QString& why)
{
    return Error{EINVAL, why};
}

// One logical line: the text with folds removed and the byte range of its physical lines.
struct TLogicalLine
{
    // Text has its folds removed while Begin and End count bytes of the file, so positions in Text
    // can't be used as file offsets. End lies after the line break, so cutting the range removes
    // the line completely.
    QByteArray Text;
    qsizetype Begin = 0;
    qsizetype End = 0;
};

// The offset of the first ":" outside double quotes, or -1.
qsizetype valueColon(const QByteArray& line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// Splits at ";" outside double quotes and leaves the quotes in place. An empty piece in the middle
// is kept, one at the end is not: "A;;B;" gives "A", "" and "B".
QList<QByteArray> splitParams(const QByteArray& params)
{
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    for (char c : params) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

// Searches the whole text before the colon, so it finds both the bare word of 2.1 and the
// ENCODING= form.
bool isQuotedPrintable(const QByteArray& nameAndParams)
{
    return nameAndParams.toUpper().contains("QUOTED-PRINTABLE");
}

// Returns -1 for a character that is no hex digit, which the decoder uses to leave a damaged
// sequence alone.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Quoted-printable: "=XY" becomes its byte; a damaged sequence stays as it is.
QByteArray decodeQuotedPrintable(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the text, so a "=" or "=4" at the very end is copied as it
        // is.
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Bytes of another charset through glibc's iconv; a charset it does not know leaves every byte
// beyond ASCII a replacement character.
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray upper = charset.toUpper();
    if (upper.isEmpty() || upper == "UTF-8" || upper == "UTF8")
        return QString::fromUtf8(bytes);
    iconv_t cd = iconv_open("UTF-8", upper.constData());
    if (cd == iconv_t(-1)) {
        // Byte by byte, as nothing is known about how long a character is in an unknown charset.
        QString out;
        for (char c : bytes)
            out += uchar(c) < 0x80 ? QChar(c) : QChar(QChar::ReplacementCharacter);
        return out;
    }
    QByteArray in = bytes;
    // Four output bytes for each input byte, plus some slack.
    QByteArray out(in.size() * 4 + 16, '\0');
    char* src = in.data();
    size_t srcLeft = size_t(in.size());
    char* dst = out.data();
    size_t dstLeft = size_t(out.size());
    // iconv() advances all four variables, so after a bad byte the next call goes on where this
    // one stopped. A return other than -1 means that the input is used up.
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1))
            break;
        // The replacement takes three bytes, so the loop ends before it could write past the
        // buffer; what was converted until then is returned.
        if (errno == E2BIG || dstLeft < 4)
            break;
        // A byte the charset does not have: a replacement character, and on.
        static const char kReplacement[] = "\xEF\xBF\xBD";
        std::memcpy(dst, kReplacement, 3);
        dst += 3;
        dstLeft -= 3;
        ++src;
        --srcLeft;
    }
    iconv_close(cd);
    return QString::fromUtf8(out.constData(), dst - out.data());
}

// The backslash escapes of text values: "\n", "\,", "\;", "\\".
QString unescape(const QString& in)
{
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An unknown escape gives the character after the backslash, and a lone backslash at the
        // end stays.
        if (in[i] == QLatin1Char('\\') && i + 1 < in.size()) {
            const QChar next = in[++i];
            out += next == QLatin1Char('n') || next == QLatin1Char('N') ? QChar(QLatin1Char('\n')) : next;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The components of a compound value (N, ORG), split at unescaped ";".
QStringList components(const QString& value)
{
    QStringList out;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The escape is copied whole and undone only after the split; otherwise an escaped ";"
        // would look like a separator. "Doe\;Roe;Jane" gives "Doe;Roe" and "Jane".
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            current += value[i];
            current += value[++i];
        } else if (value[i] == QLatin1Char(';')) {
            out << unescape(current);
            current.clear();
        } else {
            current += value[i];
        }
    }
    // The last component has no ";" after it. An empty value therefore gives one empty component,
    // not an empty list.
    out << unescape(current);
    return out;
}

// Splits the file into logical lines: folded lines (a leading blank) and quoted-printable soft
// breaks (a trailing "=") join the line before.
Result<QVector<TLogicalLine>> logicalLines(const QByteArray& bytes, const TVCardLimits& limits)
{
    QVector<TLogicalLine> lines;
    qsizetype pos = 0;
    bool softBreak = false;
    while (pos < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', pos);
        const qsizetype next = nl < 0 ? bytes.size() : nl + 1;
        qsizetype end = nl < 0 ? bytes.size() : nl;
        if (end > pos && bytes[end - 1] == '\r')
            --end;
        const QByteArray physical = bytes.mid(pos, end - pos);
        const bool folded =
            !lines.isEmpty() && !physical.isEmpty() && (physical[0] == ' ' || physical[0] == '\t');
        // Comes before the fold case because a blank at the start of a quoted-printable
        // continuation is part of the text, while the blank of a fold is dropped.
        if (softBreak && !lines.isEmpty()) {
            lines.last().Text.chop(1); // the "=" of the soft break
            lines.last().Text += physical;
            lines.last().End = next;
        } else if (folded) {
            lines.last().Text += physical.mid(1);
            lines.last().End = next;
        } else {
            lines.push_back({physical, pos, next});
        }
        // The limit applies to the joined line and is checked after every join, so many short
        // folded lines can't add up past it.
        TLogicalLine& last = lines.last();
        if (last.Text.size() > limits.MaxLineBytes)
            return bad(QStringLiteral("a line of more than %1 bytes").arg(limits.MaxLineBytes));
        const qsizetype colon = valueColon(last.Text);
        // Computed anew on the joined text, so a value may run over any number of soft breaks. The
        // test for the encoding matters: a "=" also ends ordinary values, such as base64 data.
        softBreak = colon > 0 && last.Text.endsWith('=') && isQuotedPrintable(last.Text.left(colon));
        pos = next;
    }
    return lines;
}

// Takes the line apart at `colon`, which the caller has found with valueColon(). The value is
// decoded from its transfer encoding and charset, but backslash escapes stay, since compound
// values must be split before they are undone.
TVCardProperty readProperty(const TLogicalLine& line, qsizetype colon, const QByteArray& version)
{
    TVCardProperty p;
    p.Begin = line.Begin;
    p.End = line.End;
    const QByteArray head = line.Text.left(colon);
    const qsizetype semi = head.indexOf(';');
    QByteArray name = semi < 0 ? head : head.left(semi);
    // "item1.EMAIL" becomes "EMAIL". Without a dot lastIndexOf() gives -1, and mid(0) keeps the
    // whole name.
    name = name.mid(name.lastIndexOf('.') + 1).trimmed().toUpper(); // without its group
    p.Name = name;
    p.Params = semi < 0 ? QByteArray() : head.mid(semi + 1);
    QByteArray raw = line.Text.mid(colon + 1);
    QByteArray charset;
    for (const QByteArray& param : splitParams(p.Params)) {
        const QByteArray upper = param.trimmed().toUpper();
        // Quoted-printable is undone on the bytes here; the charset is only noted and applied
        // after the loop, so the order of the two parameters does not matter.
        if (upper == "QUOTED-PRINTABLE" || upper == "ENCODING=QUOTED-PRINTABLE")
            raw = decodeQuotedPrintable(raw);
        else if (upper.startsWith("CHARSET="))
            charset = upper.mid(8);
    }
    Q_UNUSED(version);
    p.Value = decodeCharset(raw, charset);
    return p;
}

} // namespace

// Falls back from the full name to the name built from N, then to the organization, which may be
// empty too.
QString TVCard::DisplayName() const
{
    if (!FullName.trimmed().isEmpty())
        return FullName;
    if (!FormattedN.isEmpty())
        return FormattedN;
    return Organization;
}

// An invalid QDateTime stands for text of another form or an impossible date or time, such as
// month 13. A date alone means midnight, and without a zone the time is local. Fractions of a
// second are matched but dropped.
QDateTime ParseVCardDate(const QString& text)
{
    // Date, then an optional time with an optional zone; the separators of the extended form optional.
    static const QRegularExpression re(QStringLiteral(R"(^(\d{4})-?(\d{2})-?(\d{2}))"
                                                      R"((?:T(\d{2}):?(\d{2}):?(\d{2})(?:[.,]\d+)?)"
                                                      R"((Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time = m.captured(4).isEmpty()
                           ? QTime(0, 0)
                           : QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    const QString zone = m.captured(7);
    if (zone.isEmpty())
        return QDateTime(date, time);
    if (zone == QLatin1String("Z"))
        return QDateTime(date, time, Qt::UTC);
    // "+05:30" becomes "0530", thus (5 * 60 + 30) * 60 = 19800 seconds. For "+05" the minutes are
    // an empty text, which toInt() reads as 0.
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int offset = (digits.left(2).toInt() * 60 + digits.mid(2).toInt()) * 60;
    return QDateTime(date, time, Qt::OffsetFromUTC, zone[0] == QLatin1Char('-') ? -offset : offset);
}

// One malformed contact fails the whole file, so a caller never gets part of the cards. The size
// and NUL checks come first, before any line is split.
Result<QVector<TVCard>> ParseVCards(const QByteArray& bytes, const TVCardLimits& limits)
{
    if (bytes.size() > limits.MaxFileBytes)
        return bad(QStringLiteral("larger than %1 bytes").arg(limits.MaxFileBytes));
    if (bytes.contains('\0'))
        return bad(QStringLiteral("a NUL byte: not a text file"));
    auto lines = logicalLines(bytes, limits);
    if (!lines)
        return lines.error();
    QVector<TVCard> cards;
    bool inCard = false;
    // One ending serves for the whole file: a single CRLF anywhere makes added lines end in CRLF.
    const QByteArray ending = bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    for (const TLogicalLine& line : *lines) {
        if (line.Text.trimmed().isEmpty())
            continue;
        const qsizetype colon = valueColon(line.Text);
        if (colon <= 0)
            continue; // not a property; it stays in the file untouched
        const QByteArray name = line.Text.left(colon).trimmed().toUpper();
        const QByteArray value = line.Text.mid(colon + 1).trimmed().toUpper();
        if (name == "BEGIN" && value == "VCARD") {
            if (inCard)
                return bad(QStringLiteral("a contact begins inside another"));
            inCard = true;
            cards.push_back({});
            cards.last().LineEnding = ending;
            continue;
        }
        // Other properties outside a contact are skipped, but a stray END shows that the structure
        // is broken.
        if (!inCard) {
            if (name == "END")
                return bad(QStringLiteral("END:VCARD without BEGIN:VCARD"));
            continue;
        }
        TVCard& card = cards.last();
        if (name == "END" && value == "VCARD") {
            // The offset where the END line starts; AppendEmails() inserts there when the card has
            // no EMAIL line.
            card.EndBegin = line.Begin;
            inCard = false;
            continue;
        }
        if (card.Properties.size() >= limits.MaxProperties)
            return bad(QStringLiteral("more than %1 properties in a contact").arg(limits.MaxProperties));
        TVCardProperty p = readProperty(line, colon, card.Version);
        if (p.Name == "VERSION") {
            card.Version = p.Value.trimmed().toLatin1();
        } else if (p.Name == "FN") {
            card.FullName = unescape(p.Value).trimmed();
        } else if (p.Name == "N") {
            const QStringList parts = components(p.Value);
            // The first two components of N are the last and the first name: "Doe;Jane;;;" gives
            // "Doe, Jane". With one of them missing the other stands without a comma.
            const QString last = parts.value(0).trimmed(), first = parts.value(1).trimmed();
            card.FormattedN =
                last.isEmpty() || first.isEmpty() ? last + first : last + QStringLiteral(", ") + first;
        } else if (p.Name == "ORG") {
            card.Organization = components(p.Value).value(0).trimmed();
        } else if (p.Name == "EMAIL") {
            if (card.Emails.size() >= limits.MaxEmails)
                return bad(
                    QStringLiteral("more than %1 e-mail addresses in a contact").arg(limits.MaxEmails));
            // The two lists grow together, so that the same index gives an address and its
            // parameters.
            card.Emails << unescape(p.Value).trimmed();
            card.EmailParams << p.Params;
        } else if (p.Name == "REV") {
            card.Revision = ParseVCardDate(p.Value);
        } else if (p.Name == "UID") {
            card.Uid = unescape(p.Value).trimmed();
        } else if (p.Name == "KIND" || p.Name == "X-ADDRESSBOOKSERVER-KIND") {
            card.IsGroup = p.Value.trimmed().compare(QLatin1String("group"), Qt::CaseInsensitive) == 0;
        }
        // Moved last, as the branches above still read `p`. Properties without a branch are stored
        // too, which keeps their byte ranges at hand.
        card.Properties.push_back(std::move(p));
    }
    if (inCard)
        return bad(QStringLiteral("BEGIN:VCARD without END:VCARD"));
    if (cards.isEmpty())
        return bad(QStringLiteral("no BEGIN:VCARD: not a vCard file"));
    return cards;
}

namespace {

// Line breaks are not escaped here, so the caller has to refuse them, as AppendEmails() does.
QByteArray escaped(const QString& value)
{
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out.toUtf8();
}

// Folds a line at 75 bytes, never inside a UTF-8 sequence.
QByteArray folded(const QByteArray& line, const QByteArray& ending)
{
    QByteArray out;
    qsizetype start = 0;
    qsizetype width = 75;
    while (line.size() - start > width) {
        qsizetype cut = start + width;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the
        // start of that character. The lower bound keeps at least one byte per piece and with it
        // the loop finite.
        while (cut > start + 1 && (uchar(line[cut]) & 0xC0) == 0x80)
            --cut;
        out += line.mid(start, cut - start) + ending + ' ';
        start = cut;
        // A line of 160 ASCII bytes is cut into 75, 74 and 11 bytes; the blank brings the second
        // to 75 as well.
        width = 74; // the blank counts
    }
    return out + line.mid(start) + ending;
}

} // namespace

namespace {

// The kinds (TYPE values) of an EMAIL line, as 2.1 writes them bare or 3.0 and 4.0 after TYPE=,
// without "pref": the kept card's own preferred address stays the preferred one.
QList<QByteArray> emailKinds(const QByteArray& params)
{
    QList<QByteArray> kinds;
    const auto add = [&](QByteArray kind) {
        kind = kind.trimmed();
        if (kind.startsWith('"') && kind.endsWith('"') && kind.size() >= 2)
            kind = kind.mid(1, kind.size() - 2);
        const QByteArray upper = kind.toUpper();
        if (kind.isEmpty() || upper == "PREF")
            return;
        // Kinds are compared without case and the first spelling stays: "TYPE=home,pref;TYPE=HOME"
        // gives only "home".
        for (const QByteArray& known : std::as_const(kinds))
            if (known.toUpper() == upper)
                return;
        kinds << kind;
    };
    for (const QByteArray& param : splitParams(params)) {
        const qsizetype eq = param.indexOf('=');
        if (eq < 0) {
            const QByteArray upper = param.trimmed().toUpper();
            // Bare words of 2.1 are kinds, except those that say how the value is encoded.
            if (upper != "QUOTED-PRINTABLE" && upper != "BASE64" && upper != "8BIT" && upper != "7BIT")
                add(param);
            continue;
        }
        if (param.left(eq).trimmed().toUpper() != "TYPE")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        // A quoted list is unwrapped before the split, so TYPE="home,work" gives two kinds.
        if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
            value = value.mid(1, value.size() - 2);
        for (const QByteArray& kind : value.split(','))
            add(kind);
    }
    return kinds;
}

// The parameter text of an added EMAIL line in the target card's version.
QByteArray emailParams(const TNewEmail& email, const QByteArray& version)
{
    QList<QByteArray> kinds = emailKinds(email.Params);
    const bool v4 = version.startsWith("4.");
    // These two kinds are dropped only when an address comes from an older version; one from
    // another 4.0 card keeps what it says.
    if (v4 && !email.Version.startsWith("4."))
        kinds.removeIf(
            [](const QByteArray& k) { return k.toUpper() == "INTERNET" || k.toUpper() == "X400"; });
    // Version 2.x takes bare words, "HOME;INTERNET", and gets INTERNET when no kind is left. Other
    // versions get "TYPE=home,work", or an empty text that makes the caller write a plain EMAIL.
    if (version.startsWith("2.")) {
        if (kinds.isEmpty())
            kinds << "INTERNET";
        return kinds.join(';');
    }
    return kinds.isEmpty() ? QByteArray() : "TYPE=" + kinds.join(',');
}

// A REV value at `now`, in the form the card's old value had: extended ("2024-01-02T03:04:05Z")
// or basic ("20240102T030405Z"), with or without the time.
QByteArray revisionText(const QString& old, const QDateTime& now)
{
    const QDateTime utc = now.toUTC();
    const QString trimmed = old.trimmed();
    // The fifth character decides: "-" in "2024-01-02", a digit in "20240102". An empty old value
    // counts as basic and without a time.
    const bool extended = trimmed.size() > 4 && trimmed[4] == QLatin1Char('-');
    const bool dateOnly = !trimmed.contains(QLatin1Char('T'));
    QString text = utc.toString(extended ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyyMMdd"));
    if (!dateOnly)
        text += utc.toString(extended ? QStringLiteral("'T'HH:mm:ss'Z'") : QStringLiteral("'T'HHmmss'Z'"));
    return text.toLatin1();
}

} // namespace

namespace {

bool isMemberLine(const TVCardProperty& p)
{
    return p.Name == "MEMBER" || p.Name == "X-ADDRESSBOOKSERVER-MEMBER";
}

const QLatin1String kUrnUuid("urn:uuid:");

} // namespace

// Makes references comparable: "urn:uuid:AB-1" and " ab-1" both give "ab-1". The result is lower
// case, so it serves for comparison and is not what gets written to a file.
QString MemberKey(const QString& reference)
{
    QString key = reference.trimmed();
    if (key.startsWith(kUrnUuid, Qt::CaseInsensitive))
        key = key.mid(kUrnUuid.size());
    return key.toLower();
}

// Makes a group that lists the gone card list the kept one instead. An empty optional means that
// there is nothing to write: the file is not a single group, the group does not list the gone
// card, or both UIDs name the same card. An error means that the file can't be parsed or the kept
// card has no UID to write.
Result<std::optional<QByteArray>> MoveMembership(const QByteArray& bytes, const QString& goneUid,
                                                 const QString& keptUid, const TVCardLimits& limits,
                                                 const QDateTime& now)
{
    auto cards = ParseVCards(bytes, limits);
    if (!cards)
        return cards.error();
    const QString gone = MemberKey(goneUid), kept = MemberKey(keptUid);
    if (cards->size() != 1 || !cards->first().IsGroup || gone.isEmpty() || gone == kept)
        return std::optional<QByteArray>();
    const TVCard& card = cards->first();
    // Both facts are needed before the edit starts, as a member line of the kept card may stand
    // before or after that of the gone one.
    bool listsKept = false, listsGone = false;
    for (const TVCardProperty& p : card.Properties) {
        if (!isMemberLine(p))
            continue;
        listsKept = listsKept || MemberKey(p.Value) == kept;
        listsGone = listsGone || MemberKey(p.Value) == gone;
    }
    if (!listsGone)
        return std::optional<QByteArray>();
    // Checked only now, so a missing UID is no error for a group that isn't concerned.
    if (kept.isEmpty())
        return bad(QStringLiteral("the card that stays has no UID to name it by"));
    // Taken from the UID itself rather than from `kept`, which is in lower case; the prefix is
    // added again below as the replaced line had it.
    const QString bareKept = keptUid.trimmed().startsWith(kUrnUuid, Qt::CaseInsensitive)
                                 ? keptUid.trimmed().mid(kUrnUuid.size())
                                 : keptUid.trimmed();
    // From the last line to the first, so that the offsets of the lines before stay right.
    QByteArray out = bytes;
    for (qsizetype i = card.Properties.size() - 1; i >= 0; --i) {
        const TVCardProperty& p = card.Properties[i];
        const qsizetype length = p.End - p.Begin;
        if (p.Name == "REV") {
            const QByteArray raw = bytes.mid(p.Begin, length);
            const QByteArray line = raw.left(valueColon(raw) + 1) + revisionText(p.Value, now);
            out.replace(p.Begin, length, folded(line, card.LineEnding));
            continue;
        }
        if (!isMemberLine(p) || MemberKey(p.Value) != gone)
            continue;
        // When the kept card is listed already, the line is removed, as rewriting it would name
        // that card twice.
        if (listsKept) {
            out.remove(p.Begin, length);
            continue;
        }
        listsKept = true; // a second line naming the gone card goes
        const QByteArray raw = bytes.mid(p.Begin, length);
        const bool urn = p.Value.trimmed().startsWith(kUrnUuid, Qt::CaseInsensitive);
        const QByteArray value = (urn ? QByteArray("urn:uuid:") : QByteArray()) + bareKept.toUtf8();
        out.replace(p.Begin, length, folded(raw.left(valueColon(raw) + 1) + value, card.LineEnding));
    }
    return std::optional<QByteArray>(out);
}

// Adds a line for each address after the card's last EMAIL line and sets an existing REV to `now`;
// a card without REV gets none. Nothing is compared with the addresses already there. Any refused
// address fails the call, and `bytes` itself is never changed.
Result<QByteArray> AppendEmails(const QByteArray& bytes, const QVector<TNewEmail>& added,
                                const TVCardLimits& limits, const QDateTime& now)
{
    auto cards = ParseVCards(bytes, limits);
    if (!cards)
        return cards.error();
    if (cards->size() != 1)
        return bad(
            QStringLiteral("the file holds %1 contacts; only a file of one is written").arg(cards->size()));
    const TVCard& card = cards->first();
    if (card.Emails.size() + added.size() > limits.MaxEmails)
        return bad(QStringLiteral("more than %1 e-mail addresses in a contact").arg(limits.MaxEmails));
    // Starts at the END line and moves behind each EMAIL line found, so the new lines follow the
    // last one. Likewise the last REV is the one rewritten.
    qsizetype at = card.EndBegin;
    const TVCardProperty* revision = nullptr;
    for (const TVCardProperty& p : card.Properties) {
        if (p.Name == "EMAIL")
            at = p.End;
        else if (p.Name == "REV")
            revision = &p;
    }
    const bool old = card.Version.startsWith("2.");
    QByteArray lines;
    for (const TNewEmail& email : added) {
        const QString value = email.Address.trimmed();
        // A line break inside an address would start a new property in the file.
        if (value.isEmpty() || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
            return bad(QStringLiteral("not an e-mail address: %1").arg(value.left(80)));
        const QByteArray params = emailParams(email, card.Version);
        QByteArray line = params.isEmpty() ? QByteArray("EMAIL") : "EMAIL;" + params;
        if (old) {
            const QByteArray utf8 = value.toUtf8();
            // Beyond ASCII each UTF-16 unit takes more than one byte in UTF-8, so equal sizes mean
            // plain ASCII, and only other text needs the CHARSET parameter.
            line += (utf8.size() == value.size() ? QByteArray(":") : QByteArray(";CHARSET=UTF-8:")) + utf8;
        } else {
            line += ':' + escaped(value);
        }
        lines += folded(line, card.LineEnding);
    }
    QByteArray out = bytes;
    // The later place first, so that the earlier offset stays right.
    const auto insertEmails = [&] { out.insert(at, lines); };
    const auto replaceRevision = [&] {
        if (!revision)
            return;
        // Read from the unedited `bytes`, where the recorded offsets hold. Name and parameters
        // stay as they were, up to the colon.
        const QByteArray raw = bytes.mid(revision->Begin, revision->End - revision->Begin);
        const qsizetype colon = valueColon(raw);
        const QByteArray line = raw.left(colon + 1) + revisionText(revision->Value, now);
        out.replace(revision->Begin, revision->End - revision->Begin, folded(line, card.LineEnding));
    };
    // With REV at 200 and the insertion at 120, inserting first would shift REV; with REV at 50,
    // rewriting it first could change its length and shift the insertion point.
    if (revision && revision->Begin >= at) {
        replaceRevision();
        insertEmails();
    } else {
        insertEmails();
        replaceRevision();
    }
    return out;
}

} // namespace kvn::vcard
