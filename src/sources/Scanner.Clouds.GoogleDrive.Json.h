#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace Scanner::Clouds::GoogleDrive {

// One file resource of the drive. FromJSon refuses what cannot be a sound entry, so that no
// default that looks valid stands in for a broken member.
struct TResponseMetadata
{
    QString id;
    QString alternateLink;
    QString iconLink;
    QString thumbnailLink;
    QString title;
    QString mimeType;
    bool trashed = false; // labels.trashed
    QDateTime modifiedDate;
    QStringList parents; // parents[].id, in the provider's order
    QString originalFilename;
    QString md5Checksum; // empty when the answer has none: such a file has no content identity
    qint64 fileSize = 0;
    bool ownedByMe = true;

    // False with AError set for an item without id or title, with parents that are no array of
    // objects with an id, a size that is not a count of bytes, or a date that is not ISO 8601.
    bool FromJSon(const QJsonObject& AObject, QString& AError);
    // A native document of the provider's own kinds: it has no bytes and no checksum of its own.
    bool IsNative() const;
    bool IsFolder() const;
};

struct TResponseList
{
    QString nextPageToken;
    QString nextLink;
    bool incompleteSearch = false;
    QList<QJsonObject> items; // checked one by one by TResponseMetadata::FromJSon

    // False for items that are not an array or members of the wrong type.
    bool FromJSon(const QJsonObject& AObject, QString& AError);
};

// The body of a new folder below AParentId.
QJsonObject RequestCreateFolder(const QString& ATitle, const QString& AParentId);

extern const QString kFolderMimeType;

} // namespace Scanner::Clouds::GoogleDrive
