#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>

class TCloudTransport;
class TOAuthLoopback;

// The HTTPS client of the cloud sources: one request at a time, a bearer token held in memory only
// and sent to the address asked for and nowhere else (a redirect of the provider's interface is an
// error, never followed), every answer bounded in size and time, throttled requests retried within
// a bounded wait. The requests of one client share a connection (TCloudTransport, over libcurl);
// the calling thread waits for each, running its own events meanwhile.
class TRESTClient
{
public:
    enum class TMethod
    {
        GET,
        POST,
        PUT,
        DELETE_,
        PATCH
    };

    // A request address: scheme, host and path, and query parameters in insertion order.
    class TURI
    {
    public:
        TURI() = default;
        TURI(const QString& AURI) : FURI(AURI) {}
        TURI operator+(const QString& APath) const;
        void AddPath(const QString& APath);
        void AddParam(const QString& AKey, const QString& AValue);
        // Replaces the first pair with exactly this key, keeping its place; appends when none.
        void SetParam(const QString& AKey, const QString& AValue);
        // The full address, every parameter percent-encoded as UTF-8 (RFC 3986 unreserved kept).
        QString GetURI() const;

        QString FURI;
        QList<QPair<QString, QString>> FParams;
    };

    // Bounds of one request; tests shorten them.
    struct TLimits
    {
        qint64 MaxJsonBytes = 64LL << 20; // a listing page is far below this
        qint64 MaxRawBytes = 20LL << 20;  // a thumbnail or the icon archive
        int TimeoutMs = 60000;            // whole request, also against a server that trickles
        int MaxAttempts = 51;             // of a throttled request
        int DefaultRetryWaitMs = 6000;    // when a 429 names no Retry-After
        int MaxTotalRetryWaitMs = 60000;  // all waits of one request together
        // Slower than this for LowSpeedSeconds ends a request long before its time limit: a stalled
        // connection (a laptop that changed networks) is given up in 20 s.
        int LowSpeedBytesPerS = 1024;
        int LowSpeedSeconds = 20;
    };
    // Waits AMs for a retry; false when the wait was cancelled (Stop). Replaceable for tests.
    using TRetryWaiter = std::function<bool(int AMs)>;
    // Fills the application's "ClientID" and "ClientSecret" (AuthorizeParams) and the redirect port
    // right before a sign-in: the user may enter them while the program runs.
    using TCredentialSource = std::function<void(TRESTClient& AClient)>;
    // Shows the sign-in to the user on the GUI thread: opens AAuthUrl in the browser and waits until
    // AListener has its redirect or the user gives up. Installed by the windows at start-up.
    using TSignInPresenter = std::function<void(const QUrl& AAuthUrl, TOAuthLoopback& AListener)>;

    TRESTClient();
    ~TRESTClient();
    TRESTClient(const TRESTClient&) = delete;
    TRESTClient& operator=(const TRESTClient&) = delete;

    // Makes sure a token is held, signing in through the browser when needed.
    bool Authorize();

    // The answer parsed into AResponse when the status is 200 (empty otherwise).
    int Do(TMethod AMethod, const TURI& AUri, const QJsonObject* ASource, const QString& AContentType,
           QJsonObject& AResponse);
    // The answer is dropped; a 429 is retried as the server asks, within the limits.
    int Do(TMethod AMethod, const TURI& AUri, const QJsonObject* ASource, const QString& AContentType);
    // The answer's raw bytes, whatever the status.
    int Do(TMethod AMethod, const TURI& AUri, const QJsonObject* ASource, const QString& AContentType,
           QByteArray& AResponse);
    // A form-encoded POST (the token exchange); the answer parsed on 200.
    int PostForm(const TURI& AUri, const QList<QPair<QString, QString>>& AForm, QJsonObject& AResponse);
    // A GET of a public file without the token (the provider's icon archive): the answer's raw bytes.
    // Having no token to lose, it follows redirects that do not leave HTTPS.
    int Download(const TURI& AUri, QByteArray& AResponse);

    // Headers sent with the next request only.
    QMap<QByteArray, QByteArray>& Headers() { return FHeaders; }
    QString AuthCode() const;
    void SetAuthCode(const QString& Value);
    QMap<QString, QString>& AuthorizeParams() { return FAuthorizeParams; }
    QString LastError() const;
    // The last sign-in ended because the user gave up (no error worth a message box).
    bool SignInCancelled() const { return FSignInCancelled; }
    // The last sign-in failed because no application (client id) is configured to sign in with.
    bool LacksCredentials() const { return FLacksCredentials; }
    TLimits& Limits() { return FLimits; }
    void SetRetryWaiter(TRetryWaiter AWaiter) { FRetryWaiter = std::move(AWaiter); }
    void SetCredentialSource(TCredentialSource ASource) { FCredentialSource = std::move(ASource); }
    // The listener port of the sign-in redirect; 0 takes any free port.
    void SetRedirectPort(quint16 APort) { FRedirectPort = APort; }
    QString UserID() const { return FUserID; }
    QString AccountID() const { return FAccountID; }

    static void SetSignInPresenter(TSignInPresenter APresenter);
    // The whole body as one JSON object; "{}" for anything else.
    static QJsonObject ParseResponse(const QByteArray& ABody);
    // The same, false with the parser's words in AWhy for anything but one JSON object.
    static bool ParseObject(const QByteArray& ABody, QJsonObject& AObject, QString& AWhy);

private:
    struct TAnswer
    {
        int Status = 0;
        QByteArray Body;
        int RetryAfterMs = -1;
    };
    TAnswer Send(TMethod AMethod, const TURI& AUri, const QByteArray& ABody, const QString& AContentType,
                 qint64 ACap, bool AWithToken = true);
    TAnswer Transfer(TMethod AMethod, const QString& AAddress, const QByteArray& ABody,
                     const QString& AContentType, qint64 ACap, bool AWithToken);
    bool SignInInBrowser(QString& ACode, QString& AVerifier, QString& ARedirect);
    bool WaitForRetry(int AMs);
    // The JSON object of a 200 answer into AResponse; anything else there is no answer (500).
    int TakeObject(const QString& AAddress, const TAnswer& AAnswer, QJsonObject& AResponse);
    void SetLastError(const QString& AText);

    QMutex FRequestLock;                        // one request of this client at a time
    std::unique_ptr<TCloudTransport> FTransport; // the connection the requests share
    std::atomic<void*> FRequestThread{nullptr}; // the thread inside a request, to refuse re-entry
    mutable QMutex FStateLock;                  // token and last error, read from any thread
    QString FLastError;
    QString FAuthCode;
    QString FUserID;
    QString FAccountID;
    QMap<QString, QString> FAuthorizeParams;
    QMap<QByteArray, QByteArray> FHeaders;
    TLimits FLimits;
    TRetryWaiter FRetryWaiter;
    TCredentialSource FCredentialSource;
    quint16 FRedirectPort = 0;
    bool FSignInCancelled = false;
    bool FLacksCredentials = false;
};
