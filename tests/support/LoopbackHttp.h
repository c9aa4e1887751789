#pragma once

#include <functional>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class QTcpSocket;
class QUrl;

namespace kvntest {

// One request as a fake server on 127.0.0.1 received it.
struct HttpRequest
{
    QByteArray method;
    QString path;
    QString query;                        // fully encoded, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QJsonObject json() const;
};

// Takes the first whole request off the front of AData; false while it is not all there.
bool takeHttpRequest(QByteArray& AData, HttpRequest& ARequest);

// Reads the requests of one connection as they come (several per connection), records each in
// ALog and writes AAnswer's reply. The socket deletes itself when the client disconnects.
void serveHttp(QTcpSocket* ASocket, QList<HttpRequest>& ALog,
               std::function<QByteArray(const HttpRequest&)> AAnswer);

// A complete HTTP/1.1 answer; AExtra holds further header lines, each ended by "\r\n".
QByteArray httpReply(int AStatus, const QByteArray& ABody, const QByteArray& AType = "application/json",
                     const QByteArray& AExtra = {});

// A GET of AUrl (http) as a browser sends it, on this thread: its events run until the whole answer
// is in, the server closes, or ATimeoutMs pass. The answer's status; 0 when none came. Plays the
// browser of a sign-in without QNetworkAccessManager, whose thread of its own hands its work over
// by Qt's uninstrumented locks, which ThreadSanitizer reports as races.
int browserGet(const QUrl& AUrl, int ATimeoutMs = 10000);

} // namespace kvntest
