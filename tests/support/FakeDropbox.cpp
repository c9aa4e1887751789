#include "FakeDropbox.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

namespace kvntest {

FakeDropbox::FakeDropbox()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serveHttp(socket, requests,
                      [this](const Request& r) { return rawAnswer.isEmpty() ? answer(r) : rawAnswer; });
    });
    m_server.listen(QHostAddress::LocalHost);
}

FakeDropbox::~FakeDropbox() = default;

QString FakeDropbox::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FakeDropbox::addFolder(const QString& display)
{
    m_entries[display.toLower()] = Entry{display, true, {}, 0, {}};
}

void FakeDropbox::remove(const QString& display)
{
    const QString lower = display.toLower();
    std::erase_if(m_entries, [&](const auto& entry) {
        return entry.first == lower || entry.first.startsWith(lower + '/');
    });
}

void FakeDropbox::addFile(const QString& display, const QString& contentHash, qint64 size,
                          const QByteArray& thumbnail)
{
    m_entries[display.toLower()] = Entry{display, false, contentHash, size, thumbnail};
}

QStringList FakeDropbox::pathsLower() const
{
    QStringList all;
    for (const auto& [lower, entry] : m_entries)
        all << lower;
    return all;
}

void FakeDropbox::throttle(const QString& path, int count, const QByteArray& retryAfter)
{
    m_throttle[path] = {count, retryAfter};
}

QStringList FakeDropbox::paths() const
{
    QStringList all;
    for (const Request& r : requests)
        all << r.path;
    return all;
}

QJsonObject FakeDropbox::metadata(const QString& lower, const Entry& entry)
{
    QJsonObject m{{".tag", entry.folder ? "folder" : "file"},
                  {"name", entry.display.mid(entry.display.lastIndexOf('/') + 1)},
                  {"path_lower", lower},
                  {"path_display", entry.display},
                  {"id", "id:" + lower}};
    if (!entry.folder) {
        m["size"] = entry.size;
        m["server_modified"] = "2024-05-01T10:00:00Z";
        m["client_modified"] = "2024-04-30T09:00:00Z";
        if (!entry.contentHash.isEmpty())
            m["content_hash"] = entry.contentHash;
    }
    return m;
}

QByteArray FakeDropbox::answer(const Request& r)
{
    if (m_throttle.contains(r.path) && m_throttle[r.path].first > 0) {
        --m_throttle[r.path].first;
        return httpReply(429, "{\"error_summary\":\"too_many_requests/\"}", "application/json",
                         "Retry-After: " + m_throttle[r.path].second + "\r\n");
    }
    if (r.path == "/static/images/dropbox-api-icons.zip")
        return iconArchive.isEmpty() ? httpReply(404, "") : httpReply(200, iconArchive, "application/zip");
    if (r.path == "/oauth2/token") {
        const QUrlQuery form(QString::fromLatin1(r.body));
        if (form.queryItemValue("code") != code || form.queryItemValue("code_verifier").size() < 43)
            return httpReply(400, "{\"error\":\"invalid_grant\"}");
        return httpReply(200, QJsonDocument(QJsonObject{{"access_token", token},
                                                        {"token_type", "bearer"},
                                                        {"account_id", "dbid:1"},
                                                        {"uid", "1"}})
                                  .toJson(QJsonDocument::Compact));
    }
    if (r.headers.value("authorization") != "Bearer " + token.toUtf8())
        return httpReply(401, "{\"error_summary\":\"invalid_access_token/\"}");
    const QJsonObject in = r.json();
    if (r.path == "/2/files/list_folder") {
        const QString path = in["path"].toString().toLower();
        if (!path.isEmpty() && (!m_entries.count(path) || !m_entries[path].folder))
            return httpReply(409, "{\"error_summary\":\"path/not_found/\"}");
        return listing(path, in["recursive"].toBool());
    }
    if (r.path == "/2/files/list_folder/continue")
        return page(in["cursor"].toString());
    if (r.path == "/2/files/create_folder_v2") {
        const QString path = in["path"].toString();
        if (m_entries.count(path.toLower()))
            return httpReply(409, "{\"error_summary\":\"path/conflict/folder/\"}");
        addFolder(path);
        return httpReply(
            200,
            QJsonDocument(QJsonObject{{"metadata", metadata(path.toLower(), m_entries[path.toLower()])}})
                .toJson(QJsonDocument::Compact));
    }
    // The v2 endpoints answer {"metadata": ...}; their deprecated first versions are not served.
    if (r.path == "/2/files/delete_v2") {
        const QString path = in["path"].toString().toLower();
        if (!m_entries.count(path))
            return httpReply(409, "{\"error_summary\":\"path_lookup/not_found/\"}");
        const QJsonObject meta = metadata(path, m_entries[path]);
        m_entries.erase(path);
        m_trashed << path;
        return httpReply(200, QJsonDocument(QJsonObject{{"metadata", meta}}).toJson(QJsonDocument::Compact));
    }
    if (r.path == "/2/files/permanently_delete") {
        const QString path = in["path"].toString().toLower();
        if (!m_entries.count(path))
            return httpReply(409, "{\"error_summary\":\"path_lookup/not_found/\"}");
        m_entries.erase(path);
        return httpReply(200, "null");
    }
    if (r.path == "/2/files/move_v2") {
        const QString from = in["from_path"].toString().toLower();
        const QString to = in["to_path"].toString();
        const QString parent = to.left(to.lastIndexOf('/')).toLower();
        if (!m_entries.count(from) || m_entries.count(to.toLower()) ||
            (!parent.isEmpty() && !m_entries.count(parent)))
            return httpReply(409, "{\"error_summary\":\"to/conflict/\"}");
        Entry moved = m_entries[from];
        moved.display = to;
        m_entries.erase(from);
        m_entries[to.toLower()] = moved;
        return httpReply(200, QJsonDocument(QJsonObject{{"metadata", metadata(to.toLower(), moved)}})
                                  .toJson(QJsonDocument::Compact));
    }
    if (r.path == "/2/files/get_thumbnail") {
        const QString path = QJsonDocument::fromJson(r.headers.value("dropbox-api-arg"))
                                 .object()["path"]
                                 .toString()
                                 .toLower();
        if (!m_entries.count(path) || m_entries[path].thumbnail.isEmpty())
            return httpReply(409, "{\"error_summary\":\"unsupported_extension/\"}");
        return httpReply(200, m_entries[path].thumbnail, "image/jpeg");
    }
    return httpReply(404, "");
}

QByteArray FakeDropbox::listing(const QString& folderLower, bool recursive)
{
    QJsonArray folders, files;
    const QString prefix = folderLower + '/';
    for (const auto& [lower, entry] : m_entries) {
        if (!lower.startsWith(prefix))
            continue;
        if (!recursive && lower.mid(prefix.size()).contains('/'))
            continue;
        (entry.folder ? folders : files).append(metadata(lower, entry));
    }
    QJsonArray all;
    if (recursive && !folderLower.isEmpty() && m_entries.count(folderLower))
        all.append(metadata(folderLower, m_entries[folderLower])); // the folder itself, as the API does
    for (const QJsonValue& v : filesFirst ? files : folders)
        all.append(v);
    for (const QJsonValue& v : filesFirst ? folders : files)
        all.append(v);
    for (const QJsonValue& v : extraEntries)
        all.append(v);
    const QString cursor = QString::number(++m_nextCursor);
    m_cursors[cursor] = all;
    return page(cursor);
}

QByteArray FakeDropbox::page(const QString& cursor)
{
    if (!m_cursors.contains(cursor))
        return httpReply(409, "{\"error_summary\":\"reset/\"}");
    QJsonArray rest = m_cursors.take(cursor);
    QJsonArray now;
    while (!rest.isEmpty() && now.size() < pageSize) {
        now.append(rest.first());
        rest.removeFirst();
    }
    QString next = cursor;
    if (!rest.isEmpty()) {
        next = QString::number(++m_nextCursor);
        m_cursors[next] = rest;
    }
    return httpReply(
        200, QJsonDocument(QJsonObject{{"entries", now}, {"cursor", next}, {"has_more", !rest.isEmpty()}})
                 .toJson(QJsonDocument::Compact));
}

} // namespace kvntest
