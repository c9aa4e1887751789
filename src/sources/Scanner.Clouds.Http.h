#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

// The cloud interfaces' requests go out over a small HTTP/1.1 client of our own rather than the
// toolkit's network access: that one reads a socket as fast as it comes and queues every piece for
// the thread that owns the reply, so an answer that never ends fills the memory long before anyone
// looks at its size. Here the socket's own buffer is bounded and nothing is read from it once the
// answer passes its cap: the server then waits on a full TCP window, and the memory held is the cap
// and one read.

// One HTTP/1.1 answer, read as its bytes come: the head, then the body by its declared length, in
// chunks, or up to the end of the connection. Never holds more body than the cap: an answer that
// would pass it stops the reading and is marked oversize.
class THttpAnswerReader
{
public:
    enum class TState
    {
        Head,   // reading the status line and the headers
        Body,   // reading the body
        Done,   // the whole answer is here, or it passed the cap
        Failed, // not HTTP, or the connection closed before the answer was whole
    };

    // ANoBody: the answer of a HEAD request, which has a head only.
    explicit THttpAnswerReader(qint64 ACap, bool ANoBody = false);

    // Takes the bytes that came; bytes after the end of the answer are ignored.
    void Feed(const char* AData, qsizetype ASize);
    void Feed(const QByteArray& AData) { Feed(AData.constData(), AData.size()); }
    // The connection closed: a body that runs to the end of the connection is whole then; any other
    // answer not yet whole has failed.
    void Closed();

    TState State() const { return FState; }
    bool Oversize() const { return FOversize; }
    bool HeadSeen() const { return FStatus != 0; }
    int Status() const { return FStatus; }
    const QByteArray& Reason() const { return FReason; }
    // The first value of a header; the name in lower case.
    QByteArray Header(const QByteArray& ALowerName) const;
    // Why the reading failed, in words for a log.
    const QString& Failure() const { return FFailure; }
    // The body read so far, as one array.
    QByteArray TakeBody();

    // A head larger than this is no answer of a cloud interface.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    // The body is held in blocks of this size.
    static constexpr qsizetype kBlockBytes = 64 * 1024;

private:
    enum class TFraming
    {
        Length,
        Chunked,
        ToClose,
    };
    enum class TChunk
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer,
    };
    void Fail(const QString& AWhy);
    bool ParseHead(const QByteArray& AHead);
    void TakeBodyBytes(const char* AData, qsizetype ASize);
    void FeedChunked(const char*& AData, const char* AEnd);

    qint64 FCap;
    bool FNoBody;
    TState FState = TState::Head;
    bool FOversize = false;
    QByteArray FLine; // a head, a chunk size line or a trailer line not yet whole
    int FStatus = 0;
    QByteArray FReason;
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    QString FFailure;
    TFraming FFraming = TFraming::ToClose;
    qint64 FRemaining = 0; // body bytes still to come of the declared length or the current chunk
    TChunk FChunk = TChunk::SizeLine;
    qint64 FTrailerBytes = 0;
    QByteArrayList FPieces;
    qint64 FGathered = 0;
};

// One request, and how it went.
struct THttpExchange
{
    QByteArray Method = "GET";
    QUrl Url;
    QList<QPair<QByteArray, QByteArray>> Headers; // besides Host, Content-Length and Connection
    QByteArray Body;
    bool FollowRedirects = false; // followed only as long as they stay on HTTPS when they start there
    qint64 Cap = 0;               // the most body taken
    int TimeoutMs = 30000;        // the whole exchange, redirects included
};

struct THttpResult
{
    int Status = 0; // 0: no HTTP answer came
    QString Reason;
    QByteArray RetryAfter;
    QByteArray Location;
    QUrl Url; // the address that gave the answer, after any redirects followed
    // What failed, in the toolkit's numbers (below 100 the connection, ProtocolFailure the answer).
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
    QString ErrorString;
    bool Oversize = false;       // cut at the cap, or announced larger than it
    bool DeadlinePassed = false; // cut by the time limit
    QByteArray Body;             // the whole body; empty when anything failed
};

// Sends the request and reads its answer, blocking the calling thread (give it one of its own).
THttpResult HttpExchange(const THttpExchange& AExchange);
