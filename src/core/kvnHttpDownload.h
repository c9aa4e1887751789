#pragma once

#include <functional>
#include <QByteArray>
#include <QString>
#include <QUrl>

// Received and total bytes as the transfer goes (total -1 while unknown).
using THttpWorkHandler = std::function<void(qint64 received, qint64 total)>;

// Fetches a URL (HTTP or HTTPS) and waits for it, running a local event loop. With a file name,
// the body is also saved there (its folders made). Any failure - a network error, an HTTP status
// other than 2xx, a save that fails - answers an empty array.
QByteArray HttpDownload(const QUrl& url, const QString& fileName = {}, const THttpWorkHandler& onWork = {});
