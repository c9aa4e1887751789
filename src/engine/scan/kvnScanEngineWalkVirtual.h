#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "engine/scan/kvnScanEngineFolders.h"
#include "engine/scan/kvnScanEngineWalk.h"

#include <QSet>

// Walks the folders of a scanner plug-in (media library, cloud drive, empty folders) and judges
// their files as the local walk does, as far as the plug-in's entries allow: a plug-in whose items
// are not local files gets no link, hard-link, hidden or system-file test.
class TVirtualFolderWalker
{
public:
    // mode: the scan mode the plug-in serves (9 reports the cloud phases, 14 counts folders).
    TVirtualFolderWalker(IScannerPluginRef plugin, quint8 mode, const TWalkOptions& options,
                         TFileItemList& output, const std::atomic<bool>* cancel = nullptr,
                         IScanProgressSink* progress = nullptr);

    // The include folders the walk is about to start from, each by a ScanVirtualDirectory of its own.
    // Below one that no other lies in or holds, a plug-in whose folders form a tree
    // (IVirtualFolderTree) cannot hand back a folder twice: no record of its walked folders is kept.
    void SetRoots(const QList<IVirtualFolderRef>& roots);
    void ScanVirtualDirectory(const IVirtualFolderRef& AFolder, bool AScanSubdirs, bool AExcludeContainer);
    bool AddFoundVirtualFile(const IVirtualFolderRef& AFolder, const IVirtualFileRef& AFile);
    qint64 TotalFiles() const { return m_totalFiles; }

private:
    bool Cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    // What the walk knows of the folder whose files it is adding: the same for each of them.
    struct TFolderFacts
    {
        const QString& display; // its DisplayPath
        const QString& local;   // LocalFolder
    };
    // AddFoundVirtualFile once the folder is known to be there.
    bool AddFile(const TFolderFacts& folder, const IVirtualFileRef& AFile);
    // The folder's local path with a trailing "/" when it is an existing local folder, else empty.
    QString LocalFolder(const IVirtualFolderRef& folder) const;
    // Whether the exclusion tests must look at the plug-in folder `shown` itself: a folder below a
    // root whose parent holds no anchor takes its parent's answer.
    bool ByPlace(const QString& shown) const;
    const char* FolderSkipReason(const IVirtualFolderRef& folder, const QString& local, const QString& shown,
                                 bool& silent) const;
    const char* FileSkipReason(const QString& name, const QString& fullPath, qint64 size) const;

    IScannerPluginRef m_plugin;
    IScannerProgress* m_pluginProgress = nullptr;
    bool m_virtualItems = false;
    quint8 m_mode;
    TWalkOptions m_options;
    TWalkLog m_log{m_options};
    TFileMaskList m_includeMasks;
    TFileMaskList m_excludeMasks;
    TFileItemList& m_output;
    const std::atomic<bool>* m_cancel;
    IScanProgressSink* m_progress;
    qint64 m_totalFiles = 0;
    bool m_scanningMaster = false;
    QSet<QString> m_visited; // display paths: a plug-in that lists a folder twice is walked once
    bool m_folderTree = false; // the plug-in supports IVirtualFolderTree
    QStringList m_loneRoots;   // with m_folderTree: the roots no other root lies in or holds
    bool m_guarded = true;     // the folders below the current root go through m_visited
    int m_depth = 0;           // 0 at a root
    // The folder of the last item made and its id in the folder table (the empty path's id 0 to
    // begin with).
    QString m_itemFolder;
    TFolderId m_itemFolderId = 0;
};

// The plug-in walk stage on its own: prepares the plug-in (progress, include folders), walks, ends.
// Returns the number of files listed (folders in mode 14); nothing when the plug-in refuses.
qint64 WalkVirtualFolders(const IScannerPluginRef& plugin, quint8 mode, const QStringList& includeFolders,
                          const TWalkOptions& options, TFileItemList& output,
                          const std::atomic<bool>* cancel = nullptr, IScanProgressSink* progress = nullptr);

// Before the walk: hands the plug-in the engine's progress closure and lets it prepare the include
// folders (a cloud plug-in signs in and lists the account here). False, with AError saying why
// (the plug-in's own reason where it has one), when the plug-in refuses the scan.
bool PreparePluginScan(const IScannerPluginRef& plugin, const QStringList& includeFolders,
                       const QStringList& excludeFolders, TKvnScanOptions options, QString& AError);
// The walk of a plug-in that PreparePluginScan prepared: each include folder the plug-in knows, in
// turn, until cancel is set. A cloud plug-in lists its account once per scan, in the preparation.
qint64 WalkPreparedVirtualFolders(const IScannerPluginRef& plugin, quint8 mode, const QStringList& includeFolders,
                                  const TWalkOptions& options, TFileItemList& output,
                                  const std::atomic<bool>* cancel = nullptr, IScanProgressSink* progress = nullptr);
// After the walk: the plug-in no longer reports into the engine's progress.
void EndPluginScan(const IScannerPluginRef& plugin);
