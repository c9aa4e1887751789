/*
 * Turns Dropbox metadata into cached folder and file entries whose cloud path and virtual path
 * agree in form. Construction and later updates both pass through StoreMetadata, which settles the
 * trailing slash first and then derives the virtual path from the result. Files also rebuild their
 * content identity from the listing's hash.
 */
#include "sources/Scanner.Clouds.DropBox.Entries.h"

namespace Scanner::Clouds::DropBox {

QString TEntries::RootPath()
{
    return QStringLiteral("/Dropbox/");
}

QString TEntries::MakeVirtualPath(const QString& ACloudPath, bool AFolder)
{
    QString rest = ACloudPath;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // An empty path or one of slashes alone is the root; going on would give "/Dropbox//".
    if (rest.isEmpty())
        return RootPath();
    return RootPath() + rest + (AFolder ? QStringLiteral("/") : QString());
}

TEntries::TEntries(const TResponseMetadata& AMetadata, bool AFolder)
{
    StoreMetadata(AMetadata, AFolder);
}

void TEntries::StoreMetadata(const TResponseMetadata& AMetadata, bool AFolder)
{
    FMetadata = AMetadata;
    QString& path = FMetadata.path_lower;
    if (AFolder && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // The size test keeps a lone "/" from shrinking to an empty path.
    while (!AFolder && path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    FPath = MakeVirtualPath(path, AFolder);
}

TFolder::TFolder(const TResponseMetadata& AMetadata, bool ARead) : TEntries(AMetadata, true), FRead(ARead) {}

namespace {

TResponseMetadata RootMetadata()
{
    TResponseMetadata m;
    m.path_lower = QStringLiteral("/");
    m.path_display = QStringLiteral("/");
    m.name = QStringLiteral("Dropbox");
    m.tag = QStringLiteral("folder");
    return m;
}

} // namespace

TRootFolder::TRootFolder() : TFolder(RootMetadata()) {}

TFile::TFile(const TResponseMetadata& AMetadata, std::shared_ptr<TFolder> AFolder)
    : TEntries(AMetadata, false), FFolder(std::move(AFolder))
{
    // The base constructor has already stored the metadata; this call adds the hash.
    SetMetadata(AMetadata);
}

void TFile::SetMetadata(const TResponseMetadata& AMetadata)
{
    StoreMetadata(AMetadata, false);
    // Cleared first, so that an update without a content hash does not keep the old identity.
    FHash = TKvnHash();
    // Without a content hash the file has no identity: two such files are not alike just because
    // both lack one.
    if (AMetadata.content_hash.isEmpty())
        return;
    FHash.BeginCalc(TKvnHash::TType::Short);
    FHash.Calc(AMetadata.content_hash);
    FHash.EndCalc(TKvnHash::TType::Full);
}

} // namespace Scanner::Clouds::DropBox
