#pragma once

#include <functional>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class QTcpSocket;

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

} // namespace kvntest
