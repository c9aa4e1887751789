/*
 * Carries the HTTPS requests of a cloud account: it builds the address, sends the request with the
 * bearer token and turns the outcome into a status, an answer and a last error. The request calls
 * go through Send, which admits one at a time, and then Transfer, which fills the transport's
 * request and sorts its result; an answer that is stopped, too large or cut short becomes status
 * 500. Without a token from Authorize or SetAuthCode, requests go out unsigned. A 401 or a missing
 * HTTP answer drops the token, so the next Authorize signs in again through the browser on the GUI
 * thread.
 */
#include "sources/Scanner.Clouds.h"

#include "core/kvnScanLog.h"
#include "engine/scan/kvnScanEngineMail.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "sources/Scanner.Clouds.Curl.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "sources/Scanner.Clouds.Path.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QThread>
#include <QUrlQuery>

namespace {

// Guards gPresenter, which is shared by all clients: it is set through a static method and read
// from the thread that signs in as well as from the GUI thread.
QMutex gPresenterLock;
TRESTClient::TSignInPresenter gPresenter;

// RFC 3986 unreserved characters stay, every other UTF-8 byte becomes %XX.
QByteArray Encode(const QString& AText)
{
    return QUrl::toPercentEncoding(AText);
}

QByteArray Verb(TRESTClient::TMethod AMethod)
{
    switch (AMethod) {
    case TRESTClient::TMethod::POST:
        return "POST";
    case TRESTClient::TMethod::PUT:
        return "PUT";
    case TRESTClient::TMethod::DELETE_:
        return "DELETE";
    case TRESTClient::TMethod::PATCH:
        return "PATCH";
    default:
        return "GET";
    }
}

// One-line JSON for the log; an empty object gives "{}".
QString Compact(const QJsonObject& AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

// Sign-in of the browser and the redirect must not wait for ever.
constexpr int kSignInTimeoutMs = 10 * 60 * 1000;

} // namespace

// Works on a copy, so a base address can be kept and extended for one request after another. The
// copy takes the parameters along with the path.
TRESTClient::TURI TRESTClient::TURI::operator+(const QString& APath) const
{
    TURI copy = *this;
    copy.AddPath(APath);
    return copy;
}

void TRESTClient::TURI::AddPath(const QString& APath)
{
    FURI = TCloudsPath::Combine(FURI, APath);
}

// Does not look for an existing key: adding the same key twice sends it twice. SetParam is the one
// that replaces.
void TRESTClient::TURI::AddParam(const QString& AKey, const QString& AValue)
{
    FParams.append({AKey, AValue});
}

void TRESTClient::TURI::SetParam(const QString& AKey, const QString& AValue)
{
    for (auto& param : FParams)
        if (param.first == AKey) {
            param.second = AValue;
            return;
        }
    AddParam(AKey, AValue);
}

QString TRESTClient::TURI::GetURI() const
{
    QByteArray query;
    for (const auto& [key, value] : FParams) {
        if (!query.isEmpty())
            query += '&';
        query += Encode(key) + '=' + Encode(value);
    }
    // QUrl encodes what the path holds unencoded (as UTF-8) and leaves "%XX" alone: a path that
    // is already encoded is not encoded twice.
    QByteArray address = QUrl(FURI).toEncoded();
    if (!query.isEmpty())
        address += '?' + query;
    // Latin-1 loses nothing here, as both halves are plain ASCII after encoding.
    return QString::fromLatin1(address);
}

TRESTClient::TRESTClient() : FTransport(std::make_unique<TCloudTransport>()) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete
// TCloudTransport, which the header only declares.
TRESTClient::~TRESTClient() = default;

void TRESTClient::SetSignInPresenter(TSignInPresenter APresenter)
{
    QMutexLocker lock(&gPresenterLock);
    gPresenter = std::move(APresenter);
}

QJsonObject TRESTClient::ParseResponse(const QByteArray& ABody)
{
    QJsonObject object;
    QString why;
    return ParseObject(ABody, object, why) ? object : QJsonObject();
}

// AObject is emptied before the outcome is known, so a failure never leaves an earlier object
// behind. A body such as "[1]" is valid JSON and passes the parser, yet fails as "not an object";
// an empty body already fails in the parser.
bool TRESTClient::ParseObject(const QByteArray& ABody, QJsonObject& AObject, QString& AWhy)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(ABody, &error);
    AObject = {};
    if (error.error != QJsonParseError::NoError) {
        AWhy = QStringLiteral("%1 at byte %2 of %3")
                   .arg(error.errorString())
                   .arg(error.offset)
                   .arg(ABody.size());
        return false;
    }
    if (!doc.isObject()) {
        AWhy = QStringLiteral("not an object");
        return false;
    }
    AObject = doc.object();
    return true;
}

// Only an exact 200 is parsed. Any other status, 204 included, is passed on with an empty
// AResponse, and its error text is the one Transfer left.
int TRESTClient::TakeObject(const QString& AAddress, const TAnswer& AAnswer, QJsonObject& AResponse)
{
    AResponse = {};
    if (AAnswer.Status != 200)
        return AAnswer.Status;
    QString why;
    if (ParseObject(AAnswer.Body, AResponse, why))
        return 200;
    // A listing cut short or garbled must not read as a shorter or empty folder.
    SetLastError(QCoreApplication::translate("TRESTClient", "The answer of %1 is not the JSON the interface "
                                                            "sends: %2")
                     .arg(AAddress, why));
    Logger().WriteLog(QStringLiteral("TRESTClient.Post %1").arg(LastError()), lsvError);
    return 500;
}

QString TRESTClient::AuthCode() const
{
    QMutexLocker lock(&FStateLock);
    return FAuthCode;
}

void TRESTClient::SetAuthCode(const QString& Value)
{
    QMutexLocker lock(&FStateLock);
    FAuthCode = Value;
}

QString TRESTClient::LastError() const
{
    QMutexLocker lock(&FStateLock);
    return FLastError;
}

void TRESTClient::SetLastError(const QString& AText)
{
    QMutexLocker lock(&FStateLock);
    FLastError = AText;
}

// A null ASource sends an empty body, which differs from a pointer to an empty object: that one
// sends "{}".
int TRESTClient::Do(TMethod AMethod, const TURI& AUri, const QJsonObject* ASource,
                    const QString& AContentType, QJsonObject& AResponse)
{
    const QByteArray body = ASource ? QJsonDocument(*ASource).toJson(QJsonDocument::Compact) : QByteArray();
    const TAnswer answer = Send(AMethod, AUri, body, AContentType, FLimits.MaxJsonBytes);
    return TakeObject(AUri.GetURI(), answer, AResponse);
}

int TRESTClient::Do(TMethod AMethod, const TURI& AUri, const QJsonObject* ASource,
                    const QString& AContentType, QByteArray& AResponse)
{
    const QByteArray body = ASource ? QJsonDocument(*ASource).toJson(QJsonDocument::Compact) : QByteArray();
    const TAnswer answer = Send(AMethod, AUri, body, AContentType, FLimits.MaxRawBytes);
    // Error statuses of the server come with their body too, so a caller must check the status
    // before using the bytes. The body is empty when the transfer itself failed.
    AResponse = answer.Body;
    return answer.Status;
}

// Repeats the request only on 429, under two bounds. With the default limits and no Retry-After,
// each wait is 6000 ms: after ten waits the total is 60000, and the eleventh 429 would make it
// 66000, so the call gives up after 11 requests. MaxAttempts matters for short waits: a
// Retry-After of 0 never adds to the total, and only the 51 attempts end the loop.
int TRESTClient::Do(TMethod AMethod, const TURI& AUri, const QJsonObject* ASource,
                    const QString& AContentType)
{
    const QByteArray body = ASource ? QJsonDocument(*ASource).toJson(QJsonDocument::Compact) : QByteArray();
    // The custom headers belong to every attempt of this one request.
    const QMap<QByteArray, QByteArray> headers = FHeaders;
    qint64 waited = 0;
    for (int attempt = 1;; ++attempt) {
        // Send empties FHeaders after each transfer, so without this a retry would go out without
        // the custom headers.
        FHeaders = headers;
        const TAnswer answer = Send(AMethod, AUri, body, AContentType, FLimits.MaxJsonBytes);
        if (answer.Status != 200 && answer.Status != 204)
            Logger().WriteLog(QStringLiteral("Failed request body was: ") + AUri.GetURI(), lsvError);
        if (answer.Status != 429 || attempt >= FLimits.MaxAttempts)
            return answer.Status;
        const int wait = answer.RetryAfterMs >= 0 ? answer.RetryAfterMs : FLimits.DefaultRetryWaitMs;
        // Tested before waiting: a wait that would pass the limit is not begun at all, not even in
        // part.
        if (waited + wait > FLimits.MaxTotalRetryWaitMs) {
            SetLastError(QCoreApplication::translate("TRESTClient",
                                                     "The server is busy and asked to wait %1 s more; "
                                                     "given up after waiting %2 s.")
                             .arg(wait / 1000)
                             .arg(waited / 1000));
            return answer.Status;
        }
        if (!WaitForRetry(wait)) {
            SetLastError(QCoreApplication::translate("TRESTClient", "Stopped while the server was busy."));
            return answer.Status;
        }
        // Counts the wait that was asked for, not the time measured, so the bound also holds with
        // a replaced waiter that returns at once.
        waited += wait;
    }
}

// Sent like the JSON calls, with the token if one is held. During a sign-in none is held yet, so
// no Authorization header is added, but redirects are still refused: the code and client secret in
// the form stay with the address asked for.
int TRESTClient::PostForm(const TURI& AUri, const QList<QPair<QString, QString>>& AForm,
                          QJsonObject& AResponse)
{
    QByteArray body;
    for (const auto& [key, value] : AForm)
        body += (body.isEmpty() ? "" : "&") + Encode(key) + '=' + Encode(value);
    const TAnswer answer = Send(TMethod::POST, AUri, body,
                                QStringLiteral("application/x-www-form-urlencoded"), FLimits.MaxJsonBytes);
    return TakeObject(AUri.GetURI(), answer, AResponse);
}

int TRESTClient::Download(const TURI& AUri, QByteArray& AResponse)
{
    // The last argument leaves the token out. It also lets redirects be followed and keeps a 401
    // of this address from clearing the account's token.
    const TAnswer answer = Send(TMethod::GET, AUri, {}, {}, FLimits.MaxRawBytes, false);
    AResponse = answer.Body;
    return answer.Status;
}

bool TRESTClient::WaitForRetry(int AMs)
{
    if (FRetryWaiter)
        return FRetryWaiter(AMs);
    // Slices of 50 ms: a Stop ends the wait within that. On the GUI thread the window keeps
    // painting, but takes no input that could start another request.
    const QDeadlineTimer deadline(AMs);
    // processEvents may return early when no events are left, so the sleep below runs on the GUI
    // thread as well and keeps this loop from spinning.
    const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
    while (!deadline.hasExpired()) {
        if (IsScanCancelled())
            return false;
        if (gui)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        // The last slice is cut to the time left: with 20 ms to go it sleeps 20, not 50.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, deadline.remainingTime())));
    }
    return true;
}

TRESTClient::TAnswer TRESTClient::Send(TMethod AMethod, const TURI& AUri, const QByteArray& ABody,
                                       const QString& AContentType, qint64 ACap, bool AWithToken)
{
    const QString address = AUri.GetURI();
    // This test has to come before the lock: FRequestLock is not recursive, so the same thread
    // locking it again would wait for itself for ever. Requests from other threads pass the test
    // and queue at the lock.
    if (FRequestThread.load() == QThread::currentThread()) {
        // A local event loop of this thread came back here: the running request owns the client.
        SetLastError(
            QCoreApplication::translate("TRESTClient", "Another request of this account is running."));
        Logger().WriteLog(QStringLiteral("TRESTClient.Post %1").arg(LastError()), lsvError);
        return {500, {}, -1};
    }
    QMutexLocker lock(&FRequestLock);
    FRequestThread = QThread::currentThread();
    Logger().WriteLog(QStringLiteral("Sending request: ") + address, lsvInfo);
    // Cleared under the lock, so that after a request the last error is either empty or about that
    // request. Authorize relies on this to see whether a message was already set.
    SetLastError({});
    TAnswer answer = Transfer(AMethod, address, ABody, AContentType, ACap, AWithToken);
    FHeaders.clear();
    // The server no longer accepts the token. Dropping it makes the next Authorize sign in again
    // instead of returning at once with the stale one.
    if (answer.Status == 401 && AWithToken)
        SetAuthCode({});
    // Reset while the lock is still held. After unlocking, it could wipe out the mark of the next
    // thread that has already entered.
    FRequestThread = nullptr;
    return answer;
}

// Runs under FRequestLock, taken by Send. It first fills the transport's request from the limits,
// then sorts the result; the order of the branches counts, since one result can match several of
// them.
TRESTClient::TAnswer TRESTClient::Transfer(TMethod AMethod, const QString& AAddress, const QByteArray& ABody,
                                           const QString& AContentType, qint64 ACap, bool AWithToken)
{
    TCloudRequest request;
    request.Method = Verb(AMethod);
    request.Url = AAddress.toLatin1();
    request.Body = ABody;
    request.Cap = ACap;
    request.TimeoutMs = FLimits.TimeoutMs;
    request.LowSpeedBytesPerS = FLimits.LowSpeedBytesPerS;
    request.LowSpeedSeconds = FLimits.LowSpeedSeconds;
    // A redirect followed would carry every header of the request, the token included, to whatever
    // host it names. The providers' interfaces do not redirect, so a request that carries the token
    // follows none; a token-less one may, onto https only.
    request.FollowRedirects = !AWithToken;
    if (!AContentType.isEmpty())
        request.Headers.emplaceBack("Content-Type", AContentType.toUtf8());
    // Read once into a local copy, so the test for emptiness and the header use the same token
    // even if another thread changes it in between.
    const QString token = AuthCode();
    if (AWithToken && !token.isEmpty())
        request.Headers.emplaceBack("Authorization", "Bearer " + token.toUtf8());
    request.Headers.emplaceBack("Accept-Charset", "utf-8");
    for (auto it = FHeaders.cbegin(); it != FHeaders.cend(); ++it)
        request.Headers.emplaceBack(it.key(), it.value());
    // A scan's Stop ends its request where it stands. The picker's listings on the GUI thread are
    // no scan: a Stop does not end them, nor does the flag a stopped scan leaves behind.
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        request.Cancel = &TScanProgress::Instance().CancelFlag();

    const TCloudAnswer received = FTransport->Send(request);
    // Must come before the failure branches below, since the one for a missing HTTP answer would
    // drop the token.
    if (received.Cancelled) {
        // Stopped: no answer, and no fault of the server's or of the sign-in (the token stays).
        SetLastError(QCoreApplication::translate("TRESTClient", "The request for %1 was stopped.")
                         .arg(AAddress));
        Logger().WriteLog(QStringLiteral("TRESTClient.Post %1").arg(LastError()), lsvInfo);
        return {500, {}, -1};
    }
    const QByteArray& body = received.Body;

    TAnswer answer;
    answer.Status = received.Status;
    const QString& reason = received.Reason;
    bool seconds = false;
    // Only the form in whole seconds is understood. A date or a missing header gives -1, and the
    // retry loop then uses its default wait. Values are capped at 3600 s before the
    // multiplication, so "7200" becomes 3600000 ms and the product stays within an int.
    const int retryAfter = received.RetryAfter.trimmed().toInt(&seconds);
    answer.RetryAfterMs =
        seconds && retryAfter >= 0 ? static_cast<int>(std::min(retryAfter, 3600)) * 1000 : -1;
    const QString limit = QString::number(FLimits.TimeoutMs / 1000.0);
    // The limit that ended a request that ran out of time, named as the user can check it.
    const QString stalled = QCoreApplication::translate("TRESTClient", "less than %1 bytes/s for %2 s")
                                .arg(FLimits.LowSpeedBytesPerS)
                                .arg(FLimits.LowSpeedSeconds);
    // Tested first, so that an answer over the cap is reported as too large even if the transport
    // also names a failure.
    if (received.Oversize) {
        SetLastError(QCoreApplication::translate("TRESTClient", "The answer of %1 is larger than %2 bytes.")
                         .arg(AAddress)
                         .arg(ACap));
        answer.Status = 500;
    } else if (!received.Failure.isEmpty() && received.Status == 0) {
        // No HTTP answer: refused, unresolved, TLS or time-out.
        SetLastError(received.Stalled ? QCoreApplication::translate("TRESTClient", "No answer from %1: %2.")
                                                .arg(AAddress, stalled) +
                                            QStringLiteral(" (%1)").arg(received.Failure)
                     : received.TimedOut
                         ? QCoreApplication::translate("TRESTClient", "No answer from %1 within %2 s.")
                                   .arg(AAddress, limit) +
                               QStringLiteral(" (%1)").arg(received.Failure)
                         : received.Failure);
        answer.Status = 500;
        // Nothing came back at all, so the sign-in is given up with the request. A transfer that
        // breaks off after a status has arrived keeps its token.
        SetAuthCode({});
    } else if (!received.Failure.isEmpty() && answer.Status >= 300 && answer.Status < 400 &&
               !received.TimedOut) {
        // A redirect of a token-less request that was not followed: off https, or too many.
        SetLastError(QCoreApplication::translate(
                         "TRESTClient", "The server sent the request for %1 on to %2, which Korvane "
                                        "does not follow: %3")
                         .arg(AAddress, QString::fromLatin1(received.Location), received.Failure));
        answer.Status = 500;
    } else if (!received.Failure.isEmpty()) {
        // A status came, but not the whole answer (cut short, stalled, or a redirect refused):
        // what arrived is no answer.
        SetLastError(received.Stalled
                         ? QCoreApplication::translate("TRESTClient", "The answer of %1 stalled: %2.")
                                   .arg(AAddress, stalled) +
                               QStringLiteral(" (%1)").arg(received.Failure)
                     : received.TimedOut
                         ? QCoreApplication::translate("TRESTClient",
                                                       "The answer of %1 did not arrive whole within %2 s.")
                                   .arg(AAddress, limit) +
                               QStringLiteral(" (%1)").arg(received.Failure)
                         : QCoreApplication::translate("TRESTClient", "The answer of %1 broke off: %2")
                               .arg(AAddress, received.Failure));
        // Replaces the status received: a 200 whose body broke off halfway would otherwise pass
        // for a complete answer. The part that arrived is not handed on.
        answer.Status = 500;
    } else if (answer.Status >= 300 && answer.Status < 400 && AWithToken) {
        const QUrl target = QUrl::fromEncoded(AAddress.toLatin1())
                                .resolved(QUrl::fromEncoded(received.Location, QUrl::TolerantMode));
        SetLastError(QCoreApplication::translate("TRESTClient",
                                                 "The server sent the request for %1 on to %2. Korvane "
                                                 "follows no redirect with the sign-in of an account.")
                         .arg(AAddress, target.toDisplayString()));
    } else {
        answer.Body = body;
    }
    // A 500 without a body covers the failures named above, whose message is already set and must
    // not be overwritten by the status line below.
    if (answer.Status == 500 && answer.Body.isEmpty()) {
        Logger().WriteLog(QStringLiteral("TRESTClient.Post %1").arg(LastError()), lsvError);
    } else if (answer.Status >= 400) {
        const QJsonObject parsed = ParseResponse(body);
        // The provider's own summary says more than the status line.
        const QString summary = parsed.value(QStringLiteral("error_summary")).toString();
        // For status 409, reason "Conflict" and summary "path/not_found" this gives "409 Conflict:
        // path/not_found". A body that is not a JSON object has no summary and leaves the status
        // line alone.
        SetLastError(QStringLiteral("%1 %2").arg(answer.Status).arg(reason) +
                     (summary.isEmpty() ? QString() : QStringLiteral(": ") + summary));
        Logger().WriteLog(QStringLiteral("TRESTClient.Post %1, %2, body: %3")
                              .arg(answer.Status)
                              .arg(LastError(), Compact(parsed)),
                          lsvError);
    } else if (answer.Status != 200) {
        Logger().WriteLog(QStringLiteral("TRESTClient.Post: %1, %2, body: %3")
                              .arg(answer.Status)
                              .arg(reason, Compact(ParseResponse(body))),
                          lsvError);
    }
    return answer;
}

// With a token held this returns true without asking the server, so a token that has expired shows
// only as a 401 on a later request. Otherwise it fetches the credentials, gets a code through the
// browser and exchanges that code for a token.
bool TRESTClient::Authorize()
{
    SetLastError({});
    // Both flags describe the last call only; callers use them to tell a user who gave up or a
    // missing client id from a real error.
    FSignInCancelled = false;
    FLacksCredentials = false;
    if (!AuthCode().isEmpty())
        return true;
    // Has to run before the test for a client id below, which may be filled in only now.
    if (FCredentialSource)
        FCredentialSource(*this);
    if (FAuthorizeParams.value(QStringLiteral("ClientID")).isEmpty()) {
        FLacksCredentials = true;
        SetLastError(QCoreApplication::translate("TRESTClient",
                                                 "This build of Korvane has no cloud credentials: register "
                                                 "an application with the provider and enter its key on "
                                                 "the Cloud page of the settings."));
        Logger().WriteLog(QStringLiteral("TRESTClient.Authorize ") + LastError(), lsvError);
        return false;
    }
    QString code, verifier, redirect;
    if (!SignInInBrowser(code, verifier, redirect)) {
        Logger().WriteLog(QStringLiteral("TRESTClient.Authorize ") + LastError(), lsvError);
        return false;
    }
    // The exchange must repeat the redirect address of the browser step, port included, and
    // present the verifier whose challenge was sent there; the provider checks both against the
    // code.
    QList<QPair<QString, QString>> form{{QStringLiteral("code"), code},
                                        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                        {QStringLiteral("client_id"), FAuthorizeParams.value("ClientID")},
                                        {QStringLiteral("code_verifier"), verifier},
                                        {QStringLiteral("redirect_uri"), redirect}};
    // The secret is optional: without one, the verifier alone ties the exchange to this sign-in.
    if (!FAuthorizeParams.value(QStringLiteral("ClientSecret")).isEmpty())
        form.append({QStringLiteral("client_secret"), FAuthorizeParams.value("ClientSecret")});
    QJsonObject token;
    const int status =
        PostForm(TURI(FAuthorizeParams.value(QStringLiteral("AccessTokenEndpoint"))), form, token);
    const QString access = token.value(QStringLiteral("access_token")).toString();
    if (status != 200 || access.isEmpty()) {
        // A failed request has left its own message. It is empty when the server answered 200 with
        // valid JSON but no "access_token".
        if (LastError().isEmpty())
            SetLastError(QCoreApplication::translate("TRESTClient", "The sign-in gave no access token."));
        Logger().WriteLog(QStringLiteral("TRESTClient.Authorize ") + LastError(), lsvError);
        return false;
    }
    FUserID = token.value(QStringLiteral("uid")).toString();
    FAccountID = token.value(QStringLiteral("account_id")).toString();
    // Stored only after the exchange has succeeded; a failed sign-in leaves the client without a
    // token.
    SetAuthCode(access);
    return true;
}

// Runs the browser step on the GUI thread and waits for it, whichever thread calls. The three
// results are set only when true is returned.
bool TRESTClient::SignInInBrowser(QString& ACode, QString& AVerifier, QString& ARedirect)
{
    TSignInPresenter presenter;
    {
        // Copied so that the lock is not held while the presenter runs, which can take minutes.
        // Checking here fails early, before the GUI thread is asked.
        QMutexLocker lock(&gPresenterLock);
        presenter = gPresenter;
    }
    if (!presenter) {
        SetLastError(QCoreApplication::translate("TRESTClient", "Signing in needs the program's windows."));
        return false;
    }
    // Shared with the GUI thread, which may still run the sign-in after a Stop released this one.
    struct TState
    {
        QString Code, Error, Redirect;
        bool Cancelled = false;
    };
    auto state = std::make_shared<TState>();
    const QString verifier = TOAuthLoopback::MakeVerifier();
    // Copies, because the question may outlive this call and even the client: it captures no
    // "this" and touches no member.
    const QMap<QString, QString> params = FAuthorizeParams;
    const quint16 port = FRedirectPort;
    auto question = [state, verifier, params, port] {
        const QString expected = TOAuthLoopback::MakeState();
        TOAuthLoopback listener(expected);
        // Listening comes before the address is built: with port 0 the real port is known only
        // now, and RedirectUri has to name it.
        if (!listener.Listen(port)) {
            state->Error =
                QCoreApplication::translate("TRESTClient", "Cannot listen on 127.0.0.1 port %1.").arg(port);
            return;
        }
        state->Redirect = listener.RedirectUri();
        QUrl url(params.value(QStringLiteral("AuthorizationEndpoint")));
        // Starts from the endpoint's own query, so parameters already in the configured address
        // are kept.
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), params.value(QStringLiteral("ClientID")));
        query.addQueryItem(QStringLiteral("redirect_uri"), state->Redirect);
        // The listener was created with this same value, which ties the redirect it receives to
        // this sign-in.
        query.addQueryItem(QStringLiteral("state"), expected);
        query.addQueryItem(QStringLiteral("code_challenge"), TOAuthLoopback::Challenge(verifier));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        if (!params.value(QStringLiteral("Scope")).isEmpty())
            query.addQueryItem(QStringLiteral("scope"), params.value(QStringLiteral("Scope")));
        url.setQuery(query);
        TSignInPresenter show;
        {
            QMutexLocker lock(&gPresenterLock);
            show = gPresenter;
        }
        if (show)
            show(url, listener);
        // Reached with work left when the presenter returned early or has been removed since the
        // first check.
        if (!listener.IsFinished())
            listener.WaitForRedirect(kSignInTimeoutMs);
        state->Code = listener.Code();
        state->Error = listener.Error();
        state->Cancelled = listener.IsCancelled();
    };
    const bool ran = AskOnGuiThread(question, [] { return IsScanCancelled(); });
    // When ran is false the GUI thread may still be writing the shared state, so it is read only
    // after ran has been tested, here and below.
    FSignInCancelled = ran && state->Cancelled;
    if (!ran || state->Code.isEmpty()) {
        // No code and no error text means the user gave up; an error such as a port in use is
        // passed on as it stands.
        SetLastError(!ran ? QCoreApplication::translate("TRESTClient", "The sign-in was stopped.")
                     : state->Error.isEmpty()
                         ? QCoreApplication::translate("TRESTClient", "The sign-in was cancelled.")
                         : state->Error);
        return false;
    }
    ACode = state->Code;
    AVerifier = verifier;
    ARedirect = state->Redirect;
    return true;
}
