#pragma once

#include "core/kvnSettings.h"

#include <QString>
#include <QStringList>

// The special folders of the system and the user, and the test whether the scan may enter a path.
// All methods are class methods; the lists are computed on first use and then kept.
class TKvnSpecialFolders
{
public:
    // Reason codes of CheckSpecialPathName.
    static constexpr quint16 kReasonSystem = 2; // protected system or application folder, system object
    static constexpr quint16 kReasonHidden = 7; // hidden object

    // Folder identifiers of GetSpecialDir and GetKnownDirName (the numbering lists made on the
    // other platform use).
    enum TKvnFolderId : int
    {
        fiDesktop = 0,
        fiDocuments = 5,
        fiMusic = 13,
        fiVideos = 14,
        fiDesktopDirectory = 16,
        fiAppData = 26,
        fiLocalAppData = 28,
        fiPictures = 39,
        fiProfile = 40,
        fiDownloads = 1000 // no number of its own on the other platform
    };

    // True when the scan must not enter the path; ReasonCode then says why and is left alone
    // otherwise. Pseudo file systems are refused whatever the options; the root never is.
    static bool CheckSpecialPathName(const QString& APath, quint16& ReasonCode);
    // knownFolder: the caller has seen that the path is a folder (or a link to one), so it is
    // not looked at again to tell a device, socket or pipe.
    static bool CheckSpecialPathName(const QString& APath, TKvnScanOptions options, quint16& ReasonCode,
                                     bool knownFolder = false);

    // /proc, /sys, /dev and anything on a pseudo file system (by mount type): never entered.
    static bool IsPseudoFileSystemPath(const QString& path);
    // A protected system or application folder, or a path below one.
    static bool IsProtectedFolder(const QString& path);

    static QStringList GetSystemDirectories();
    static QStringList GetAppDirectories();
    static QStringList GetTempDirectories(); // the temporary folder, ending in "/"
    static QStringList GetDocumentsDirectory();
    static QStringList GetVideosDirectory();
    static QStringList GetMusicDirectory();
    static QStringList GetPicturesDirectory();

    // The folders that are never scanned nor selectable by default: the pseudo file systems
    // and the protected system and application folders.
    static QStringList GetDefaultExclusions();
    static void GetDefaultExclusions(QStringList& aPermanentExclusions);

    // The name of this user's trash folder at the top of a file system (".Trash-<uid>").
    static QString GetRecyclerName();
    // A trash folder: the home trash, a ".Trash" or ".Trash-<uid>" folder at any level.
    static bool IsRecyclerFolder(const QString& path);

    static QString GetSpecialDir(int aID);
    static QString GetKnownDirName(int aID);

    // Forgets the cached lists (tests that change the user's folders; process end).
    static void ClearCaches();
};
