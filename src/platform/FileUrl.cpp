#include "platform/FileUrl.h"

#include "platform/FileName.h"

namespace kvn::platform {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

} // namespace

QString localPathFromFileUrl(const QString& url)
{
    static const QString scheme = QStringLiteral("file://");
    if (!url.startsWith(scheme, Qt::CaseInsensitive))
        return {};
    const QStringView rest = QStringView(url).mid(scheme.size());
    // The authority is empty or names this machine; any other host is not a local file.
    const auto slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    const QStringView host = rest.left(slash);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    // The URL text itself is UTF-8 (or plain ASCII with escapes); escaped bytes are whatever the
    // file system holds.
    const QByteArray text = rest.mid(slash).toUtf8();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A literal NUL would cut the path short in every system call, as an escaped one would.
        if (c == '?' || c == '#' || c == '\0')
            return {};
        if (c != '%') {
            *out++ = c;
            continue;
        }
        if (i + 2 >= text.size())
            return {};
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return {};
        const char decoded = char(high * 16 + low);
        if (decoded == '\0')
            return {};
        *out++ = decoded;
        i += 2;
    }
    return decodeFileName(bytes.constData(), out - bytes.constData());
}

FileUrlStyle FileUrlStyle::of(const QStringList& locations)
{
    FileUrlStyle style;
    static const QString localhost = QStringLiteral("file://localhost/");
    static const QString plain = QStringLiteral("file:///");
    qsizetype withHost = 0;
    qsizetype without = 0;
    for (const QString& location : locations) {
        if (location.startsWith(localhost, Qt::CaseInsensitive))
            ++withHost;
        else if (location.startsWith(plain, Qt::CaseInsensitive))
            ++without;
        else
            continue;
        for (qsizetype i = 0; i + 2 < location.size(); ++i) {
            if (location[i] != QLatin1Char('%'))
                continue;
            const auto digit = [&](qsizetype at) {
                const char16_t c = location[at].unicode();
                return c < 0x80 ? hexValue(char(c)) : -1;
            };
            const int high = digit(i + 1);
            const int low = digit(i + 2);
            if (high >= 0 && low >= 0)
                style.kept.remove(QChar(high * 16 + low));
        }
    }
    style.localhost = withHost > without;
    return style;
}

QString fileUrlFromLocalPath(const QString& path, const FileUrlStyle& style)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = encodeFileName(path);
    QString url = style.localhost ? QStringLiteral("file://localhost") : QStringLiteral("file://");
    url.reserve(url.size() + bytes.size() * 3);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (isUnreserved(u) || (u < 0x80 && style.kept.contains(QLatin1Char(c)))) {
            url.append(QLatin1Char(c));
        } else {
            url.append(QLatin1Char('%'));
            url.append(QLatin1Char(hex[u >> 4]));
            url.append(QLatin1Char(hex[u & 15]));
        }
    }
    return url;
}

} // namespace kvn::platform
