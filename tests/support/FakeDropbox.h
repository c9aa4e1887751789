#pragma once

#include "LoopbackHttp.h"

#include <functional>
#include <map>
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace kvntest {

// A Dropbox account in memory, served over real HTTP on 127.0.0.1: the subset of the API v2 that the
// Dropbox source uses (list_folder with pages, continue, create_folder_v2, delete_v2, permanently_delete,
// move_v2, get_thumbnail, the icon archive) and the token endpoint of the sign-in. One server stands for
// the API, content and web hosts. Every request is recorded. Lives on the test's thread; the client's
// local event loop serves it.
class FakeDropbox
{
public:
    using Request = HttpRequest;
    struct Entry
    {
        QString display; // path_display: "/Photos/a.jpg"
        bool folder = false;
        QString contentHash; // empty: the answer has no content_hash member
        qint64 size = 0;
        QByteArray thumbnail; // answered by get_thumbnail when not empty
    };

    FakeDropbox();
    ~FakeDropbox();

    QString base() const; // "http://127.0.0.1:<port>"
    void addFolder(const QString& display);
    void addFile(const QString& display, const QString& contentHash, qint64 size = 100,
                 const QByteArray& thumbnail = {});
    // Removes the entry and everything below it, as if it had been deleted elsewhere.
    void remove(const QString& display);
    bool exists(const QString& pathLower) const { return m_entries.contains(pathLower.toLower()); }
    QStringList trashed() const { return m_trashed; }
    QStringList pathsLower() const;

    // Entries in a listing page; small enough that a listing takes several pages.
    int pageSize = 2;
    // Listings give files before their folders (the provider does not promise an order).
    bool filesFirst = false;
    // Raw entries appended to every listing (deleted entries, hostile members).
    QJsonArray extraEntries;
    QString token = QStringLiteral("good-token"); // the bearer the server accepts
    QString code = QStringLiteral("the-code");    // the code the token endpoint accepts
    QByteArray iconArchive;                       // the ZIP served at the icon address; empty gives 404
    // The next `count` requests to `path` are answered with status 429 and this Retry-After.
    void throttle(const QString& path, int count, const QByteArray& retryAfter);
    // Answers every request with this raw HTTP text (broken servers); empty switches it off.
    QByteArray rawAnswer;

    QList<Request> requests;
    QStringList paths() const; // request paths in order

private:
    QByteArray answer(const Request& request);
    QByteArray listing(const QString& folderLower, bool recursive);
    QByteArray page(const QString& cursor);
    static QJsonObject metadata(const QString& lower, const Entry& entry);

    QTcpServer m_server;
    std::map<QString, Entry> m_entries; // by path_lower
    QStringList m_trashed;
    QHash<QString, QJsonArray> m_cursors;
    QMap<QString, QPair<int, QByteArray>> m_throttle;
    int m_nextCursor = 0;
};

} // namespace kvntest
