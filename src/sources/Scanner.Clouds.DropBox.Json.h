#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace Scanner::Clouds::DropBox {

// One entry of a listing answer. FromJSon refuses what cannot be a sound entry, so no default that
// looks valid stands in for a broken member.
struct TResponseMetadata
{
    QString path_lower;
    QString id;
    QString path_display;
    QString name;
    QString tag; // ".tag": "file", "folder", "deleted"
    QDateTime client_modified;
    QDateTime server_modified;
    qint64 size = 0;
    QString content_hash; // empty when the answer has none: such a file has no content identity

    // False with AError set for an entry without ".tag" or a usable path_lower, and for a file or
    // folder with a member of the wrong type, a negative size or a date that is not ISO 8601.
    bool FromJSon(const QJsonObject& AObject, QString& AError);
};

struct TResponseListFolder
{
    QString cursor;
    bool has_more = false;
    QList<QJsonObject> entries; // checked one by one by TResponseMetadata::FromJSon

    // False for entries that are not an array, or has_more without a cursor.
    bool FromJSon(const QJsonObject& AObject, QString& AError);
};

// The request bodies; every field is written.
QJsonObject RequestListFolder(const QString& APath, bool ARecursive);
QJsonObject RequestListFolderContinue(const QString& ACursor);
QJsonObject RequestCreateFolder(const QString& APath, bool AAutorename);
QJsonObject RequestDelete(const QString& APath);
QJsonObject RequestMove(const QString& AFromPath, const QString& AToPath);
QJsonObject RequestThumbnail(const QString& APath);

} // namespace Scanner::Clouds::DropBox
