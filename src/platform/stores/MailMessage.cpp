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

} // namespace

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
    initGMime();
    if (!MimeLibraryLoaded())
        return refused(QStringLiteral("the MIME library could not be opened: %1").arg(MimeLibraryError()));
    TGRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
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
