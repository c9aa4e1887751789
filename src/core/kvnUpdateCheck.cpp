/*
 * Fetches a short text list over HTTP(S), reads a version, an address and a checksum from it and
 * reports whether the version is newer than the program's. Start sends the request, ReplyData
 * gathers the body under a size limit, and ReplyFinished checks the status, parses and compares.
 * FReply marks the check in progress: success and failure both clear it before Done stores the
 * answer and emits Finished. The address of the list and every redirection pass the same test,
 * IsAllowedUpdateUrl.
 */
#include "core/kvnUpdateCheck.h"

#include "core/kvnLanguages.h"
#include "core/kvnUpdateDownload.h"
#include "core/kvnUtils.h"
#include "core/WinUtils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

QString DecodeList(const QByteArray& data)
{
    if (const auto bom = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*bom);
        return decoder.decode(data);
    }
    // Bytes that are not valid UTF-8 are read again as Latin-1, which has a character for every
    // byte and so cannot fail.
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(data);
    return utf8.hasError() ? QString::fromLatin1(data) : text;
}

// Blanks and control characters, as the list's values are trimmed of both.
QString TrimControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 0x20)
        ++first;
    while (last > first && text[last - 1].unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

// The integer conversion the version numbers go through: leading blanks, a sign, and "$" or "0x"
// for hexadecimal are accepted; anything else, or nothing, fails.
bool ToInteger(const QString& token, qint64& value)
{
    // For example " -$1F" drops the blank, notes the sign, takes base 16 from "$" and gives -31.
    QString t = token;
    qsizetype i = 0;
    while (i < t.size() && t[i] == QLatin1Char(' '))
        ++i;
    t = t.mid(i);
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t[0] == QLatin1Char('-');
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t = t.mid(1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty())
        return false;
    // toLongLong would itself take blanks, a second sign or another "0x", so only plain digits get
    // through; isDigit also accepts digits of other scripts, hence the ASCII limit.
    for (const QChar c : t)
        if (!(c.isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(c))) ||
            c.unicode() > 0x7f)
            return false;
    bool ok = false;
    value = t.toLongLong(&ok, base);
    if (negative)
        value = -value;
    return ok;
}

TUpdateCheck::TAnswer Failure(const QString& why)
{
    TUpdateCheck::TAnswer answer;
    answer.Error = why;
    return answer;
}

} // namespace

bool ParseUpdateList(QString& Version, QString& DownloadUrl, const QByteArray& data)
{
    QString sha256;
    return ParseUpdateList(Version, DownloadUrl, sha256, data);
}

bool ParseUpdateList(QString& Version, QString& DownloadUrl, QString& Sha256, const QByteArray& data)
{
    Version.clear();
    DownloadUrl.clear();
    Sha256.clear();
    bool haveVersion = false;
    bool haveUrl = false;
    bool haveSha = false;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString& line : DecodeList(data).split(lineBreak)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = line.left(colon);
        const QString value = TrimControls(line.mid(colon + 1));
        // The flag is set even for an empty value, so a later line with the same key cannot fill
        // it in.
        if (!haveVersion && name.compare(QLatin1String("Version"), Qt::CaseInsensitive) == 0) {
            Version = value;
            haveVersion = true;
        } else if (!haveUrl && name.compare(QLatin1String("DownloadUrl"), Qt::CaseInsensitive) == 0) {
            DownloadUrl = value;
            haveUrl = true;
        } else if (!haveSha && name.compare(QLatin1String("Sha256"), Qt::CaseInsensitive) == 0) {
            Sha256 = value;
            haveSha = true;
        }
    }
    return !Version.isEmpty() && !DownloadUrl.isEmpty();
}

bool IsValidVersionText(const QString& version)
{
    // Nine digits per number keep every part inside a 32-bit integer.
    static const QRegularExpression shape(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    return shape.match(version).hasMatch();
}

bool IsNewerVersion(const QString& Remote, const QString& Local)
{
    int remotePos = 1;
    int localPos = 1;
    for (;;) {
        qint64 remote = 0;
        qint64 local = 0;
        if (!ToInteger(ExtractToken(remotePos, Remote, QLatin1Char('.')), remote))
            return false;
        if (!ToInteger(ExtractToken(localPos, Local, QLatin1Char('.')), local) || remote < local)
            return false;
        if (remote > local)
            return true;
    }
}

bool IsNewerVersion(const QString& Remote)
{
    const QString local = GetAppFileVersion();
    return IsNewerVersion(Remote, local.isEmpty() ? QStringLiteral("0.0.0.0") : local);
}

bool IsAllowedUpdateUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && IsLoopbackHost(url.host()));
}

TUpdateCheck::TUpdateCheck(QObject* parent) : QObject(parent), FManager(new QNetworkAccessManager(this))
{
    FManager->setCookieJar(nullptr);
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this,
            [this] { Fail(Translate(QStringLiteral("The server did not answer in time."))); });
}

TUpdateCheck::~TUpdateCheck()
{
    Cancel();
}

void TUpdateCheck::Start(const QUrl& url)
{
    Cancel();
    FBody.clear();
    const QUrl address = url.isEmpty() ? QUrl(GetUpdateListURL()) : url;
    if (!IsAllowedUpdateUrl(address)) {
        // Queued, so that the answer never arrives inside Start.
        QMetaObject::invokeMethod(
            this,
            [this, address] {
                Done(Failure(
                    Translate(QStringLiteral("Refused address: %1")).arg(address.toDisplayString())));
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(address);
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    // Each redirection waits until redirectAllowed is emitted, so the next address is checked
    // before it is contacted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    FReply = FManager->get(request);
    connect(FReply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (IsAllowedUpdateUrl(target))
            emit FReply->redirectAllowed();
        else
            Fail(Translate(QStringLiteral("Refused redirection to %1")).arg(target.toDisplayString()));
    });
    connect(FReply, &QNetworkReply::readyRead, this, &TUpdateCheck::ReplyData);
    connect(FReply, &QNetworkReply::finished, this, &TUpdateCheck::ReplyFinished);
    // Started once and not renewed by arriving data, so it bounds the whole check, redirections
    // included.
    FDeadline.start(FTimeoutMs);
}

void TUpdateCheck::Cancel()
{
    FDeadline.stop();
    if (QNetworkReply* reply = FReply.data()) {
        // abort() emits finished at once; clearing FReply and disconnecting beforehand keeps
        // ReplyFinished from answering for a cancelled check. deleteLater is needed because Fail
        // can get here from one of the reply's own signals.
        FReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void TUpdateCheck::Fail(const QString& reason)
{
    Cancel();
    Done(Failure(reason));
}

void TUpdateCheck::ReplyData()
{
    if (!FReply)
        return;
    // The announced length stops a large body early; it reads 0 when the header is absent, so the
    // bytes received are counted too.
    const qint64 announced = FReply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > kMaxListBytes || FBody.size() + FReply->bytesAvailable() > kMaxListBytes) {
        Fail(Translate(QStringLiteral("The answer is too large for an update list.")));
        return;
    }
    FBody += FReply->readAll();
}

void TUpdateCheck::ReplyFinished()
{
    if (!FReply)
        return;
    // Takes what is still buffered; ReplyData may call Fail, which clears FReply and has already
    // answered.
    ReplyData();
    if (!FReply)
        return; // the size check failed
    QNetworkReply* reply = FReply.data();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString error = reply->error() != QNetworkReply::NoError ? reply->errorString() : QString();
    // Cleared before Done, so IsRunning is false inside a Finished handler and a new Start there
    // does not cancel this reply.
    FReply = nullptr;
    FDeadline.stop();
    reply->deleteLater();
    if (!error.isEmpty()) {
        Done(Failure(error));
        return;
    }
    // Codes such as 404 already count as a reply error above; this catches the rest, such as 204.
    if (status != 200) {
        Done(Failure(Translate(QStringLiteral("The server answered with status %1.")).arg(status)));
        return;
    }
    QString version;
    QString downloadUrl;
    QString sha256;
    if (!ParseUpdateList(version, downloadUrl, sha256, FBody) || !IsValidVersionText(version)) {
        Done(Failure(Translate(QStringLiteral("The answer is no update list."))));
        return;
    }
    // A malformed checksum becomes an empty one, which TUpdateDownload::Run turns down; Run also
    // tests the download address.
    Done({IsNewerVersion(version) ? ucNewerVersion : ucUpToDate,
          version,
          {},
          QUrl(downloadUrl),
          TUpdateDownload::ParseSha256(sha256)});
}

void TUpdateCheck::Done(TAnswer answer)
{
    FAnswer = std::move(answer);
    emit Finished(FAnswer);
}
