#include "core/ui/kvnCustomFonts2.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <utility>

// The resources are compiled into a static library: a symbol of it must be referenced for the
// linker to keep them, and Q_INIT_RESOURCE cannot stand inside a namespace.
static void initFontResources()
{
    Q_INIT_RESOURCE(fonts);
}

namespace {

struct TLoadedFace
{
    int Id = -1;                // QFontDatabase application-font id, -1 when loading failed
    QString FileFamily;         // the family inside the file
    QStringList OldSubstitutes; // what the family name resolved to before we changed it
};

// Keyed by the family the windows name. Only the GUI thread touches it.
QHash<QString, TLoadedFace>& loadedFaces()
{
    static QHash<QString, TLoadedFace> faces;
    return faces;
}

// The stand-ins for families without a loaded face. "Segoe UI", the user-interface face of the
// system the families were chosen on, becomes this desktop's own user-interface face; "Arial" is
// kept, since fontconfig aliases it to a metric-compatible face on every Linux desktop.
const char* const kUiFace = "Segoe UI";
const std::pair<const char*, const char*> kStandIns[] = {
    {"Helvetica", kUiFace},
    {"Helvetica Neue Condensed Bold", kUiFace},
    {"HelveticaNeueLT Com 65 Md", kUiFace},
    {"Bebas Neue Cyrillic", "Arial"},
    {"Myriad Pro", kUiFace},
    {"Myriad Pro Light", kUiFace},
};

QString systemStandIn(const char* name)
{
    if (qstrcmp(name, kUiFace) == 0)
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return QString::fromLatin1(name);
}

} // namespace

const QList<TEmbeddedFontFile>& EmbeddedFontFiles()
{
    static const QList<TEmbeddedFontFile> files = {
        {QStringLiteral(":/fonts/Bebas"), QStringLiteral("Bebas Neue Cyrillic")},
        {QStringLiteral(":/fonts/Helvetica"), QStringLiteral("Helvetica")},
        {QStringLiteral(":/fonts/HelveticaNeue"), QStringLiteral("HelveticaNeueLT Com 65 Md")},
        {QStringLiteral(":/fonts/MyriadPro"), QStringLiteral("Myriad Pro")},
    };
    return files;
}

void CreateEmbeddedFontCollection(const QList<TEmbeddedFontFile>& files)
{
    ReleaseEmbeddedFonts();
    initFontResources();
    auto& faces = loadedFaces();
    for (const TEmbeddedFontFile& file : files) {
        TLoadedFace face;
        face.OldSubstitutes = QFont::substitutes(file.Family);
        face.Id = QFontDatabase::addApplicationFont(file.ResourcePath);
        const QStringList families = QFontDatabase::applicationFontFamilies(face.Id);
        if (face.Id >= 0 && !families.isEmpty()) {
            face.FileFamily = families.first();
        } else {
            if (face.Id >= 0)
                QFontDatabase::removeApplicationFont(face.Id);
            face.Id = -1;
            qWarning("Korvane: font %s could not be loaded from %s; using a system font",
                     qUtf8Printable(file.Family), qUtf8Printable(file.ResourcePath));
        }
        faces.insert(file.Family, face);
    }
    // A QFont that names a carried family falls through to its substitutes, since no installed
    // font has that name: the carried file has a family name of its own. A stand-in is resolved
    // here, after every face is loaded, because Qt follows no chain of substitutions and fontconfig
    // aliases ("Arial" to a metric-compatible face) apply only to the name asked for.
    for (auto it = faces.cbegin(); it != faces.cend(); ++it) {
        const QString target =
            it->Id >= 0 ? it->FileFamily : QFontInfo(QFont(MapFontFamily(it.key()))).family();
        QFont::removeSubstitutions(it.key());
        if (target != it.key())
            QFont::insertSubstitution(it.key(), target);
    }
}

void ReleaseEmbeddedFonts()
{
    auto& faces = loadedFaces();
    for (auto it = faces.cbegin(); it != faces.cend(); ++it) {
        if (it->Id >= 0)
            QFontDatabase::removeApplicationFont(it->Id);
        QFont::removeSubstitutions(it.key());
        if (!it->OldSubstitutes.isEmpty())
            QFont::insertSubstitutions(it.key(), it->OldSubstitutes);
    }
    faces.clear();
}

bool IsEmbeddedFontFamily(const QString& family)
{
    const QString name = family.trimmed().toLower();
    for (const TEmbeddedFontFile& file : EmbeddedFontFiles())
        if (file.Family.toLower() == name)
            return true;
    return false;
}

bool IsEmbeddedFontAvailable(const QString& family)
{
    const auto it = loadedFaces().constFind(family);
    return it != loadedFaces().cend() && it->Id >= 0;
}

QString EmbeddedFontFileFamily(const QString& family)
{
    const auto it = loadedFaces().constFind(family);
    return it != loadedFaces().cend() ? it->FileFamily : QString();
}

QString MapFontFamily(const QString& family)
{
    if (IsEmbeddedFontAvailable(family))
        return family;
    for (const auto& [name, standIn] : kStandIns)
        if (family == QLatin1String(name))
            return systemStandIn(standIn);
    return family;
}
