/*
 * Downloads one file on a worker thread and keeps it only when its SHA-256 matches the one given.
 * Start ends an earlier worker, then creates a thread that executes Run; the result is queued back
 * to the object's thread, where Join frees the worker before Finished is emitted. FStop carries
 * the stop request to the worker: the destructor and Start set it and wait. Run drives the network
 * through an event loop of its own, so it may block without holding up the caller.
 */
#include "core/kvnUpdateDownload.h"

#include "core/kvnLanguages.h"
#include "core/kvnUpdateCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

namespace {

// How often the worker looks at the cancel flag while it waits for the network.
constexpr int kCancelPollMs = 50;

} // namespace

TUpdateDownload::TUpdateDownload(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<TUpdateDownload::TResult>("TUpdateDownload::TResult");
}

TUpdateDownload::~TUpdateDownload()
{
    FStop = true;
    Join();
}

void TUpdateDownload::Join()
{
    // Must not run on the worker itself, which would then wait for its own end.
    if (!FThread)
        return;
    FThread->wait();
    delete FThread;
    FThread = nullptr;
}

QString TUpdateDownload::TargetFileName(const QUrl& url, const QString& folder)
{
    // The suffix comes from the path alone: "/files/setup.exe?x=1" gives "Update.exe", and a path
    // with no plain suffix gives "Update".
    const QString suffix = QFileInfo(url.path()).suffix();
    // Only a plain suffix: the name is ours, not the server's.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    const QString name =
        QStringLiteral("Update") + (plain.match(suffix).hasMatch() ? QLatin1Char('.') + suffix : QString());
    return QDir(folder).filePath(name);
}

QByteArray TUpdateDownload::ParseSha256(const QString& text)
{
    // fromHex skips characters that are not hexadecimal, so the shape is tested first; 64 digits
    // give the 32 bytes Run asks for.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    const QString trimmed = text.trimmed();
    return hex.match(trimmed).hasMatch() ? QByteArray::fromHex(trimmed.toLatin1()) : QByteArray();
}

void TUpdateDownload::Start(const QUrl& url, const QByteArray& sha256, const QString& folder)
{
    // The flag goes back to false only after the join; sooner, the old worker might miss it.
    FStop = true;
    Join();
    FStop = false;
    const QString fileName = TargetFileName(url, folder);
    FThread = QThread::create([this, url, sha256, fileName] {
        const TResult result = Run(url, sha256, fileName);
        // Queued to the window's thread, where the worker is joined.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                Join();
                emit Finished(result);
            },
            Qt::QueuedConnection);
    });
    FThread->start();
}

TUpdateDownload::TResult TUpdateDownload::Run(const QUrl& url, const QByteArray& sha256,
                                              const QString& fileName)
{
    auto failed = [](const QString& why) { return TResult{udFailed, {}, why}; };
    if (sha256.size() != 32)
        return failed(Translate(QStringLiteral("The update list gives no checksum for the file.")));
    if (!IsAllowedUpdateUrl(url))
        return failed(Translate(QStringLiteral("Refused address: %1")).arg(url.toDisplayString()));
    if (!QDir().mkpath(QFileInfo(fileName).path()))
        return failed(
            Translate(QStringLiteral("The folder %1 cannot be made.")).arg(QFileInfo(fileName).path()));

    // QSaveFile writes to a temporary file, so anything already under fileName stays until
    // commit().
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Made here because network objects belong to the thread that creates them.
    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = manager.get(request);
    QString error;
    qint64 received = 0;
    // Neither -1 nor a percentage, so the first block reports progress.
    int shown = -2;
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    QTimer poll;
    auto stop = [&](const QString& why) {
        // The first reason is kept; the abort that follows ends the reply with a less telling
        // error.
        if (error.isEmpty())
            error = why;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
        if (IsAllowedUpdateUrl(target))
            emit reply->redirectAllowed();
        else
            stop(Translate(QStringLiteral("Refused redirection to %1")).arg(target.toDisplayString()));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray block = reply->readAll();
        received += block.size();
        if (received > kMaxBytes) {
            stop(Translate(QStringLiteral("The file is larger than any update.")));
            return;
        }
        hash.addData(block);
        if (file.write(block) != block.size()) {
            stop(file.errorString());
            return;
        }
        // Renewed with each block, so it limits silence, not the length of the download.
        stall.start(FStallMs);
        const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // 300 of 1200 bytes give 25; -1 stands for an unknown length.
        const int percent = total > 0 ? int(qMin<qint64>(100, received * 100 / total)) : -1;
        if (percent != shown) {
            shown = percent;
            emit Progress(percent);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&stall, &QTimer::timeout, reply,
                     [&] { stop(Translate(QStringLiteral("The server stopped sending the file."))); });
    QObject::connect(&poll, &QTimer::timeout, reply, [&] {
        if (FStop)
            reply->abort();
    });
    stall.start(FStallMs);
    poll.start(kCancelPollMs);
    // A quit sent before exec() would be lost, so a finished reply must not enter the loop.
    if (!reply->isFinished())
        loop.exec();
    poll.stop();
    stall.stop();

    // Read before the reply is deleted below.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error.isEmpty() && reply->error() != QNetworkReply::NoError && !FStop)
        error = reply->errorString();
    delete reply;
    // A stop request outranks every error and gives udCancelled without a text.
    if (FStop) {
        file.cancelWriting();
        return {udCancelled, {}, {}};
    }
    if (error.isEmpty() && status != 200)
        error = Translate(QStringLiteral("The server answered with status %1.")).arg(status);
    if (error.isEmpty() && announced > 0 && received != announced)
        error = Translate(QStringLiteral("The download ended after %1 of %2 bytes."))
                    .arg(received)
                    .arg(announced);
    // Compared last; only a match lets the temporary file take the final name.
    if (error.isEmpty() && hash.result() != sha256)
        error = Translate(QStringLiteral("The file's checksum is not the one the update list gives."));
    if (!error.isEmpty()) {
        file.cancelWriting();
        return failed(error);
    }
    if (!file.flush() || !file.commit())
        return failed(file.errorString());
    return {udDone, fileName, {}};
}
