#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "music/kvnITunesLibraryReader.h"

#include <functional>
#include <memory>
#include <QHash>
#include <QMutex>
#include <QSet>

// The source of the "iTunes Library" mode (7). It reads the library file that iTunes writes and shows
// its playlists as folders and its file tracks as files. Every track names a real local file, so the
// engine scans, compares (by tags), deletes, moves and restores the found items as local files.
//
// Folder paths use the program's separator: the master list is "/Library/", a user list Road that
// hangs below the music list is "/Library/Music/Road/". The library file is only ever read here.

class TPlayList;
class TTrack;
using TPlayListRef = std::shared_ptr<TPlayList>;
using TTrackRef = std::shared_ptr<TTrack>;

class TPlayList : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    explicit TPlayList(const TInfoPlaylists& AInfo);

    QString DisplayPath() const override { return fDisplayPath; }
    QString DisplayName() const override { return fName; }

    const QString fName;
    const QString fPath;
    const ITunesMediaTypeList fITunesTypeList;
    const bool fIsMaster;
    const bool fIsFolder;
    const QString fPersistentId;
    QString fParentPersistentId;
    TPlayList* fParentFolder = nullptr; // not owned; null at the top
    const qint32 fPlaylistsID;
    QVector<qint32> fArrTrackId;

private:
    friend class TiTunesXMLfs;
    QString fDisplayPath; // made once the tree stands; empty for a list left out
    int fDepth = 0;
};

class TTrack : public TKvnImplements<TKvnInterfacedObject>, public IVirtualFile
{
public:
    explicit TTrack(TInfoTracks AInfo, const TPlayListRef& APlayList);

    void SetData(std::shared_ptr<TVirtualFileCache> aData) override { fScannerData = std::move(aData); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return fScannerData; }
    IVirtualFolderRef ParentFolder() const override { return fPlayList.lock(); }
    QString DisplayName() const override { return fInfo.FileName; }
    QString InternalID() const override { return QString::number(fInfo.TrackID); }

    const TInfoTracks& Info() const { return fInfo; }
    qint32 PlayListID() const { return fPlayListID; }

private:
    std::shared_ptr<TVirtualFileCache> fScannerData;
    const TInfoTracks fInfo;
    const std::weak_ptr<TPlayList> fPlayList; // the first playlist that lists the track
    const qint32 fPlayListID;
};

// What the source asks of the windows: the playlist picker and the notice about a library it cannot
// read. The windows install both at start-up; without them the picker answers Cancel and no notice
// is shown.
struct TITunesPickerRequest
{
    QString Title;
    QString Prompt;
    IVirtualFolderRef InitialDir;
    IVirtualFSEnumerator* Enumerator = nullptr;
};
using TITunesPlaylistPicker =
    std::function<bool(const TITunesPickerRequest& ARequest, IVirtualFolderRef& AUserDir)>;
using TITunesAccessNotice = std::function<void(const QString& ALibraryFile)>;
void SetITunesPlaylistPicker(TITunesPlaylistPicker APicker);
void SetITunesAccessNotice(TITunesAccessNotice ANotice);

class TiTunesXMLfs
    : public TKvnImplements<TScannerPlugin, IVirtualFolderSelectDialog, IVirtualFileProperty, IVirtualFileUID,
                            IVirtual2RealFSBridge, IVirtualFSEnumerator>
{
public:
    static constexpr quint8 kMode = 7;

    // Where the library file is looked for: "iTunes/iTunes Music Library.xml" in the user's music
    // folder, unless a file was set.
    static QString LocateLibraryFile();
    // A library file in place of the usual one (empty: the usual one again); drops what was loaded.
    void SetLibraryFile(const QString& APath);

    // TScannerPlugin
    quint8 ScannerType() override { return kMode; }
    bool SupportsMusicTags() override { return true; }
    quint8 GetMediaInfo(const IVirtualFileRef&) override { return 1; }
    void Cleanup() override;
    // A scan begins: no file has been handed out yet.
    bool PrepareFoldersForScan(const QStringList& AIncludeList, const QStringList& AExcludeList,
                               TKvnScanOptions AScanOptions) override;

    // IVirtualFSEnumerator
    bool VirtualFolderExists(const IVirtualFolderRef& aVirtualFolder) override;
    bool VirtualFileExists(const IVirtualFileRef& aVirtualFile) override;
    TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef& aVirtualFolder) override;
    TVirtualFileList GetVirtualFiles(const IVirtualFolderRef& aVirtualFolder) override;
    IVirtualFolderRef VirtualFolderFromPath(const QString& aPath) override;

    // IVirtual2RealFSBridge
    QString GetRealPath(const IVirtualFolderRef&) override { return {}; }
    QString GetRealPath(const IVirtualFileRef& aVirtualFile) override;

    // IVirtualFileUID: the tracks are compared by their tags, never by an identity.
    TKvnHash GetVirtualFileUID(const IVirtualFileRef& aVirtualFile) override;

    // IVirtualFolderSelectDialog
    bool SelectVirtualFolder(const QString& ATitle, const QString& APrompt, bool AAllowCreate,
                             const IVirtualFolderRef& AInitialDir, IVirtualFolderRef& AUserDir,
                             const TVirtualSelectDialogRefresh& ARefresh) override;

    // IVirtualFileProperty: twelve columns of the track's library values.
    int GetColumnCount() override { return 12; }
    QString GetColumnName(int aColIndex) override;
    QString GetColumnValueAsString(const IVirtualFileRef& aVirtualFile, int aColIndex) override;
    QVariant GetColumnValueAsVariant(const IVirtualFileRef& aVirtualFile, int aColIndex) override;

    // Whether the last load read the whole library; and why not.
    bool Initialized();
    QString LastLoadError();

private:
    // Loads the library when it is not loaded; true when it is.
    bool EnsureLoaded();
    bool Init();
    // False when a list cannot be placed in the tree at all.
    bool BuildTree(const QList<TInfoPlaylists>& AInfos);
    // Bounds of the tree: real libraries nest folders a few levels deep.
    static constexpr int kMaxDepth = 256;
    static constexpr qsizetype kMaxPathChars = 4096;
    void MakeTracks(QList<TInfoTracks> AInfos);
    static void MakeDisplayPaths(const QList<TPlayListRef>& APlaylists);
    QString LibraryFile();

    QMutex fLock; // the picker asks on the GUI thread, the walk on the scan thread
    QList<TTrackRef> fListTrack;
    QList<TPlayListRef> fListPlaylists;
    QHash<QString, TPlayList*> fByDisplayPath;          // first playlist of each path
    QHash<const TPlayList*, QList<TPlayListRef>> fChildren; // file order; key null: the top
    QSet<QString> fTrackKeys;                           // parent path + name of each track
    // The track that stands for each file in this scan. Two tracks that name one file are one
    // file: were both handed out, deleting the "copy" would delete the only one.
    QHash<QString, qint32> fHandedOut;
    bool fInitialized = false;
    bool fWarningShown = false; // the notice was shown since the last playlist selection began
    bool fMissingFile = false;
    QString fLibraryFile;
    QString fLastError;
};

// The one source of mode 7, registered with the engine unless it is already.
std::shared_ptr<TiTunesXMLfs> RegisterITunesLibrarySource();
