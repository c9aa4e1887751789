/*
 * Turns the drive's JSON answers into typed records and builds the request body for a new folder.
 * A list is read in two stages: TResponseList checks the frame and keeps the items raw, then its
 * user reads each with TResponseMetadata, so one bad item can be skipped without losing the page.
 * Both readers leave a missing optional member at its default and refuse one of the wrong type.
 * They reset their object first, but a refusal can leave it partly filled, so its content counts
 * only after true.
 */
#include "sources/Scanner.Clouds.GoogleDrive.Json.h"

#include <QJsonArray>

namespace Scanner::Clouds::GoogleDrive {

// The request for a new folder and IsFolder share this value, so a created folder is recognised in
// the answer. The extern declaration in the header gives the constant external linkage.
const QString kFolderMimeType = QStringLiteral("application/vnd.google-apps.folder");

namespace {

// A null counts as absent here, whereas OptionalBool and OptionalSize refuse it. Text with a NUL
// inside is refused.
bool OptionalString(const QJsonObject& AObject, const char* AKey, QString& AValue)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    AValue = v.toString();
    return !AValue.contains(QChar(0));
}

bool OptionalBool(const QJsonObject& AObject, const char* AKey, bool& AValue)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    if (v.isUndefined())
        return true;
    if (!v.isBool())
        return false;
    AValue = v.toBool();
    return true;
}

// The provider writes 64-bit counts as decimal strings; a plain JSON number is taken too while it
// is an exact whole number.
bool OptionalSize(const QJsonObject& AObject, const char* AKey, qint64& AValue)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    if (v.isUndefined())
        return true;
    if (v.isString()) {
        const QString text = v.toString();
        // toLongLong alone would also take a sign or surrounding blanks. After this test it can
        // fail only for empty text or overflow, such as "9223372036854775808", one above the
        // largest qint64.
        for (const QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        bool ok = false;
        AValue = text.toLongLong(&ok);
        return ok;
    }
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range is tested before the cast, which is undefined for values that do not fit. 12.5 is
    // cast to 12, differs and is refused.
    if (d < 0 || d > 9007199254740992.0 || d != static_cast<double>(static_cast<qint64>(d)))
        return false;
    AValue = static_cast<qint64>(d);
    return true;
}

} // namespace

bool TResponseMetadata::FromJSon(const QJsonObject& AObject, QString& AError)
{
    *this = {};
    // A missing id passes OptionalString and is caught as empty. A "/" is refused because ids
    // become part of request paths, and "/" alone is the cache key of the root. The id comes first
    // so that later errors can name it.
    if (!OptionalString(AObject, "id", id) || id.isEmpty() || id.contains(QLatin1Char('/'))) {
        AError = QStringLiteral("an item without a usable id");
        return false;
    }
    if (!OptionalString(AObject, "title", title) || title.isEmpty()) {
        AError = QStringLiteral("the item %1 without a title").arg(id);
        return false;
    }
    // Both may be absent: toObject and toArray then give empty values, so trashed stays false and
    // parents stays empty.
    const QJsonValue labels = AObject.value(QLatin1String("labels"));
    const QJsonValue parentList = AObject.value(QLatin1String("parents"));
    QString modified;
    if (!OptionalString(AObject, "alternateLink", alternateLink) ||
        !OptionalString(AObject, "iconLink", iconLink) ||
        !OptionalString(AObject, "thumbnailLink", thumbnailLink) ||
        !OptionalString(AObject, "mimeType", mimeType) ||
        !OptionalString(AObject, "originalFilename", originalFilename) ||
        !OptionalString(AObject, "md5Checksum", md5Checksum) ||
        !OptionalString(AObject, "modifiedDate", modified) ||
        !OptionalBool(AObject, "ownedByMe", ownedByMe) || !OptionalSize(AObject, "fileSize", fileSize) ||
        !(labels.isUndefined() || labels.isObject()) ||
        !OptionalBool(labels.toObject(), "trashed", trashed) ||
        !(parentList.isUndefined() || parentList.isArray())) {
        AError = QStringLiteral("the item %1 with a member of the wrong type").arg(id);
        return false;
    }
    if (!modified.isEmpty()) {
        modifiedDate = QDateTime::fromString(modified, Qt::ISODateWithMs);
        if (!modifiedDate.isValid()) {
            AError = QStringLiteral("the item %1 with the date \"%2\"").arg(id, modified);
            return false;
        }
    }
    for (const QJsonValue& p : parentList.toArray()) {
        QString parent;
        if (!p.isObject() || !OptionalString(p.toObject(), "id", parent) || parent.isEmpty()) {
            AError = QStringLiteral("the item %1 with a parent without id").arg(id);
            return false;
        }
        parents << parent;
    }
    return true;
}

bool TResponseMetadata::IsNative() const
{
    // The prefix covers the folder type too, so a folder is also native.
    return mimeType.startsWith(QLatin1String("application/vnd.google-apps."));
}

bool TResponseMetadata::IsFolder() const
{
    return mimeType == kFolderMimeType;
}

bool TResponseList::FromJSon(const QJsonObject& AObject, QString& AError)
{
    *this = {};
    const QJsonValue list = AObject.value(QLatin1String("items"));
    if (!OptionalString(AObject, "nextPageToken", nextPageToken) ||
        !OptionalString(AObject, "nextLink", nextLink) ||
        !OptionalBool(AObject, "incompleteSearch", incompleteSearch) ||
        !(list.isUndefined() || list.isArray())) {
        AError = QStringLiteral("a list answer with a member of the wrong type");
        return false;
    }
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject()) {
            AError = QStringLiteral("a list answer with an item that is no object");
            return false;
        }
        items << v.toObject();
    }
    return true;
}

QJsonObject RequestCreateFolder(const QString& ATitle, const QString& AParentId)
{
    return QJsonObject{
        {QStringLiteral("mimeType"), kFolderMimeType},
        {QStringLiteral("title"), ATitle},
        {QStringLiteral("parents"), QJsonArray{QJsonObject{{QStringLiteral("id"), AParentId}}}}};
}

} // namespace Scanner::Clouds::GoogleDrive
