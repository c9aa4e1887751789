#include "sources/Scanner.Clouds.DropBox.Json.h"

#include <cmath>
#include <QJsonArray>

namespace Scanner::Clouds::DropBox {

namespace {

bool OptionalString(const QJsonObject& AObject, const char* AKey, QString& AValue)
{
    const QJsonValue v = AObject.value(QLatin1String(AKey));
    if (v.isUndefined())
        return true;
    if (!v.isString())
        return false;
    AValue = v.toString();
    return !AValue.contains(QChar(0));
}

bool OptionalDate(const QJsonObject& AObject, const char* AKey, QDateTime& AValue)
{
    QString text;
    if (!OptionalString(AObject, AKey, text))
        return false;
    if (text.isEmpty())
        return true;
    AValue = QDateTime::fromString(text, Qt::ISODate);
    return AValue.isValid();
}

// A cloud path as the provider gives it: absolute, no "." or ".." step, no NUL.
bool IsSoundPath(const QString& APath)
{
    if (!APath.startsWith(QLatin1Char('/')) || APath.contains(QChar(0)))
        return false;
    for (const QString& part : APath.split(QLatin1Char('/')))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

bool TResponseMetadata::FromJSon(const QJsonObject& AObject, QString& AError)
{
    *this = {};
    if (!OptionalString(AObject, ".tag", tag) || tag.isEmpty()) {
        AError = QStringLiteral("an entry without \".tag\"");
        return false;
    }
    if (!OptionalString(AObject, "path_lower", path_lower) || !IsSoundPath(path_lower)) {
        AError = QStringLiteral("an entry with the path \"%1\"").arg(path_lower);
        return false;
    }
    if (tag != QLatin1String("file") && tag != QLatin1String("folder"))
        return true; // deleted entries and later kinds carry nothing we read
    const QJsonValue sizeValue = AObject.value(QLatin1String("size"));
    if (!sizeValue.isUndefined()) {
        // Above 2^53 a JSON number is no exact count of bytes (and the cast would overflow).
        constexpr double kMaxExact = 9007199254740992.0;
        const double d = sizeValue.toDouble(-1);
        if (!sizeValue.isDouble() || !(d >= 0 && d <= kMaxExact) || d != std::floor(d)) {
            AError = QStringLiteral("the size of \"%1\"").arg(path_lower);
            return false;
        }
        size = static_cast<qint64>(d);
    }
    if (!OptionalString(AObject, "id", id) || !OptionalString(AObject, "path_display", path_display) ||
        !OptionalString(AObject, "name", name) || !OptionalString(AObject, "content_hash", content_hash) ||
        !OptionalDate(AObject, "client_modified", client_modified) ||
        !OptionalDate(AObject, "server_modified", server_modified) || name.contains(QLatin1Char('/'))) {
        AError = QStringLiteral("the members of \"%1\"").arg(path_lower);
        return false;
    }
    return true;
}

bool TResponseListFolder::FromJSon(const QJsonObject& AObject, QString& AError)
{
    *this = {};
    const QJsonValue list = AObject.value(QLatin1String("entries"));
    if (!list.isArray()) {
        AError = QStringLiteral("a listing without entries");
        return false;
    }
    for (const QJsonValue& v : list.toArray())
        entries << v.toObject();
    has_more = AObject.value(QLatin1String("has_more")).toBool(false);
    cursor = AObject.value(QLatin1String("cursor")).toString();
    if (has_more && cursor.isEmpty()) {
        AError = QStringLiteral("a listing that has more but names no cursor");
        return false;
    }
    return true;
}

QJsonObject RequestListFolder(const QString& APath, bool ARecursive)
{
    return {{"path", APath},
            {"recursive", ARecursive},
            {"include_media_info", false},
            {"include_deleted", false},
            {"include_has_explicit_shared_members", false},
            {"include_mounted_folders", true}};
}

QJsonObject RequestListFolderContinue(const QString& ACursor)
{
    return {{"cursor", ACursor}};
}

QJsonObject RequestCreateFolder(const QString& APath, bool AAutorename)
{
    return {{"path", APath}, {"autorename", AAutorename}};
}

QJsonObject RequestDelete(const QString& APath)
{
    return {{"path", APath}};
}

QJsonObject RequestMove(const QString& AFromPath, const QString& AToPath)
{
    return {{"from_path", AFromPath},
            {"to_path", AToPath},
            {"autorename", false},
            {"allow_ownership_transfer", false}};
}

QJsonObject RequestThumbnail(const QString& APath)
{
    return {{"path", APath}, {"format", "jpeg"}, {"size", "w1024h768"}};
}

} // namespace Scanner::Clouds::DropBox
