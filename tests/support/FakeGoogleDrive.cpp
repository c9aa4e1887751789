#include "FakeGoogleDrive.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

namespace kvntest {

namespace {

using Test = std::function<bool(const FakeGoogleDrive::Item&)>;

// The q language's subset, read by recursive descent. Empty test and AError set on anything else.
class QueryParser
{
public:
    explicit QueryParser(const QString& text) : m_text(text) {}

    Test parse(QString& error)
    {
        Test t = orExpr();
        skipSpace();
        if (m_pos != m_text.size())
            fail("trailing text");
        error = m_error;
        return m_error.isEmpty() ? t : Test();
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }
    void fail(const QString& why)
    {
        if (m_error.isEmpty())
            m_error = why + QStringLiteral(" at ") + QString::number(m_pos);
    }
    bool word(const QString& w)
    {
        skipSpace();
        if (!m_text.mid(m_pos).startsWith(w))
            return false;
        const qsizetype after = m_pos + w.size();
        if (w[0].isLetter() && after < m_text.size() && m_text[after].isLetterOrNumber())
            return false;
        m_pos = after;
        return true;
    }
    QString string()
    {
        skipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != '\'') {
            fail("string expected");
            return {};
        }
        QString out;
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
                out += m_text[++m_pos];
            else if (m_text[m_pos] == '\'')
                return ++m_pos, out;
            else
                out += m_text[m_pos];
        }
        fail("unterminated string");
        return {};
    }
    Test orExpr()
    {
        Test left = andExpr();
        while (m_error.isEmpty() && word("or")) {
            Test right = andExpr();
            left = [left, right](const auto& i) { return left(i) || right(i); };
        }
        return left;
    }
    Test andExpr()
    {
        Test left = primary();
        while (m_error.isEmpty() && word("and")) {
            Test right = primary();
            left = [left, right](const auto& i) { return left(i) && right(i); };
        }
        return left;
    }
    Test primary()
    {
        if (word("(")) {
            Test inner = orExpr();
            if (!word(")"))
                fail("')' expected");
            return inner;
        }
        if (word("mimeType")) {
            const bool equal = word("=");
            if (!equal && !word("!="))
                fail("comparison expected");
            const QString type = string();
            return [equal, type](const auto& i) { return (i.mimeType == type) == equal; };
        }
        if (word("trashed")) {
            if (!word("="))
                fail("'=' expected");
            const bool value = word("true");
            if (!value && !word("false"))
                fail("true or false expected");
            return [value](const auto& i) { return i.trashed == value; };
        }
        const QString id = string();
        if (!word("in") || !word("parents"))
            fail("'in parents' expected");
        return [id](const auto& i) { return i.parents.contains(id); };
    }

    QString m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

FakeGoogleDrive::FakeGoogleDrive()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serveHttp(socket, requests,
                      [this](const HttpRequest& r) { return rawAnswer.isEmpty() ? answer(r) : rawAnswer; });
    });
    m_server.listen(QHostAddress::LocalHost);
}

QString FakeGoogleDrive::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QString FakeGoogleDrive::addFolder(const QString& title, const QString& parent)
{
    const QString id = QStringLiteral("f%1").arg(++m_nextId);
    items[id] = Item{id, title, "application/vnd.google-apps.folder", {parent.isEmpty() ? rootId : parent}};
    return id;
}

QString FakeGoogleDrive::addFile(const QString& title, const QString& parent, const QString& md5,
                                 qint64 size, const QString& mimeType)
{
    const QString id = QStringLiteral("f%1").arg(++m_nextId);
    items[id] = Item{id, title, mimeType, {parent.isEmpty() ? rootId : parent}, md5, size};
    return id;
}

QStringList FakeGoogleDrive::queries() const
{
    QStringList all;
    for (const HttpRequest& r : requests)
        if (r.method == "GET" && r.path == "/drive/v2/files")
            all << QUrlQuery(r.query).queryItemValue("q", QUrl::FullyDecoded);
    return all;
}

int FakeGoogleDrive::count(const QByteArray& method, const QString& tail) const
{
    int n = 0;
    for (const HttpRequest& r : requests)
        n += r.method == method && r.path.endsWith(tail);
    return n;
}

QJsonObject FakeGoogleDrive::resource(const Item& item) const
{
    QJsonArray parents;
    for (const QString& p : item.parents)
        parents.append(QJsonObject{{"id", p}});
    QJsonObject o{{"id", item.id},
                  {"title", item.title},
                  {"mimeType", item.mimeType},
                  {"labels", QJsonObject{{"trashed", item.trashed}}},
                  {"parents", parents},
                  {"modifiedDate", "2024-05-01T10:00:00.000Z"},
                  {"iconLink", base() + "/icon/" + item.mimeType.section('/', -1)},
                  {"ownedByMe", true}};
    if (!item.mimeType.startsWith("application/vnd.google-apps."))
        o["fileSize"] = QString::number(item.size); // the provider writes 64-bit counts as text
    if (!item.md5.isEmpty())
        o["md5Checksum"] = item.md5;
    if (!item.thumbnail.isEmpty())
        o["thumbnailLink"] = base() + "/thumb/" + item.id;
    return o;
}

QByteArray FakeGoogleDrive::list(const HttpRequest& r)
{
    const QUrlQuery query(r.query);
    QString error;
    const Test test = QueryParser(query.queryItemValue("q", QUrl::FullyDecoded)).parse(error);
    if (!test)
        return httpReply(400, compact({{"error", QJsonObject{{"message", "Invalid query: " + error}}}}));
    QJsonArray all;
    for (const auto& [id, item] : items)
        if (test(item))
            all.append(resource(item));
    for (const QJsonValue& v : extraItems)
        all.append(v);
    const int max = std::min(pageSize, query.queryItemValue("maxResults").toInt());
    const int from = query.queryItemValue("pageToken").toInt();
    QJsonArray page;
    for (int i = from; i < all.size() && page.size() < max; ++i)
        page.append(all[i]);
    QJsonObject answer{{"items", page}};
    if (from + page.size() < all.size())
        answer["nextPageToken"] = QString::number(from + page.size());
    return httpReply(200, compact(answer));
}

QByteArray FakeGoogleDrive::answer(const HttpRequest& r)
{
    if (r.path == "/token") {
        const QUrlQuery form(QString::fromLatin1(r.body));
        if (form.queryItemValue("code") != code || form.queryItemValue("code_verifier").size() < 43)
            return httpReply(400, "{\"error\":\"invalid_grant\"}");
        return httpReply(200, compact({{"access_token", token}, {"token_type", "Bearer"}}));
    }
    if (r.headers.value("authorization") != "Bearer " + token.toUtf8())
        return httpReply(401, "{\"error\":{\"message\":\"Invalid Credentials\"}}");
    if (r.path.startsWith("/thumb/")) {
        const QString id = r.path.mid(7);
        return exists(id) ? httpReply(200, items[id].thumbnail, "image/png") : httpReply(404, "");
    }
    const QString prefix = QStringLiteral("/drive/v2/files");
    if (r.path == prefix + "/root")
        return httpReply(200,
                         compact(resource(Item{rootId, rootTitle, "application/vnd.google-apps.folder"})));
    if (r.path == prefix && r.method == "GET")
        return list(r);
    if (r.path == prefix && r.method == "POST") {
        const QJsonObject in = r.json();
        const QString parent = in["parents"].toArray().at(0).toObject()["id"].toString();
        if (in["title"].toString().isEmpty() || (parent != rootId && !exists(parent)))
            return httpReply(400, "{}");
        const QString id = addFolder(in["title"].toString(), parent);
        return httpReply(200, compact(resource(items[id])));
    }
    QString id = r.path.mid(prefix.size() + 1);
    const QString action = id.section('/', 1);
    id = id.section('/', 0, 0);
    if (!r.path.startsWith(prefix + "/") || !exists(id))
        return httpReply(404, "{\"error\":{\"message\":\"File not found\"}}");
    Item& item = items[id];
    if (r.method == "DELETE" && action.isEmpty()) {
        items.erase(id);
        return httpReply(204, "");
    }
    if (r.method == "POST" && (action == "trash" || action == "untrash")) {
        item.trashed = action == "trash";
        return httpReply(200, compact(resource(item)));
    }
    if (r.method == "PATCH" && action.isEmpty()) {
        const QUrlQuery query(r.query);
        if (query.hasQueryItem("addParents")) {
            const QString to = query.queryItemValue("addParents");
            if (to != rootId && !exists(to))
                return httpReply(404, "{}");
            item.parents.removeAll(query.queryItemValue("removeParents"));
            item.parents.prepend(to);
        } else if (!r.json()["title"].toString().isEmpty()) {
            item.title = r.json()["title"].toString();
        } else {
            return httpReply(400, "{}");
        }
        return httpReply(200, compact(resource(item)));
    }
    return httpReply(404, "");
}

} // namespace kvntest
