#pragma once

#include "core/kvnOptionSet.h"
#include "platform/Result.h"

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TMemIniFile;

enum TKvnScanOption {
    soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipCompressed, soSkipZero, soScanSubdirs,
    soSkipRecycler, soIncludeHidden, soRemoveEmpty, soSkipNtfsJunction, soSkipNtfsHardLinks,
    soExcludeContainer, soShowDupInMediaLib, soSkipMacApp, soLostGoogleDrive, soRemoveZero
};
using TKvnScanOptions = TOptionSet<TKvnScanOption>;

enum TKvnCompareOption { coFileName, coExtension, coFileSize, coEXIF };
using TKvnCompareOptions = TOptionSet<TKvnCompareOption>;

enum TMusicTagsOption {
    mtTitle, mtArtist, mtAlbum, mtTrack, mtYear, mtGenre, mtDuration, mtBitRate, mtCombined, mtFingerprint
};
using TMusicTagsOptions = TOptionSet<TMusicTagsOption>;

enum TOutlookOption {
    olFrom, olTo, olSubject, olReceivedDate, olBodySize, olContent, olSubfolders, olCaseSensitive,
    olContactEmail, olContactName, olContactSubfolders, olAttachments, olSentDate
};
using TOutlookOptions = TOptionSet<TOutlookOption>;

enum TBoolVarValue { bUndefined, bFalse, bTrue };

enum TKvnLogEvent {
    leScanStarted, leScanFinished, leInfo, leFileFound, leFileSkipped, leFolderScanned, leFolderSkipped,
    leFileRenamed, leFileMoved, leFileDeleted, leError, leSymLink, leMediaLibSyncOk, leMediaLibSyncFail
};
using TKvnLogEvents = TOptionSet<TKvnLogEvent>;

// The integers under which the settings file stores the option sets. They are not the
// in-memory bits: "ScanOptions42" swaps two members and moves one, "Events" has its own order.
namespace KvnOptionCodec {
quint32 ScanOptionsToStored(TKvnScanOptions options);
TKvnScanOptions ScanOptionsFromStored(quint32 stored);
quint32 LogEventsToStored(TKvnLogEvents events);
TKvnLogEvents LogEventsFromStored(quint32 stored);
quint32 CompareOptionsToStored(TKvnCompareOptions options);
TKvnCompareOptions CompareOptionsFromStored(quint32 stored);
quint32 MusicTagsOptionsToStored(TMusicTagsOptions options);
// Bit 9 (fingerprint) is taken only when the fingerprint library can be used.
TMusicTagsOptions MusicTagsOptionsFromStored(quint32 stored, bool canUseFingerprint);
quint32 OutlookOptionsToStored(TOutlookOptions options);
TOutlookOptions OutlookOptionsFromStored(quint32 stored);

// The in-memory default scan options of ResetToDefaults and the value a missing key stands for.
constexpr quint32 kDefaultScanOptionsInMemory = 25207;
constexpr quint32 kMissingScanOptionsStored = 4727;
constexpr quint32 kDefaultMusicTagsOptions = 259;
constexpr quint32 kDefaultOutlookOptions = 1911;
} // namespace KvnOptionCodec

// Every program setting. One instance, `Settings`, lives for the whole process and every subsystem
// reads its fields directly. Reading and writing the file are in kvnSettingsFile.cpp.
class TKvnSettings
{
public:
    using TChangeComparisonModeEvent = std::function<void()>;

    TKvnSettings();
    ~TKvnSettings();

    quint8 FComparisonMode = 0;
    QString fSettingsPath; // folder of the settings file, ending in "/"
    QString fSettingsFile; // empty until first derived
    std::shared_ptr<TMemIniFile> fSettings;
    bool fSync_iTunes = false;
    bool fSync_WMP = false;
    bool fSync_iPhoto = false;
    bool fMasterSelectMode = false;
    TBoolVarValue fIsUpdate = bUndefined;
    TKvnCompareOptions CompareOptions;
    TKvnScanOptions ScanOptions;
    bool CheckForUpdates = true;
    bool MaximizeOnStartup = false;
    bool LaunchWizard = false;
    bool KeepUserSettings = true;
    bool ShowWLCM = true;
    int QuickTipIndex = -1;
    QString TranslationLanguageCode = QStringLiteral("en");
    bool ShowPreview = true;
    bool ShellContextMenu = false;
    bool DisableSafetyLock = false;
    bool AutoSaveDuplicateList = true;
    QString AutoSaveDupsDirectory;
    bool ShowMsgGoToStep = true;
    bool AutoRemoveResolved = false;
    bool ShowConfMessages = true;
    bool ShowPhotoDialog1 = true;
    bool ShowPhotoDialog2 = true;
    bool TurnOnTipMode = true;
    bool UseTableView = true;
    bool EnableLogging = true;
    QString LogDirectory;
    int AutoDeleteLogPeriod = 0;
    TKvnLogEvents LogEvents;
    TMusicTagsOptions MusicTagsOptions;
    int FingerprintSensitivity = 80;
    TOutlookOptions OutlookOptions;
    // Maildir stores the user added in the mail folder picker, beside $MAILDIR and ~/Maildir.
    QStringList MaildirRoots;
    // vCard folders the user added in the contact folder picker, beside ~/.contacts.
    QStringList ContactFolders;
    // The user's own cloud applications (the settings' Cloud page): the Dropbox app key and the
    // Google OAuth client. Signing in uses them when neither the build nor the installation names one.
    QString DropboxClientID;
    QString GoogleDriveClientID;
    QString GoogleDriveClientSecret;
    QStringList PermanentExclusions;
    QString IncludeFileMasks;
    QString IncludeMusicFileMasks;
    QString ExcludeFileMasks;
    QString ExcludeMusicFileMasks;
    QString DupMovePathToMove;
    bool DupMoveKeepFolderStructure = true;
    QString DupRenamePrefixStr = QStringLiteral("_Duplicate_");
    bool DupRenameSetAsPrefix = true;
    bool DupRenameAsOriginal = false;
    bool DupDeleteMoveToTrash = true;
    QString DbgAUServer;
    int LastDuplicateItems = 0;
    qint64 LastDuplicateSize = 0;
    int LastOriginalItemsCount = 0;
    bool WereHwProblemsDetected = false;
    TChangeComparisonModeEvent OnChangeComparisonMode;
    // What a full save asks of the main window, which sets these: before the language switch,
    // drop the result grid's cell drawing; after it, rebuild the folder area and install the
    // drawing again. Called on the GUI thread after the settings lock is released.
    std::function<void()> OnBeforeApplySavedSettings;
    std::function<void()> OnAfterApplySavedSettings;
    QStringList FFoldersDialog; // name=value pairs
    bool isFirstRun = true;
    QString LastScanITunesVersion;
    QString LastAppVersion;

    void ResetToDefaults();
    void SetComparisonMode(quint8 mode);
    quint8 ComparisonMode() const { return FComparisonMode; }
    bool IsMasterMode() const;
    bool ShowDuplicatesInMediaLib() const;
    bool IsIPhotoSyncMode() const;
    // False when the folder lies in a permanent exclusion; a message unless silent.
    bool CheckExclusionFolder(const QString& aPath, bool BeSilent) const;
    QString GetFolderDialogValue(const QString& name) const;
    // Sets the value, then saves all settings (kvnSettingsFile.cpp).
    void SetFolderDialogValue(const QString& name, const QString& value);

    // The settings lock: re-entrant; LoadSettings and SaveSettings hold it for their whole run.
    void SettingsCS_Acquire();
    void SettingsCS_Release();

    void ResetPaths() { fSettingsFile.clear(); }
    static bool IsFirstSettingsLoad();
    static void SetFirstSettingsLoadDone();
    // Makes the next LoadSettings the first load again (tests).
    static void ResetFirstSettingsLoad();
    static QString ComparisonModeName(quint8 mode);
    static bool CanUseFingerprint();

    // The settings folder, file and default folders (XDG on Linux).
    QString GetSettingsFileName();
    QString GetLogDirectory();
    QString GetAutoSaveDirectory();
    QString GetMovedFilesDirectory();

    // The settings file itself (kvnSettingsFile.cpp).
    void Init();
    TMemIniFile* GeSettingsIniFile();
    void FreeSettingsIniFile();
    void LoadSettings(bool ReLoadFromFile);
    // Writes the file atomically; a failed write is logged, shown and returned.
    kvn::Status SaveSettings(bool aOnlySpecial);
    void RetrieveShellContextMenuStatus();
    QString TranslateMaskGroupNames(const QString& maskList) const;

    // Modes that this platform does not offer fall back to mode 0.
    static bool IsModeOffered(quint8 mode);

private:
    QRecursiveMutex FSettingsCS;
};

// The wildcard rule of the exclusion test: "*" any run, "?" one character, others equal.
bool KvnWildcardMatch(const QString& pattern, const QString& text, Qt::CaseSensitivity cs);

extern TKvnSettings Settings;
