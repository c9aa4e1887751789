#pragma once

#include "sources/kvnPhotosDatabase.h"
#include "sources/kvnScannerPictureBase.h"

namespace kvnScannerBase {

// A Photos library: a top-level folder named by the library's path, with its database.
class TFolderPhotos : public TFolderBase
{
public:
    TFolderPhotos(const QString& AId, const QString& APath, const QString& ADatabase, bool ANewVersion);
    QString LibraryPath() const { return FName; }
    QString DatabasePath() const { return FDatabasePath; }
    bool IsNewVersionDB() const { return FIsNewVersionDB; }
    // The library's database, read through a private copy that goes with the folder.
    TPhotosDatabase& Database() { return FDatabase; }

private:
    QString FDatabasePath;
    bool FIsNewVersionDB = false;
    TPhotosDatabase FDatabase;
};

// The scanner of mode 8: the Photos libraries found below the user's pictures folder.
class TScannerPicturePhotos : public TScannerPictureBase
{
public:
    // APicturesFolder empty: the user's pictures folder.
    explicit TScannerPicturePhotos(const QString& APicturesFolder = {});
    ~TScannerPicturePhotos() override;

    // Adds the library at this path; null when a library of that identity is already there.
    std::shared_ptr<TFolderPhotos> AddLibrary(const QString& APath);
    // Scan folders are libraries named exactly by their path.
    void SetScanFolderPaths(const QStringList& APaths) override;
    // No library found: asks whether the user will name one, then the browse step; one library:
    // that one; more: the folder picker. The scan list then holds the chosen library alone.
    std::shared_ptr<TFolderBase> AddScanFolderFromPicker() override;
    // The browse step: the library the user names, added to the tree; null when cancelled or
    // already there.
    std::shared_ptr<TFolderPhotos> BrowseForLibrary();
    TPhotosDatabase::TLimits& DatabaseLimits() { return FLimits; }

protected:
    void PopulateFolders(TFolderRoot& ARoot) override;
    std::unique_ptr<TScanThreadBase> MakeScanThread() override;

private:
    void FindLibraries(const QString& APath, int ADepth);

    QString FPicturesFolder;
    TPhotosDatabase::TLimits FLimits;
};

} // namespace kvnScannerBase
