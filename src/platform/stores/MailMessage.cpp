#include "platform/stores/MailMessage.h"
#include "platform/stores/MimeLibrary.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gmime/gmime.h>
#include <memory>
#include <mutex>
#include <QCryptographicHash>
#include <QTimeZone>

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T> struct TGObjectDeleter
{
    void operator()(T* p) const
    {
        MimeObjectUnref(p);
    }
};
template <typename T> using TGRef = std::unique_ptr<T, TGObjectDeleter<T>>;

kvn::Error refused(const QString& why)
{
    return kvn::Error{0, why};
}

bool isFieldNameChar(char c)
{
    return c > 32 && c < 127 && c != ':';
}

// Checks the raw header section before the parser sees it: its size, its line lengths, NUL bytes,
// and that the first line is a header at all. Also counts multipart containers, whose nesting the
// parser follows by recursion.
kvn::Status checkRawMessage(const QByteArray& bytes, const TMailLimits& limits)
{
    if (bytes.size() > limits.MaxMessageBytes)
        return refused(QStringLiteral("the message is larger than %1 bytes").arg(limits.MaxMessageBytes));
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype nameEnd = 0;
    while (nameEnd < size && isFieldNameChar(data[nameEnd]))
        ++nameEnd;
    if (nameEnd == 0 || nameEnd >= size || data[nameEnd] != ':')
        return refused(QStringLiteral("the text does not start with a header line"));
    qsizetype lineStart = 0;
    qsizetype pos = 0;
    bool headerEnded = false;
    for (; pos < size; ++pos) {
        const char c = data[pos];
        if (c == '\0')
            return refused(QStringLiteral("the header section holds a NUL byte"));
        if (pos - lineStart > limits.MaxHeaderLine)
            return refused(
                QStringLiteral("a header line is longer than %1 bytes").arg(limits.MaxHeaderLine));
        if (pos > limits.MaxHeaderBytes)
            return refused(
                QStringLiteral("the header section is larger than %1 bytes").arg(limits.MaxHeaderBytes));
        if (c != '\n')
            continue;
        const qsizetype length = pos - lineStart;
        if (length == 0 || (length == 1 && data[lineStart] == '\r')) {
            headerEnded = true;
            break;
        }
        lineStart = pos + 1;
    }
    Q_UNUSED(headerEnded); // a message may end inside its header section: it simply has no body
    int multiparts = 0;
    // Content-Type lines at the start of a line, folded continuation included, across the message.
    for (qsizetype at = 0; at < size;) {
        const qsizetype nl = bytes.indexOf('\n', at);
        const qsizetype end = nl < 0 ? size : nl;
        if (end - at > 13 && qstrnicmp(data + at, "content-type:", 13) == 0) {
            qsizetype stop = end;
            while (stop + 1 < size && (data[stop + 1] == ' ' || data[stop + 1] == '\t')) {
                const qsizetype next = bytes.indexOf('\n', stop + 1);
                stop = next < 0 ? size : next;
            }
            const QByteArray value = QByteArray::fromRawData(data + at, stop - at).toLower();
            if (value.contains("multipart/") && ++multiparts > limits.MaxMultiparts)
                return refused(QStringLiteral("the message nests more than %1 multipart containers")
                                   .arg(limits.MaxMultiparts));
            at = stop + 1;
            continue;
        }
        at = end + 1;
    }
    return {};
}

QDateTime fromGDateTime(GDateTime* date)
{
    if (!date)
        return {};
    const qint64 seconds = g_date_time_to_unix(date);
    const int offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    g_date_time_unref(date);
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone(offset));
}

QString addressText(InternetAddress* address)
{
    const char* name = internet_address_get_name(address);
    if (name && *name)
        return QString::fromUtf8(name);
    if (MimeObjectIsA(address, internet_address_mailbox_get_type()))
        return QString::fromUtf8(internet_address_mailbox_get_addr(reinterpret_cast<InternetAddressMailbox*>(address)));
    return {};
}

QStringList addressTexts(InternetAddressList* list)
{
    QStringList out;
    if (!list)
        return out;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (MimeObjectIsA(address, internet_address_group_get_type())) {
            out += addressTexts(internet_address_group_get_members(reinterpret_cast<InternetAddressGroup*>(address)));
            continue;
        }
        const QString text = addressText(address);
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

bool isType(GMimeObject* part, const char* type, const char* subtype)
{
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

bool isAttachment(GMimeObject* part)
{
    return MimeObjectIsA(part, g_mime_part_get_type()) &&
           g_mime_part_is_attachment(reinterpret_cast<GMimePart*>(part));
}

struct TBodySearch
{
    GMimeTextPart* plain = nullptr;
    GMimeTextPart* html = nullptr;
    bool invitation = false;
};

// Forwarded messages inside are attachments: their bodies are not this mail's body.
void findBodies(GMimeObject* part, TBodySearch& found)
{
    if (MimeObjectIsA(part, g_mime_multipart_get_type())) {
        auto* multipart = reinterpret_cast<GMimeMultipart*>(part);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            findBodies(g_mime_multipart_get_part(multipart, i), found);
        return;
    }
    if (!MimeObjectIsA(part, g_mime_text_part_get_type()) || isAttachment(part))
        return;
    if (isType(part, "text", "calendar"))
        found.invitation = true;
    else if (!found.plain && isType(part, "text", "plain"))
        found.plain = reinterpret_cast<GMimeTextPart*>(part);
    else if (!found.html && isType(part, "text", "html"))
        found.html = reinterpret_cast<GMimeTextPart*>(part);
}

void digestBody(GMimeTextPart* part, TMailFields& fields)
{
    if (!part)
        return;
    char* text = g_mime_text_part_get_text(part);
    if (!text)
        return;
    // Stores differ in line ends (a Maildir file has LF, a message off the wire CRLF): the same
    // text gives the same digest either way.
    QString body = QString::fromUtf8(text);
    g_free(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    fields.BodyLength = body.size();
    fields.BodyDigest = QCryptographicHash::hash(body.toUtf8(), QCryptographicHash::Sha256);
}

// Headers a store or a mail program writes into its own copy of a message: the desktop mail
// program's status, flags and keywords; the mbox status lines of mail readers and IMAP servers
// (Status, X-Status, X-Keywords, X-UID, X-IMAP, X-IMAPbase); and the body measures that mbox
// writers add (Content-Length, Lines). None of them travels with the mail.
bool isStoreHeader(const char* name, qsizetype length)
{
    static constexpr const char* kStoreHeaders[] = {
        "x-mozilla-status", "x-mozilla-status2", "x-mozilla-keys", "status", "x-status",
        "x-keywords",       "x-uid",             "x-imap",         "x-imapbase", "content-length",
        "lines"};
    for (const char* h : kStoreHeaders)
        if (qstrlen(h) == size_t(length) && qstrnicmp(name, h, length) == 0)
            return true;
    return false;
}

// The length of a header line's field name, or -1 when the line starts no field.
qsizetype fieldNameLength(const char* line, qsizetype length)
{
    qsizetype n = 0;
    while (n < length && isFieldNameChar(line[n]))
        ++n;
    return n > 0 && n < length && line[n] == ':' ? n : -1;
}

} // namespace

QByteArray MailAsSent(const QByteArray& stored)
{
    QByteArray out;
    out.reserve(stored.size());
    const char* data = stored.constData();
    const qsizetype size = stored.size();
    bool inHeader = true;
    bool skippingField = false;
    for (qsizetype at = 0; at < size;) {
        const qsizetype nl = stored.indexOf('\n', at);
        const qsizetype next = nl < 0 ? size : nl + 1;
        qsizetype end = nl < 0 ? size : nl;
        while (end > at && data[end - 1] == '\r')
            --end; // CR LF, and the stray CR that some copies leave before it
        const char* line = data + at;
        qsizetype length = end - at;
        at = next;
        if (inHeader) {
            if (length == 0) {
                inHeader = false;
                out += '\n';
                continue;
            }
            if (line[0] == ' ' || line[0] == '\t') {
                if (!skippingField)
                    out.append(line, length).append('\n');
                continue;
            }
            const qsizetype name = fieldNameLength(line, length);
            skippingField = name > 0 && isStoreHeader(line, name);
            if (!skippingField)
                out.append(line, length).append('\n');
            continue;
        }
        // mbox quoting: "From " became ">From " (and ">From " became ">>From " in some folders).
        qsizetype quotes = 0;
        while (quotes < length && line[quotes] == '>')
            ++quotes;
        if (quotes > 0 && length - quotes >= 5 && qstrncmp(line + quotes, "From ", 5) == 0) {
            line += quotes;
            length -= quotes;
        }
        out.append(line, length).append('\n');
    }
    // However many empty lines a store leaves after a message, the mail ends with its last line
    // and that line's end; a message whose last line has no end keeps it so.
    qsizetype keep = out.size();
    while (keep > 0 && out[keep - 1] == '\n')
        --keep;
    qsizetype last = stored.size() - 1;
    while (last >= 0 && data[last] == '\r')
        --last;
    const bool lineEnded = last >= 0 && data[last] == '\n';
    out.truncate(keep);
    if (lineEnded && !out.isEmpty())
        out += '\n';
    return out;
}

QDateTime ParseMailDate(const QByteArray& text)
{
    initGMime();
    const qsizetype semicolon = text.lastIndexOf(';');
    const QByteArray value = (semicolon < 0 ? text : text.mid(semicolon + 1)).trimmed();
    if (value.isEmpty() || value.size() > 200)
        return {};
    return fromGDateTime(g_mime_utils_header_decode_date(value.constData()));
}

kvn::Result<TMailFields> ParseMailMessage(const QByteArray& bytes, const TMailLimits& limits)
{
    if (kvn::Status raw = checkRawMessage(bytes, limits); !raw)
        return raw.error();
    const QByteArray sent = MailAsSent(bytes);
    initGMime();
    if (!MimeLibraryLoaded())
        return refused(QStringLiteral("the MIME library could not be opened: %1").arg(MimeLibraryError()));
    TGRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(sent.constData(), size_t(sent.size())));
    TGRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    TGRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message)
        return refused(QStringLiteral("the text is not a mail message"));
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (top && isType(top, "multipart", "report"))
        return refused(QStringLiteral("the message is a delivery report"));
    TBodySearch bodies;
    if (top)
        findBodies(top, bodies);
    if (bodies.invitation)
        return refused(QStringLiteral("the message is a calendar invitation"));

    TMailFields fields;
    fields.SentSize = sent.size();
    const QStringList from = addressTexts(g_mime_message_get_from(message.get()));
    fields.SenderName = from.value(0);
    fields.To_ = addressTexts(g_mime_message_get_to(message.get())).join(QStringLiteral("; "));
    if (const char* subject = g_mime_message_get_subject(message.get()))
        fields.Subject = QString::fromUtf8(subject);
    fields.SentTime = fromGDateTime(g_mime_message_get_date(message.get())
                                        ? g_date_time_ref(g_mime_message_get_date(message.get()))
                                        : nullptr);
    if (const char* received = g_mime_object_get_header(reinterpret_cast<GMimeObject*>(message.get()), "Received"))
        fields.ReceivedTime = ParseMailDate(QByteArray(received));
    if (const char* id = g_mime_message_get_message_id(message.get()))
        fields.MessageId = QByteArray(id);
    digestBody(bodies.plain ? bodies.plain : bodies.html, fields);
    return fields;
}
