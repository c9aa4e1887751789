#pragma once

#include "LoopbackHttp.h"

#include <functional>
#include <map>
#include <QJsonArray>
#include <QStringList>
#include <QTcpServer>

namespace kvntest {

// A Google Drive in memory, served over real HTTP on 127.0.0.1: the v2 routes the Google Drive source
// uses (the root, paged file lists filtered by the q language, create, rename and move, trash,
// untrash, delete, pictures) and the token endpoint of the sign-in. It reads the part of q that the
// source sends: mimeType (in)equalities, "'<id>' in parents", "trashed = true|false", joined by
// and/or with parentheses; any other q is answered 400, as the provider does. Every request is
// recorded. Lives on the test's thread; the client's local event loop serves it.
class FakeGoogleDrive
{
public:
    struct Item
    {
        QString id;
        QString title;
        QString mimeType;
        QStringList parents;
        QString md5; // empty: the item has no md5Checksum member
        qint64 size = 0;
        bool trashed = false;
        QByteArray thumbnail; // served at its thumbnailLink when not empty
    };

    FakeGoogleDrive();

    QString base() const; // "http://127.0.0.1:<port>"
    // New entries with the next free id ("f1", "f2"...); an empty parent is the root.
    QString addFolder(const QString& title, const QString& parent = {});
    QString addFile(const QString& title, const QString& parent, const QString& md5, qint64 size = 100,
                    const QString& mimeType = QStringLiteral("image/jpeg"));
    Item& item(const QString& id) { return items.at(id); }
    bool exists(const QString& id) const { return items.count(id) != 0; }
    bool isTrashed(const QString& id) const { return exists(id) && items.at(id).trashed; }
    // The q texts of the file lists asked for, in order.
    QStringList queries() const;
    // Requests of this method whose path ends with ATail.
    int count(const QByteArray& method, const QString& tail) const;

    std::map<QString, Item> items; // by id
    QString rootId = QStringLiteral("root-id");
    QString rootTitle = QStringLiteral("My Drive");
    int pageSize = 2;      // items in a list page: small enough that a list takes several pages
    QJsonArray extraItems; // raw items appended to every list answer (hostile members)
    QString token = QStringLiteral("good-token");
    QString code = QStringLiteral("the-code");
    QByteArray rawAnswer; // answers every request with this raw HTTP text when set
    QList<HttpRequest> requests;

private:
    QByteArray answer(const HttpRequest& r);
    QByteArray list(const HttpRequest& r);
    QJsonObject resource(const Item& item) const;

    QTcpServer m_server;
    int m_nextId = 0;
};

} // namespace kvntest
