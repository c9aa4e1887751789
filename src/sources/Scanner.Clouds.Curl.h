#pragma once

#include <atomic>
#include <memory>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The cloud interfaces' requests go out through libcurl. libcurl is opened on first use
// (Scanner.Clouds.Curl.cpp), as it brings some twenty shared libraries that a start of the program
// would otherwise load although most sessions never reach a cloud.

// One request of a cloud client.
struct TCloudRequest
{
    QByteArray Method = "GET";
    QByteArray Url;                               // fully encoded
    QList<QPair<QByteArray, QByteArray>> Headers; // besides Host, Content-Length and the like
    QByteArray Body;
    // Followed only onto https and at most kMaxRedirects times; a request that carries the token never
    // sets it: libcurl would hand every header of the request to whatever host the redirect names.
    bool FollowRedirects = false;
    qint64 Cap = 0;               // the most body taken, counted after decompression
    int TimeoutMs = 60000;        // the whole request, redirects and interim answers included
    int LowSpeedBytesPerS = 1024; // slower than this for LowSpeedSeconds ends the request
    int LowSpeedSeconds = 20;
    // A Stop: when it turns true the request ends within about a second, wherever it stands
    // (connecting, waiting for the answer, amid the body). Null: the request runs to its end.
    const std::atomic<bool>* Cancel = nullptr;
};

// What came of a request.
struct TCloudAnswer
{
    int Status = 0;      // of the last answer; 0: none came
    int HttpVersion = 0; // 1 for HTTP/1.x, 2 for HTTP/2; 0: no answer
    QString Reason;
    QByteArray RetryAfter;
    QByteArray Location;
    QByteArray Body;       // the whole body; empty when anything failed
    bool Oversize = false; // the body passed the cap, or announced a length above it
    bool TimedOut = false; // the time limit or the low-speed limit ended it
    bool Stalled = false;  // of those, the low-speed limit, before the time limit was reached
    bool Cancelled = false; // the request's Cancel flag ended it; Body is empty
    // libcurl's words when the request failed: no connection, the answer cut short, a refused
    // redirect, the time ran out; empty when the answer arrived whole.
    QString Failure;
};

// The HTTP side of one cloud client: one libcurl handle, so that the requests of one scan go over
// one connection (HTTP/2 where the server offers it) instead of a new TLS handshake each. The
// handle lives on a thread of the transport's own and is used by no other: the thread that asks
// waits for the answer, running its own events meanwhile (a window stays drawn).
class TCloudTransport
{
public:
    TCloudTransport();
    ~TCloudTransport();
    TCloudTransport(const TCloudTransport&) = delete;
    TCloudTransport& operator=(const TCloudTransport&) = delete;

    // Sends the request and waits for its answer. One request at a time per transport.
    TCloudAnswer Send(const TCloudRequest& ARequest);

    // Opens libcurl and initialises it, once for the process; false, with the loader's words in
    // AWhy, when it cannot be opened. Called at start-up; Send() calls it too.
    static bool InitLibrary(QString* AWhy = nullptr);
    // Tests only: the certificate authorities to trust in place of the system's store, for servers
    // with a certificate made by the test. Empty goes back to the system's store.
    static void SetCertificateAuthorityFile(const QString& APath);

    static constexpr int kMaxRedirects = 5;
    // The most header and trailer bytes one request takes, over all its answers (interim ones and
    // redirects included). libcurl bounds the head of one answer (300 KB) but keeps every trailer
    // line of a chunked body for as long as the server sends them; the providers' answers carry a
    // few kilobytes.
    static constexpr qint64 kMaxHeaderBytes = 1 << 20;

private:
    struct TWorker;
    std::unique_ptr<TWorker> FWorker;
};
