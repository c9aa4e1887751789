#include "sources/Scanner.Clouds.GoogleDrive.Entries.h"

namespace Scanner::Clouds::GoogleDrive {

TFile::TFile(const TResponseMetadata& AMetadata, std::shared_ptr<TFolder> AFolder)
    : FFolder(std::move(AFolder))
{
    SetMetadata(AMetadata);
}

void TFile::SetMetadata(const TResponseMetadata& AMetadata)
{
    FMetadata = AMetadata;
    FHash = TKvnHash();
    // Without a checksum the file has no identity: two such files are not alike just because
    // both lack one.
    if (AMetadata.md5Checksum.isEmpty())
        return;
    FHash.BeginCalc(TKvnHash::TType::Short);
    FHash.Calc(AMetadata.md5Checksum);
    FHash.EndCalc(TKvnHash::TType::Full);
}

QString PathLevel(const QString& ATitle)
{
    QString level = ATitle;
    for (QChar& c : level) {
        if (c == QLatin1Char('/'))
            c = QChar(0x2215);
        else if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    if (level == QLatin1String(".") || level == QLatin1String(".."))
        level.replace(QLatin1Char('.'), QChar(0x2024));
    return level;
}

} // namespace Scanner::Clouds::GoogleDrive
