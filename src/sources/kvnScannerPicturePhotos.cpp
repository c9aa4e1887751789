#include "sources/kvnScannerPicturePhotos.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kvnScannerBase {

namespace {

// Libraries lie a few levels below the pictures folder; deeper trees are not searched.
constexpr int kMaxSearchDepth = 8;

// A path inside the library from the database: relative, without "..", without NUL.
bool IsSoundImagePath(const QString& APath)
{
    if (APath.isEmpty() || APath.contains(QChar(0)))
        return false;
    for (const QString& part : APath.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

class TItemPicturePhotos : public TItemPictureBase
{
};

class TScanThreadPhotos : public TScanThreadPictureBase
{
public:
    explicit TScanThreadPhotos(const TPhotosDatabase::TLimits& ALimits) : FLimits(ALimits) {}

protected:
    void ScanFolder(const std::shared_ptr<TFolderBase>& AFolder) override
    {
        auto library = std::dynamic_pointer_cast<TFolderPhotos>(AFolder);
        if (!library || TerminateScan())
            return;
        TPhotosDatabase& db = library->Database();
        const QString name = library->LibraryPath();
        if (!db.Open(*Cancel, FLimits)) {
            Logger().WriteLog(QStringLiteral("Photos library \"%1\" not read: %2").arg(name, db.Error()),
                              lsvError);
            return;
        }
        QVector<TPhotosDatabase::TRow> rows;
        const bool read = db.ReadRows(rows, [&](const QString& AWhy) {
            Logger().WriteLog(QStringLiteral("Failed to process Photos item: ") + AWhy, lsvError);
        });
        if (!read)
            Logger().WriteLog(QStringLiteral("Photos library \"%1\" not read: %2").arg(name, db.Error()),
                              lsvError);
        const auto& options = static_cast<const TScanOptionsPictureBase&>(*ScanOptions);
        const QString masters = QDir::cleanPath(name + QStringLiteral("/Masters"));
        for (qsizetype i = 0; i < rows.size() && !TerminateScan(); ++i) {
            const TPhotosDatabase::TRow& row = rows[i];
            QString path;
            if (!row.IsReference) {
                const QString relative =
                    row.ImagePath.startsWith(QLatin1Char('/')) ? row.ImagePath.mid(1) : row.ImagePath;
                if (IsSoundImagePath(relative))
                    path = masters + QLatin1Char('/') + relative;
            } else if (QFileInfo(row.ImagePath).isAbsolute() && IsSoundImagePath(row.ImagePath)) {
                path = row.ImagePath;
            }
            if (path.isEmpty()) {
                Logger().WriteLog(
                    QStringLiteral("Failed to process Photos item: the image path \"%1\" is refused")
                        .arg(row.ImagePath),
                    lsvError);
            } else {
                auto item = std::make_shared<TItemPicturePhotos>();
                item->ItemId = row.Uuid;
                item->Folder = library;
                item->SetFilePath(path);
                if (item->Size >= 0) {
                    if (row.FileSize >= 0)
                        item->Size = row.FileSize;
                    item->Width = row.Width;
                    item->Height = row.Height;
                    if (options.Accepts(item->Size))
                        Items.AddIfUnique(item);
                }
            }
            ++ScanInfo.ItemsScanned;
            const int percent = static_cast<int>((i + 1) * 100 / rows.size());
            if (percent != ScanInfo.PercentComplete) {
                ScanInfo.PercentComplete = percent;
                ReportProgress();
            }
        }
    }

private:
    TPhotosDatabase::TLimits FLimits;
};

} // namespace

TFolderPhotos::TFolderPhotos(const QString& AId, const QString& APath, const QString& ADatabase,
                             bool ANewVersion)
    : TFolderBase(AId, APath, true), FDatabasePath(ADatabase), FIsNewVersionDB(ANewVersion),
      FDatabase(ADatabase)
{}

TScannerPicturePhotos::TScannerPicturePhotos(const QString& APicturesFolder)
    : FPicturesFolder(APicturesFolder)
{
    if (FPicturesFolder.isEmpty())
        FPicturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    Create();
}

TScannerPicturePhotos::~TScannerPicturePhotos()
{
    StopAndWait();
}

void TScannerPicturePhotos::PopulateFolders(TFolderRoot&)
{
    FindLibraries(FPicturesFolder, 0);
}

void TScannerPicturePhotos::FindLibraries(const QString& APath, int ADepth)
{
    QString path = APath;
    if (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    if (path.endsWith(QLatin1String(".photoslibrary"))) {
        AddLibrary(path);
        return;
    }
    if (ADepth >= kMaxSearchDepth)
        return;
    const QFileInfoList dirs =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& dir : dirs)
        FindLibraries(dir.filePath(), ADepth + 1);
}

std::shared_ptr<TFolderPhotos> TScannerPicturePhotos::AddLibrary(const QString& APath)
{
    QString path = APath;
    if (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    // One library, one folder: the identity is the library's real path.
    const QString id =
        QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath();
    for (const auto& child : RootFolder().Childs())
        if (child->FId() == id)
            return nullptr;
    const struct
    {
        const char* file;
        bool newVersion;
    } candidates[] = {{"database/Library.apdb", false},
                      {"Database/Library.apdb", false},
                      {"database/photos.db", true},
                      {"Database/photos.db", true}};
    QString database = path + QStringLiteral("/Database/photos.db");
    bool newVersion = true;
    for (const auto& c : candidates)
        if (QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(c.file))) {
            database = path + QLatin1Char('/') + QLatin1String(c.file);
            newVersion = c.newVersion;
            break;
        }
    auto folder = std::make_shared<TFolderPhotos>(id, path, database, newVersion);
    RootFolder().AddChild(folder);
    return folder;
}

void TScannerPicturePhotos::SetScanFolderPaths(const QStringList& APaths)
{
    // Only whole libraries are scanned.
    QStringList libraries;
    for (const QString& path : APaths)
        for (const auto& child : RootFolder().Childs())
            if (child->FName + QLatin1Char('/') ==
                (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')))
                libraries << child->FName;
    TScannerPictureBase::SetScanFolderPaths(libraries);
}

std::unique_ptr<TScanThreadBase> TScannerPicturePhotos::MakeScanThread()
{
    return std::make_unique<TScanThreadPhotos>(FLimits);
}

std::shared_ptr<TFolderBase> TScannerPicturePhotos::AddScanFolderFromPicker()
{
    const QVector<std::shared_ptr<TFolderBase>> libraries = RootFolder().Childs();
    std::shared_ptr<TFolderBase> chosen;
    if (libraries.isEmpty()) {
        const int answer =
            TDialog::Message(Translate(QStringLiteral("Cannot find Photos library. Do you want to "
                                                      "specify its location manually?")),
                             mtConfirmation, {mbYes, mbCancel});
        if (answer == mrYes)
            chosen = BrowseForLibrary();
    } else if (libraries.size() == 1) {
        chosen = libraries.first();
    } else {
        chosen = PickFolder();
        if (IsScanFolder(chosen))
            chosen = nullptr;
    }
    if (chosen)
        SetOnlyScanFolder(chosen);
    return chosen;
}

std::shared_ptr<TFolderPhotos> TScannerPicturePhotos::BrowseForLibrary()
{
    const TLibraryBrowser browse = LibraryBrowser();
    const QString path = browse ? browse(FPicturesFolder) : QString();
    return path.isEmpty() ? nullptr : AddLibrary(path);
}

} // namespace kvnScannerBase
