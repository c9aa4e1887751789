/*
 * Performs one HTTP request over a plain or TLS socket and blocks until an answer, an error or the
 * deadline. HttpExchange sends the head built by RequestHead and the body, then passes whatever
 * the socket yields to a THttpAnswerReader. The reader takes input cut at any point and moves from
 * Head to Body and on to Done or Failed, keeping its place in its fields between calls. Each
 * redirect opens a new socket with a new reader, but the deadline is shared by all of them.
 * Failures are reported in the THttpResult.
 */
#include "sources/Scanner.Clouds.Http.h"

#include <cstring>
#include <memory>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

// What the socket reads from the kernel ahead of us; what a server sends beyond it waits in the
// TCP window.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// A chunk size line with its extensions, and all trailer lines together.
constexpr qsizetype kMaxChunkLine = 4096;
constexpr qint64 kMaxTrailerBytes = 64 * 1024;
// As many as the toolkit follows.
constexpr int kMaxRedirects = 50;

QString Tr(const char* AText)
{
    // The context names another class, so translations of these texts must be filed under
    // TRESTClient to be found.
    return QCoreApplication::translate("TRESTClient", AText);
}

// A run of decimal digits that fits a qint64; -1 for anything else.
qint64 Decimal(const QByteArray& AText)
{
    // Eighteen nines are still below the qint64 maximum of about 9.2 * 10^18, so the loop cannot
    // overflow. Leading zeros count towards the eighteen.
    if (AText.isEmpty() || AText.size() > 18)
        return -1;
    qint64 value = 0;
    for (const char c : AText) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// ANoBody is for answers to HEAD, whose headers may declare a length although no body follows.
THttpAnswerReader::THttpAnswerReader(qint64 ACap, bool ANoBody) : FCap(ACap), FNoBody(ANoBody) {}

// ParseHead stores names in lower case, so the name asked for must be lower case too. Of repeated
// headers the first is returned; an absent header and an empty one look alike.
QByteArray THttpAnswerReader::Header(const QByteArray& ALowerName) const
{
    for (const auto& header : FHeaders)
        if (header.first == ALowerName)
            return header.second;
    return {};
}

QByteArray THttpAnswerReader::TakeBody()
{
    // A lone block is handed over without joining. The reader is left empty, so a second call
    // returns nothing.
    QByteArray body = FPieces.size() == 1 ? FPieces.first() : FPieces.join();
    FPieces.clear();
    FGathered = 0;
    return body;
}

void THttpAnswerReader::Fail(const QString& AWhy)
{
    // The partial body is dropped, but FStatus is left as it is: a failure within the body still
    // tells which status the server gave.
    FState = TState::Failed;
    FFailure = AWhy;
    FPieces.clear();
    FLine.clear();
}

bool THttpAnswerReader::ParseHead(const QByteArray& AHead)
{
    // Lines end in CR LF; a bare LF is taken too, as servers send it.
    QList<QByteArray> lines = AHead.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // The checks below go by position: in "HTTP/1.1 200 OK" the space is at index 8, the status at
    // 9 to 11, another space at 12 and the reason from 13. A line that ends right after the status
    // is accepted with an empty reason.
    const QByteArray& statusLine = lines.value(0);
    // "HTTP/1.x 200 Reason"
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
        return false;
    const qint64 status = Decimal(statusLine.mid(9, 3));
    if (status < 100 || status > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
        return false;
    FStatus = static_cast<int>(status);
    FReason = statusLine.mid(13).trimmed();
    // One reader may parse several heads, so the headers of an interim answer must not mix with
    // those of the final one.
    FHeaders.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        // A folded line continues the header before it.
        if ((line[0] == ' ' || line[0] == '\t') && !FHeaders.isEmpty()) {
            FHeaders.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, makes the whole head invalid.
        if (colon <= 0)
            return false;
        FHeaders.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

void THttpAnswerReader::TakeBodyBytes(const char* AData, qsizetype ASize)
{
    if (ASize <= 0)
        return;
    if (FGathered + ASize > FCap) {
        // Passing the cap ends the answer as Done with FOversize set, not as Failed, and nothing
        // of the body is kept. A body of exactly FCap bytes still fits.
        FOversize = true;
        FState = TState::Done;
        FPieces.clear();
        return;
    }
    FGathered += ASize;
    // Small pieces (a server may send its body a byte a chunk) fill blocks of a fixed size, so that
    // the memory held stays close to the bytes held; a large read is a block of its own.
    while (ASize > 0) {
        // If the last block has 10 bytes of room and 100 arrive, 10 fill it and the other 90 go to
        // a new block, or to one of their own size if they reach kBlockBytes.
        if (FPieces.isEmpty() || FPieces.last().size() >= kBlockBytes) {
            if (ASize >= kBlockBytes) {
                FPieces.append(QByteArray(AData, ASize));
                return;
            }
            FPieces.append(QByteArray());
            FPieces.last().reserve(kBlockBytes);
        }
        QByteArray& block = FPieces.last();
        const qsizetype take = std::min<qsizetype>(ASize, kBlockBytes - block.size());
        block.append(AData, take);
        AData += take;
        ASize -= take;
    }
}

// AData is a reference, so Feed sees how much was consumed. For "5", "hello", "0" and an empty
// line, each ended by CR LF, FChunk goes from SizeLine to Data, DataEnd and SizeLine again, then
// to Trailer, where the empty line completes the answer.
void THttpAnswerReader::FeedChunked(const char*& AData, const char* AEnd)
{
    while (AData < AEnd && FState == TState::Body) {
        switch (FChunk) {
        case TChunk::SizeLine:
        case TChunk::Trailer: {
            const char* newline = static_cast<const char*>(std::memchr(AData, '\n', AEnd - AData));
            const qsizetype take = (newline ? newline + 1 : AEnd) - AData;
            const qsizetype limit = FChunk == TChunk::SizeLine ? kMaxChunkLine : kMaxTrailerBytes;
            // Tested before the append, so a line that never ends cannot grow FLine past the
            // limit.
            if (FLine.size() + take > limit) {
                Fail(Tr("The answer's chunks are not HTTP."));
                return;
            }
            FLine.append(AData, take);
            AData += take;
            // The line is not complete yet; FLine keeps its beginning for the next call.
            if (!newline)
                return;
            QByteArray line = FLine;
            FLine.clear();
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            // Trailer lines are read only to find the empty one that ends the answer; their
            // content is dropped.
            if (FChunk == TChunk::Trailer) {
                FTrailerBytes += take;
                if (FTrailerBytes > kMaxTrailerBytes) {
                    Fail(Tr("The answer's chunks are not HTTP."));
                    return;
                }
                if (line.isEmpty())
                    FState = TState::Done;
                break;
            }
            // The size in hex, then perhaps ";extension".
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray hex = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
            // Fifteen hex digits are 2^60, more than any cap.
            bool ok = !hex.isEmpty() && hex.size() <= 15;
            qint64 size = 0;
            for (const char c : ok ? hex : QByteArray()) {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0) {
                    ok = false;
                    break;
                }
                // "1A" gives 1, then 1 * 16 + 10 = 26.
                size = size * 16 + digit;
            }
            if (!ok) {
                Fail(Tr("The answer's chunks are not HTTP."));
                return;
            }
            // A zero size ends the data, yet the answer is complete only after the trailer's empty
            // line.
            if (size == 0) {
                FChunk = TChunk::Trailer;
                break;
            }
            // A chunk that alone passes the cap is not waited for.
            if (FGathered + size > FCap) {
                FOversize = true;
                FState = TState::Done;
                FPieces.clear();
                return;
            }
            FRemaining = size;
            FChunk = TChunk::Data;
            break;
        }
        case TChunk::Data: {
            const qint64 take = std::min<qint64>(FRemaining, AEnd - AData);
            // The size line has already measured the whole chunk against the cap, so this call
            // does not run into it.
            TakeBodyBytes(AData, take);
            AData += take;
            FRemaining -= take;
            if (FRemaining == 0)
                FChunk = TChunk::DataEnd;
            break;
        }
        case TChunk::DataEnd:
            // CR LF after the chunk's data (a bare LF is taken too).
            if (*AData == '\r' && FLine.isEmpty()) {
                // FLine remembers that the CR was seen, as the LF may come with a later read; a
                // second CR is an error. It is cleared at the LF, or the CR would become part of
                // the next size line.
                FLine = "\r";
                ++AData;
            } else if (*AData == '\n') {
                FLine.clear();
                ++AData;
                FChunk = TChunk::SizeLine;
            } else {
                Fail(Tr("The answer's chunks are not HTTP."));
                return;
            }
            break;
        }
    }
}

// Takes any number of bytes, from a part of a line to a head and body together. Once the state is
// Done or Failed, what is left of the input is ignored.
void THttpAnswerReader::Feed(const char* AData, qsizetype ASize)
{
    const char* end = AData + ASize;
    while (AData < end && (FState == TState::Head || FState == TState::Body)) {
        if (FState == TState::Head) {
            // Up to the empty line that ends the head.
            const qsizetype before = FLine.size();
            const qsizetype room = kMaxHeadBytes - before;
            // One byte more than the room is taken, so that a head still without its end then
            // shows as longer than kMaxHeadBytes.
            const qsizetype take = std::min<qsizetype>(end - AData, room + 1);
            FLine.append(AData, take);
            qsizetype headEnd = -1;
            // Look from a little before the new bytes, for an end split over two reads.
            for (qsizetype i = std::max<qsizetype>(0, before - 3); i < FLine.size(); ++i) {
                if (FLine[i] != '\n')
                    continue;
                // The head ends at two line ends in a row, each CR LF or a bare LF. In CR LF CR LF
                // the first LF matches the second test, and headEnd is three past it.
                if (i + 1 < FLine.size() && FLine[i + 1] == '\n') {
                    headEnd = i + 2;
                    break;
                }
                if (i + 2 < FLine.size() && FLine[i + 1] == '\r' && FLine[i + 2] == '\n') {
                    headEnd = i + 3;
                    break;
                }
            }
            if (headEnd < 0) {
                if (FLine.size() > kMaxHeadBytes)
                    Fail(Tr("The answer's head is larger than 64 KiB."));
                AData += take;
                continue;
            }
            // Bytes past the head's end go back to the input.
            AData += take - (FLine.size() - headEnd);
            // headEnd counts from the start of FLine, which may hold earlier reads: with 100 bytes
            // held, 50 taken and the end at 120, the input moved on by 50 - (150 - 120) = 20, and
            // the other 30 are read as what follows the head.
            const QByteArray head = FLine.left(headEnd);
            FLine.clear();
            if (!ParseHead(head)) {
                // ParseHead may have stored the status before it met a bad header line; zero says
                // that no valid answer came.
                FStatus = 0;
                Fail(Tr("The answer is not HTTP."));
                return;
            }
            if (FStatus < 200) {
                // An interim answer (100 Continue and the like): the real one follows.
                if (FStatus == 101) {
                    FStatus = 0;
                    Fail(Tr("The server switched to another protocol."));
                    return;
                }
                // The state stays Head and FLine is empty, so the loop parses the next head from
                // the bytes that follow.
                FStatus = 0;
                continue;
            }
            FState = TState::Body;
            const QByteArray coding = Header("transfer-encoding").toLower();
            const QByteArray length = Header("content-length");
            // The order matters: an answer that cannot have a body comes first, then
            // Transfer-Encoding, which overrides Content-Length, then the length. With none of
            // these the body runs until the connection closes.
            if (FNoBody || FStatus == 204 || FStatus == 304) {
                FState = TState::Done;
            } else if (!coding.isEmpty()) {
                // The last coding tells the framing: chunked, or else up to the end.
                FFraming =
                    coding.split(',').last().trimmed() == "chunked" ? TFraming::Chunked : TFraming::ToClose;
            } else if (!length.isEmpty()) {
                // Equal lengths, listed or repeated, are one length; differing ones make no answer.
                qint64 declared = -1;
                // Walks the headers itself because Header() returns only the first match. "5, 5"
                // is taken as 5; "5, 6" fails.
                for (const auto& header : FHeaders) {
                    if (header.first != "content-length")
                        continue;
                    for (const QByteArray& part : header.second.split(',')) {
                        const qint64 value = Decimal(part.trimmed());
                        if (value < 0 || (declared >= 0 && value != declared)) {
                            Fail(Tr("The answer's length is not a number."));
                            return;
                        }
                        declared = value;
                    }
                }
                // A declared length over the cap ends the answer before any of its body is read.
                if (declared > FCap) {
                    FOversize = true;
                    FState = TState::Done;
                    return;
                }
                FFraming = TFraming::Length;
                FRemaining = declared;
                // The Length case below runs only when more bytes are at hand, so an empty body
                // must be completed here or the reader would wait for the connection to close.
                if (declared == 0)
                    FState = TState::Done;
            } else {
                FFraming = TFraming::ToClose;
            }
            continue;
        }
        switch (FFraming) {
        case TFraming::Length: {
            // Never takes more than the declared length; bytes after it are left alone, as the
            // state is then Done.
            const qint64 take = std::min<qint64>(FRemaining, end - AData);
            TakeBodyBytes(AData, take);
            AData += take;
            FRemaining -= take;
            if (FRemaining == 0 && FState == TState::Body)
                FState = TState::Done;
            break;
        }
        case TFraming::ToClose:
            // There is no end to look for: only Closed() completes such a body, unless it passes
            // the cap first.
            TakeBodyBytes(AData, end - AData);
            AData = end;
            break;
        case TFraming::Chunked:
            FeedChunked(AData, end);
            break;
        }
    }
}

// Tells the reader that no more bytes will come. That is the normal end only for a body framed by
// the close; with a length or chunks still open it means a cut answer. Done and Failed stay as
// they are.
void THttpAnswerReader::Closed()
{
    if (FState == TState::Body && FFraming == TFraming::ToClose)
        FState = TState::Done;
    else if (FState == TState::Head)
        Fail(Tr("The connection closed before an answer came."));
    else if (FState == TState::Body)
        Fail(Tr("The connection closed before the whole answer arrived."));
}

namespace {

// Translates socket errors into the network reply's codes, so that callers handle a single set.
// Codes without a case become UnknownNetworkError.
QNetworkReply::NetworkError SocketError(QAbstractSocket::SocketError AError)
{
    switch (AError) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return QNetworkReply::TemporaryNetworkFailureError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QByteArray RequestHead(const THttpExchange& AExchange, const QUrl& AUrl, const QByteArray& AMethod,
                       bool ABodyDropped)
{
    // The encoded form keeps spaces and other special characters out of the request line: "/a b"
    // with the query "q=x" becomes "/a%20b?q=x".
    QByteArray target = AUrl.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (AUrl.hasQuery())
        target += '?' + AUrl.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = AUrl.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host can only be an IPv6 address, which needs brackets to be told apart from
    // a port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = AUrl.scheme() == QLatin1String("https") ? 443 : 80;
    // A port is added only if it differs from the scheme's default: 8443 is written for https, 443
    // is not. port() without a default would give -1 for an address that names none, but that case
    // does not get here.
    if (AUrl.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(AUrl.port());
    QByteArray head = AMethod + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& header : AExchange.Headers) {
        // A header that names the body goes with the body when a redirect turned the request into a GET.
        if (ABodyDropped && header.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            continue;
        head += header.first + ": " + header.second + "\r\n";
    }
    const qsizetype length = ABodyDropped ? 0 : AExchange.Body.size();
    // A POST, PUT or PATCH states its length even when it is 0, as servers may refuse one without
    // it.
    if (length > 0 || AMethod == "POST" || AMethod == "PUT" || AMethod == "PATCH")
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // Each socket serves one request, so the server is asked to close after its answer; this also
    // ends a body that has neither length nor chunks.
    head += "Connection: close\r\nUser-Agent: Korvane\r\n\r\n";
    return head;
}

} // namespace

THttpResult HttpExchange(const THttpExchange& AExchange)
{
    THttpResult result;
    // Started once, before the loop, so connecting, sending, reading and all redirects share the
    // same time.
    const QDeadlineTimer deadline(AExchange.TimeoutMs);
    QUrl url = AExchange.Url;
    QByteArray method = AExchange.Method;
    bool bodyDropped = false;
    auto timedOut = [&] {
        result.DeadlinePassed = true;
        result.Error = QNetworkReply::OperationCanceledError;
        result.ErrorString = Tr("The time for the answer ran out.");
        return result;
    };
    // A line break in a header would let its value write headers of its own.
    for (const auto& header : AExchange.Headers)
        if (header.first.contains('\r') || header.first.contains('\n') || header.first.contains(':') ||
            header.second.contains('\r') || header.second.contains('\n')) {
            result.Error = QNetworkReply::ProtocolInvalidOperationError;
            result.ErrorString = Tr("A header of the request holds a line break.");
            return result;
        }
    for (int redirects = 0;; ++redirects) {
        // Nothing of the previous hop remains: the result describes only the last address asked.
        result = {};
        result.Url = url;
        const QString scheme = url.scheme().toLower();
        // Checked on every round, as a redirect may name any address.
        if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
            result.Error = QNetworkReply::ProtocolUnknownError;
            result.ErrorString = Tr("Only http and https addresses are asked.");
            return result;
        }
        const bool https = scheme == "https";
        std::unique_ptr<QTcpSocket> socket;
        if (https) {
            if (!QSslSocket::supportsSsl()) {
                result.Error = QNetworkReply::SslHandshakeFailedError;
                result.ErrorString = Tr("This system offers no TLS library for https.");
                return result;
            }
            auto secure = std::make_unique<QSslSocket>();
            secure->setReadBufferSize(kReadBufferBytes);
            secure->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
            // Waits for what is left of the deadline, but at least 1 ms; the same holds for the
            // waits below.
            const bool up =
                secure->waitForEncrypted(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            socket = std::move(secure);
            if (!up) {
                // A failed wait may be a timeout or a real error, so the deadline is looked at
                // first.
                if (deadline.hasExpired())
                    return timedOut();
                result.Error = SocketError(socket->error());
                result.ErrorString = socket->errorString();
                return result;
            }
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->setReadBufferSize(kReadBufferBytes);
            socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
            if (!socket->waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
                if (deadline.hasExpired())
                    return timedOut();
                result.Error = SocketError(socket->error());
                result.ErrorString = socket->errorString();
                return result;
            }
        }
        socket->write(RequestHead(AExchange, url, method, bodyDropped));
        if (!bodyDropped)
            socket->write(AExchange.Body);
        // write() only queues the bytes; with no event loop running here, these waits send them.
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(
                    static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
                if (deadline.hasExpired())
                    return timedOut();
                // The server may have answered and closed without reading all: its answer counts.
                break;
            }
        }
        // The method of this round counts, since a redirect may have changed it.
        THttpAnswerReader reader(AExchange.Cap, method == "HEAD");
        bool closed = false;
        while (reader.State() == THttpAnswerReader::TState::Head ||
               reader.State() == THttpAnswerReader::TState::Body) {
            // Buffered bytes are read before the connection's state is looked at, so an answer
            // that came just before the close is not lost.
            if (socket->bytesAvailable() > 0) {
                reader.Feed(socket->read(kReadBufferBytes));
                continue;
            }
            if (closed || socket->state() != QAbstractSocket::ConnectedState) {
                reader.Closed();
                break;
            }
            // Leaves the reader in Head or Body, which is how the code after the loop recognises a
            // timeout.
            if (deadline.hasExpired())
                break;
            if (!socket->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
                if (socket->error() == QAbstractSocket::RemoteHostClosedError ||
                    socket->state() != QAbstractSocket::ConnectedState) {
                    // Only noted here: the loop goes round once more to read what is still
                    // buffered before Closed() judges the answer.
                    closed = true;
                } else if (socket->error() != QAbstractSocket::SocketTimeoutError) {
                    result.Status = reader.Status();
                    result.Reason = QString::fromLatin1(reader.Reason());
                    result.Error = SocketError(socket->error());
                    result.ErrorString = socket->errorString();
                    return result;
                }
            }
        }
        result.Status = reader.Status();
        result.Reason = QString::fromLatin1(reader.Reason());
        result.RetryAfter = reader.Header("retry-after");
        result.Location = reader.Header("location");
        result.Oversize = reader.Oversize();
        // Drops the connection without waiting for the rest, such as the remainder of an oversized
        // body.
        socket->abort();
        if (reader.State() == THttpAnswerReader::TState::Failed) {
            // Closed early, before or within the answer; or bytes that are no HTTP answer.
            result.Error = closed ? QNetworkReply::RemoteHostClosedError : QNetworkReply::ProtocolFailure;
            result.ErrorString = reader.Failure();
            return result;
        }
        if (reader.State() != THttpAnswerReader::TState::Done) {
            // The deadline came first.
            timedOut();
            // The head may have arrived before the time ran out, so its status is reported along
            // with the timeout.
            result.Status = reader.Status();
            result.Reason = QString::fromLatin1(reader.Reason());
            return result;
        }
        // No Error is set for an oversized answer, so callers have to look at Oversize as well.
        if (result.Oversize)
            return result;
        const int status = result.Status;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // A redirect without a Location has nowhere to lead and is returned as an ordinary answer,
        // body included.
        if (!AExchange.FollowRedirects || !redirect || result.Location.isEmpty()) {
            result.Body = reader.TakeBody();
            return result;
        }
        // Location may be relative: "c" in an answer from "/a/b" leads to "/a/c" on the same host.
        const QUrl next = url.resolved(QUrl::fromEncoded(result.Location.trimmed(), QUrl::TolerantMode));
        if (https && next.scheme().toLower() != QLatin1String("https")) {
            result.Error = QNetworkReply::InsecureRedirectError;
            result.ErrorString = Tr("The server sent the request on from https to another protocol.");
            return result;
        }
        // redirects is 0 in the first round, so 49 redirects are followed and the 50th answer that
        // asks for another ends in this error.
        if (redirects + 1 >= kMaxRedirects) {
            result.Error = QNetworkReply::TooManyRedirectsError;
            result.ErrorString = Tr("The server sent the request on too many times.");
            return result;
        }
        // See Other asks for a GET; Moved and Found turn a POST into one, as browsers do.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            // A 307 or 308 does not come here and repeats the method and body. Once dropped, the
            // body stays dropped for all later rounds.
            method = "GET";
            bodyDropped = true;
        }
        url = next;
    }
}
