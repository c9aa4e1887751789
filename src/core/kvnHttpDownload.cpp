/*
 * Runs one GET request to its end inside the call and hands back the body, saving it first when a
 * file name is given. The network manager lives only for the call, and a failure is logged before
 * the empty result goes out.
 */
#include "core/kvnHttpDownload.h"

#include "core/kvnScanLog.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace {

// A stalled transfer gives up after 60 s without data; a slow one that still moves goes on.
constexpr int kTransferTimeoutMs = 60'000;

} // namespace

QByteArray HttpDownload(const QUrl& url, const QString& fileName, const THttpWorkHandler& onWork)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    if (onWork)
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, onWork);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished would not signal again, and the loop would never quit. Clicks and
    // keys wait until the loop ends.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    // 0 when the reply carries no HTTP status; the network error alone then decides.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray body = reply->readAll();
    const bool failed =
        reply->error() != QNetworkReply::NoError || (status != 0 && (status < 200 || status > 299));
    if (failed) {
        Logger().WriteLog(
            QStringLiteral("Download failed: %1 (%2)").arg(url.toString(), reply->errorString()), lsvError);
        reply->deleteLater();
        return {};
    }
    reply->deleteLater();
    if (fileName.isEmpty())
        return body;
    QSaveFile out(fileName);
    // The order counts: the folder must exist before the open, and the target is replaced only by
    // the commit, after all bytes are written.
    const bool saved = kvn::fs::makePath(kvn::fs::parentPath(fileName)) && out.open(QIODevice::WriteOnly) &&
                       out.write(body) == body.size() && out.flush() && out.commit();
    if (!saved) {
        Logger().WriteLog(QStringLiteral("Download not saved: %1 (%2)").arg(fileName, out.errorString()),
                          lsvError);
        return {};
    }
    return body;
}
