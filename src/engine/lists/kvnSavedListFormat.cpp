// The text, date and compression forms of the ".dup" result list.
#include "core/kvnLanguages.h"
#include "engine/lists/kvnSavedList.h"
#include "engine/lists/kvnSavedListZ.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <QBuffer>
#include <QLocale>
#include <QtEndian>
#include <zlib.h>

namespace {

constexpr QChar kEscapeMark(0x0001);

bool needsEscape(const QString& text)
{
    return text.contains(QLatin1String(KvnSavedList::kSeparator)) || text.contains(QLatin1Char('\r')) ||
           text.contains(QLatin1Char('\n')) || text.startsWith(kEscapeMark);
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

kvn::Error zlibError(int rc, const char* what)
{
    return kvn::Error{EIO, QStringLiteral("%1: %2 (zlib %3)")
                               .arg(QLatin1String(what))
                               .arg(rc == Z_DATA_ERROR ? Translate(QStringLiteral("the data is corrupt"))
                                                       : Translate(QStringLiteral("failure")))
                               .arg(rc)};
}

} // namespace

TDeflateWriter::TDeflateWriter(QIODevice& out) : fOut(out), fStream(std::make_unique<z_stream>())
{
    *fStream = z_stream{};
    // The format's parameters: level 9, a 32 KiB window (15 bits), memory level 8.
    fReady = deflateInit2(fStream.get(), 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

TDeflateWriter::~TDeflateWriter()
{
    if (fReady)
        deflateEnd(fStream.get());
}

kvn::Status TDeflateWriter::Pump(const QByteArray& data, int flush)
{
    if (!fReady)
        return kvn::Error{ENOMEM, QStringLiteral("the compressor could not be started")};
    // 64 KiB of output per round: large enough to keep the writes few.
    char buffer[1 << 16];
    fStream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    fStream->avail_in = uInt(data.size());
    int rc = Z_OK;
    do {
        fStream->next_out = reinterpret_cast<Bytef*>(buffer);
        fStream->avail_out = sizeof(buffer);
        rc = deflate(fStream.get(), flush);
        if (rc == Z_STREAM_ERROR)
            return zlibError(rc, "compressing");
        const qint64 produced = qint64(sizeof(buffer)) - fStream->avail_out;
        if (produced > 0 && fOut.write(buffer, produced) != produced)
            return kvn::Error{EIO, fOut.errorString()};
    } while (fStream->avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
}

kvn::Status TDeflateWriter::Write(const QByteArray& data)
{
    return Pump(data, Z_NO_FLUSH);
}

kvn::Status TDeflateWriter::Finish()
{
    return Pump(QByteArray(), Z_FINISH);
}

// Compressed bytes are read 64 KiB at a time and inflated 256 KiB at a time: a few rounds per
// megabyte, and a bomb is caught after at most one such round beyond the cap.
constexpr qint64 kInputStep = qint64(1) << 16;
constexpr qint64 kOutputStep = qint64(1) << 18;

TInflateReader::TInflateReader(TSource source, qint64 maxBytes)
    : fSource(std::move(source)), fMaxBytes(maxBytes), fStream(std::make_unique<z_stream>())
{
    *fStream = z_stream{};
    fReady = inflateInit2(fStream.get(), 15) == Z_OK;
}

TInflateReader::TInflateReader(TSource source, qint64 maxBytes, const TInflatePoint& from)
    : fSource(std::move(source)), fMaxBytes(maxBytes), fStream(std::make_unique<z_stream>()),
      fTotal(from.inflated)
{
    *fStream = z_stream{};
    fReady = from.state && inflateCopy(fStream.get(), const_cast<z_stream*>(from.state.get())) == Z_OK;
    // The copy still points at the input buffer of the reader it was taken from.
    fStream->next_in = nullptr;
    fStream->avail_in = 0;
}

TInflatePoint TInflateReader::Point() const
{
    TInflatePoint point{nullptr, qint64(fStream->total_in), fTotal};
    if (!fReady || fEnded || fFailed)
        return point;
    auto copy = std::make_unique<z_stream>();
    *copy = z_stream{};
    if (inflateCopy(copy.get(), fStream.get()) != Z_OK)
        return point;
    point.state = std::shared_ptr<const z_stream>(copy.release(), [](const z_stream* state) {
        inflateEnd(const_cast<z_stream*>(state));
        delete state;
    });
    return point;
}

TInflateReader::~TInflateReader()
{
    if (fReady)
        inflateEnd(fStream.get());
}

kvn::Result<QByteArray> TInflateReader::fail(kvn::Error error)
{
    fFailed = error;
    return error;
}

kvn::Result<QByteArray> TInflateReader::Next()
{
    if (fFailed)
        return *fFailed;
    if (!fReady)
        return fail(kvn::Error{ENOMEM, Translate(QStringLiteral("the decompressor could not be started"))});
    if (fEnded)
        return QByteArray();
    // The same buffer each time once the caller has let go of the last piece: a fresh one per
    // call costs the system a new mapping of a quarter megabyte, pages cleared, every time.
    QByteArray& out = fOutput;
    out.resize(kOutputStep);
    fStream->next_out = reinterpret_cast<Bytef*>(out.data());
    fStream->avail_out = uInt(out.size());
    // Rounds until the buffer is full, or the stream ends: every piece but the last has the same
    // even size, so that a text of two-byte characters is never split within one.
    while (fStream->avail_out > 0) {
        if (fStream->avail_in == 0 && !fInputEnded) {
            fInput.resize(kInputStep);
            auto n = fSource(fInput.data(), fInput.size());
            if (!n)
                return fail(n.error());
            fInput.truncate(*n);
            fInputEnded = *n == 0;
            fStream->next_in = reinterpret_cast<Bytef*>(fInput.data());
            fStream->avail_in = uInt(fInput.size());
        }
        const int rc = inflate(fStream.get(), Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            fEnded = true;
            break;
        }
        if (rc == Z_BUF_ERROR && fStream->avail_in == 0 && fInputEnded)
            return fail(
                kvn::Error{ENODATA, Translate(QStringLiteral("the list ends before its compressed data does"))});
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(kvn::Error{EILSEQ, zlibError(rc, "not a compressed result list").message});
    }
    out.truncate(out.size() - qsizetype(fStream->avail_out));
    fTotal += out.size();
    if (fTotal > fMaxBytes)
        return fail(kvn::Error{
            EFBIG, Translate(QStringLiteral("the list inflates beyond %1 bytes")).arg(fMaxBytes)});
    return out;
}

namespace KvnSavedList {

QString EscapeField(const QString& text)
{
    if (!needsEscape(text))
        return text;
    QString out(kEscapeMark);
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '%':
            out += QLatin1String("%25");
            break;
        case '[':
            out += QLatin1String("%5B");
            break;
        case '\r':
            out += QLatin1String("%0D");
            break;
        case '\n':
            out += QLatin1String("%0A");
            break;
        case 0x0001:
            out += QLatin1String("%01");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString UnescapeField(const QString& text)
{
    if (!text.startsWith(kEscapeMark))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += QChar(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString FormatDate(const QDateTime& value)
{
    const QDateTime local = value.toLocalTime();
    if (local.time() == QTime(0, 0))
        return local.toString(QStringLiteral("yyyy-MM-dd"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// Digits of a fixed-width number at `at`; -1 when any is not a digit.
int fixedNumber(QStringView text, qsizetype at, qsizetype width)
{
    int value = 0;
    for (qsizetype i = at; i < at + width; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form FormatDate writes, "yyyy-MM-dd" or "yyyy-MM-dd HH:mm:ss", read by hand: the general
// format parser below costs tens of microseconds a call, which a list of millions of items feels.
// Nullopt for any other text, which then goes the general way.
struct TWrittenForm
{
    QDate date;
    QTime time;
};

std::optional<TWrittenForm> parseWrittenForm(QStringView text)
{
    if (text.size() != 10 && text.size() != 19)
        return std::nullopt;
    if (text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return std::nullopt;
    const QDate date(fixedNumber(text, 0, 4), fixedNumber(text, 5, 2), fixedNumber(text, 8, 2));
    if (!date.isValid())
        return std::nullopt;
    if (text.size() == 10)
        return TWrittenForm{date, QTime(0, 0)};
    if (text[10] != QLatin1Char(' ') || text[13] != QLatin1Char(':') || text[16] != QLatin1Char(':'))
        return std::nullopt;
    const QTime time(fixedNumber(text, 11, 2), fixedNumber(text, 14, 2), fixedNumber(text, 17, 2));
    if (!time.isValid())
        return std::nullopt;
    return TWrittenForm{date, time};
}

// A local date and time that the clock shows exactly once: not in a summer-time gap.
std::optional<QDateTime> existingLocal(const TWrittenForm& form)
{
    const QDateTime value(form.date, form.time);
    if (!value.isValid() || value.time() != form.time)
        return std::nullopt; // a gap goes the general way, as it always did
    return value;
}

constexpr qint64 kUnixEpochJulianDay = 2440588;
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerHour = 3600;

// Seconds since 1970 of a local date and time read as if it were UTC.
qint64 naiveSeconds(const TWrittenForm& form)
{
    return (form.date.toJulianDay() - kUnixEpochJulianDay) * kSecondsPerDay +
           form.time.msecsSinceStartOfDay() / 1000;
}

} // namespace

std::optional<QDateTime> ParseDate(const QString& text)
{
    if (auto written = parseWrittenForm(QStringView(text).trimmed()))
        if (auto value = existingLocal(*written))
            return value;
    // Day-first and month-first slashes cannot be told apart by the text: the user's locale
    // decides which is tried first.
    const bool dayFirst = QLocale::system().dateFormat(QLocale::ShortFormat).startsWith(QLatin1Char('d'));
    QStringList dates = {QStringLiteral("yyyy-M-d"), QStringLiteral("yyyy/M/d"), QStringLiteral("yyyy.M.d"),
                         QStringLiteral("d.M.yyyy"), QStringLiteral("d-M-yyyy")};
    if (dayFirst)
        dates << QStringLiteral("d/M/yyyy") << QStringLiteral("M/d/yyyy");
    else
        dates << QStringLiteral("M/d/yyyy") << QStringLiteral("d/M/yyyy");
    static const QStringList times = {QStringLiteral("H:mm:ss"), QStringLiteral("h:mm:ss AP"),
                                      QStringLiteral("h:mm:ss ap"), QStringLiteral("H:mm")};
    const QString trimmed = text.trimmed();
    const bool withTime = trimmed.contains(QLatin1Char(':'));
    for (const QString& date : dates) {
        if (!withTime) {
            const QDate d = QDate::fromString(trimmed, date);
            if (d.isValid())
                return QDateTime(d, QTime(0, 0));
            continue;
        }
        for (const QString& time : times) {
            const QDateTime dt = QDateTime::fromString(trimmed, date + QLatin1Char(' ') + time);
            if (dt.isValid())
                return dt;
        }
    }
    return std::nullopt;
}

namespace {

// Seconds since 1970 as nanoseconds, kept to the nearest time those hold.
qint64 nanosecondsFrom(qint64 seconds)
{
    constexpr qint64 kNsPerSecond = 1'000'000'000;
    constexpr qint64 kLatest = std::numeric_limits<qint64>::max() / kNsPerSecond;
    constexpr qint64 kEarliest = std::numeric_limits<qint64>::min() / kNsPerSecond;
    return std::clamp(seconds, kEarliest, kLatest) * kNsPerSecond;
}

} // namespace

qint64 ModifiedFromDate(const QDateTime& value)
{
    return nanosecondsFrom(value.toSecsSinceEpoch());
}

namespace {

// How far a local time shown as `naive` (seconds since 1970 as if UTC) lies ahead of UTC; nullopt
// in a gap.
std::optional<qint64> offsetAt(qint64 naive)
{
    const QDateTime shown = QDateTime::fromSecsSinceEpoch(naive, Qt::UTC);
    const auto local = existingLocal({shown.date(), shown.time()});
    if (!local)
        return std::nullopt;
    return naive - local->toSecsSinceEpoch();
}

} // namespace

std::optional<qint64> TModifiedDates::FromText(QStringView text)
{
    const std::optional<TWrittenForm> form = parseWrittenForm(text.trimmed());
    if (form) {
        const qint64 naive = naiveSeconds(*form);
        const qint64 hour =
            naive >= 0 ? naive / kSecondsPerHour : -((-naive + kSecondsPerHour - 1) / kSecondsPerHour);
        auto known = fOffsets.constFind(hour);
        if (known == fOffsets.constEnd()) {
            // The offset is kept only for an hour whose start, end and both neighbours share it: the
            // clock changes neither within it nor at its edges, so no local time in it is skipped or
            // shown twice, and every conversion in it would give this offset.
            const std::optional<qint64> offset = offsetAt(hour * kSecondsPerHour);
            const qint64 edges[] = {hour * kSecondsPerHour + kSecondsPerHour - 1,
                                    (hour - 1) * kSecondsPerHour, (hour + 1) * kSecondsPerHour};
            bool steady = offset.has_value();
            for (const qint64 edge : edges)
                steady = steady && offsetAt(edge) == offset;
            if (steady)
                known = fOffsets.insert(hour, *offset);
        }
        if (known != fOffsets.constEnd())
            return nanosecondsFrom(naive - *known);
    }
    const std::optional<QDateTime> value = ParseDate(text.toString());
    if (!value)
        return std::nullopt;
    return ModifiedFromDate(*value);
}

kvn::Result<QByteArray> Compress(const QByteArray& data)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    TDeflateWriter writer(buffer);
    if (auto st = writer.Write(data); !st)
        return st.error();
    if (auto st = writer.Finish(); !st)
        return st.error();
    return out;
}

kvn::Result<QByteArray> Inflate(const QByteArray& data, qint64 maxBytes)
{
    qint64 offset = 0;
    TInflateReader reader(
        [&](char* buffer, qint64 size) -> kvn::Result<qint64> {
            const qint64 n = std::min(size, data.size() - offset);
            memcpy(buffer, data.constData() + offset, size_t(n));
            offset += n;
            return n;
        },
        maxBytes);
    QByteArray out;
    for (;;) {
        auto piece = reader.Next();
        if (!piece)
            return piece.error();
        if (piece->isEmpty())
            return out;
        out += *piece;
    }
}

QByteArray ToUtf16Le(const QString& text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

kvn::Result<QString> FromUtf16Le(const QByteArray& bytes)
{
    if (bytes.size() % 2 != 0)
        return kvn::Error{EILSEQ, Translate(QStringLiteral("the list's text has an odd number of bytes"))};
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.constData(), text.size(), text.data());
    return text;
}

} // namespace KvnSavedList
