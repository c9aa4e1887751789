/*
 * Holds the program's settings: their defaults, their packing into stored bit masks, the rules
 * that follow from the comparison mode, and the folders used for files. The codec functions come
 * in pairs that must change together, since stored values have to keep their meaning.
 * SetComparisonMode notifies a callback, and several queries read the mode it sets.
 * CheckExclusionFolder tests a folder against the exclusion list, using KvnWildcardMatch for
 * entries with wildcards. The settings lock is only offered for callers to take; no other method
 * here acquires it.
 */
#include "core/kvnSettings.h"
#include "core/kvnText.h"

#include "core/kvnDialog.h"
#include "core/kvnMusicProbe.h"
#include "core/kvnSpecialFolders.h"
#include "core/kvnXdg.h"

#include <array>
#include <atomic>
#include <QDir>

TKvnSettings Settings;

namespace {

// One flag for the whole process, not per settings object. It is atomic, so it can be read and
// changed without the settings lock.
std::atomic<bool> g_firstSettingsLoad{true};

const QString kProductFolder = QStringLiteral("Korvane");

// "Events" bit k holds this event.
constexpr std::array<TKvnLogEvent, 10> kStoredEventOrder = {
    leFileFound,     leFileSkipped,   leFileRenamed, leFileMoved,      leFileDeleted,
    leFolderScanned, leFolderSkipped, leSymLink,     leMediaLibSyncOk, leMediaLibSyncFail};

QString settingsWithTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// A default folder is created with its parents when asked for; a failure is ignored.
QString ensureFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

namespace KvnOptionCodec {

// Options above the low twelve bits are placed one by one, so their stored bits don't depend on
// the enumerators' own numbers. ScanOptionsFromStored must mirror every placement.
quint32 ScanOptionsToStored(TKvnScanOptions options)
{
    quint32 stored = options.bits() & 0x0FFF; // soSkipTemp..soExcludeContainer keep their bits
    if (options.contains(soSkipMacApp))
        stored |= 1u << 12;
    if (options.contains(soShowDupInMediaLib))
        stored |= 1u << 13;
    if (options.contains(soLostGoogleDrive))
        stored |= 1u << 14;
    if (options.contains(soRemoveZero))
        stored |= 1u << 16;
    return stored; // bit 15 is always written as 0
}

TKvnScanOptions ScanOptionsFromStored(quint32 stored)
{
    // Bits that no option claims, bit 15 among them, are dropped on reading.
    TKvnScanOptions options = TKvnScanOptions::fromBits(stored & 0x0FFF);
    options.set(soSkipMacApp, stored & (1u << 12));
    options.set(soShowDupInMediaLib, stored & (1u << 13));
    options.set(soLostGoogleDrive, stored & (1u << 14));
    options.set(soRemoveZero, stored & (1u << 16));
    return options;
}

quint32 LogEventsToStored(TKvnLogEvents events)
{
    quint32 stored = 0;
    // Example: leFileFound and leFileMoved stand at positions 0 and 3, so the stored value is 1 +
    // 8 = 9. An event outside the table is not saved.
    for (size_t k = 0; k < kStoredEventOrder.size(); ++k) {
        if (events.contains(kStoredEventOrder[k]))
            stored |= 1u << k;
    }
    return stored;
}

TKvnLogEvents LogEventsFromStored(quint32 stored)
{
    TKvnLogEvents events;
    for (size_t k = 0; k < kStoredEventOrder.size(); ++k)
        events.set(kStoredEventOrder[k], stored & (1u << k));
    return events;
}

quint32 CompareOptionsToStored(TKvnCompareOptions options)
{
    return options.bits() & 0x0F;
}

TKvnCompareOptions CompareOptionsFromStored(quint32 stored)
{
    return TKvnCompareOptions::fromBits(stored & 0x0F);
}

quint32 MusicTagsOptionsToStored(TMusicTagsOptions options)
{
    return options.bits() & 0x3FF;
}

TMusicTagsOptions MusicTagsOptionsFromStored(quint32 stored, bool canUseFingerprint)
{
    // The low nine bits are taken as they are, while mtFingerprint is set from its own bit only if
    // the caller says fingerprints can be used. A stored choice therefore doesn't switch on a
    // feature the machine can't run.
    TMusicTagsOptions options = TMusicTagsOptions::fromBits(stored & 0x1FF);
    if (canUseFingerprint)
        options.set(mtFingerprint, stored & (1u << mtFingerprint));
    return options;
}

quint32 OutlookOptionsToStored(TOutlookOptions options)
{
    return options.bits() & 0x1FFF;
}

TOutlookOptions OutlookOptionsFromStored(quint32 stored)
{
    return TOutlookOptions::fromBits(stored & 0x1FFF);
}

} // namespace KvnOptionCodec

TKvnSettings::TKvnSettings() = default;
TKvnSettings::~TKvnSettings() = default;

void TKvnSettings::ResetToDefaults()
{
    // If this changes the mode, the callback runs at once, while the fields below still hold their
    // old values.
    SetComparisonMode(0);
    CompareOptions = {};
    ScanOptions = TKvnScanOptions::fromBits(KvnOptionCodec::kDefaultScanOptionsInMemory);
    fMasterSelectMode = false;
    CheckForUpdates = true;
    MaximizeOnStartup = false;
    LaunchWizard = false;
    KeepUserSettings = true;
    ShowWLCM = true;
    QuickTipIndex = -1;
    AutoRemoveResolved = false;
    TurnOnTipMode = true;
    UseTableView = true;
    // ShowDuplicatesInMediaLib reads ScanOptions and the comparison mode, so both must have been
    // reset before the three sync flags are derived.
    fSync_iTunes = ShowDuplicatesInMediaLib();
    fSync_WMP = ShowDuplicatesInMediaLib();
    fSync_iPhoto = ShowDuplicatesInMediaLib() && KvnMusicProbe::IPhotoAvailable() &&
                   (FComparisonMode == 6 || !KvnMusicProbe::PhotosAvailable());
    TranslationLanguageCode = QStringLiteral("en");
    ShowPreview = true;
    DisableSafetyLock = false;
    AutoSaveDuplicateList = true;
    // This call creates the folder, as do those for LogDirectory and DupMovePathToMove below, so a
    // reset also touches the disk.
    AutoSaveDupsDirectory = GetAutoSaveDirectory();
    ShowMsgGoToStep = true;
    ShowConfMessages = true;
    ShowPhotoDialog1 = true;
    ShowPhotoDialog2 = true;
    EnableLogging = true;
    LogDirectory = GetLogDirectory();
    AutoDeleteLogPeriod = 0;
    LogEvents = {};
    MusicTagsOptions = TMusicTagsOptions::fromBits(KvnOptionCodec::kDefaultMusicTagsOptions);
    FingerprintSensitivity = 80;
    PermanentExclusions = TKvnSpecialFolders::GetDefaultExclusions();
    DupMovePathToMove = GetMovedFilesDirectory();
    DupRenamePrefixStr = QStringLiteral("_Duplicate_");
    DupMoveKeepFolderStructure = true;
    DupRenameSetAsPrefix = true;
    DupRenameAsOriginal = false;
    DupDeleteMoveToTrash = true;
    OutlookOptions = TOutlookOptions::fromBits(KvnOptionCodec::kDefaultOutlookOptions);
    MaildirRoots.clear();
    ContactFolders.clear();
    DropboxClientID.clear();
    GoogleDriveClientID.clear();
    GoogleDriveClientSecret.clear();
}

void TKvnSettings::SetComparisonMode(quint8 mode)
{
    // Setting the same mode again is silent. Otherwise the new mode is stored before the callback
    // runs, so a handler that asks for it sees the new value. The number is not range-checked
    // here; IsModeOffered answers whether a mode can be used.
    if (mode == FComparisonMode)
        return;
    FComparisonMode = mode;
    if (OnChangeComparisonMode)
        OnChangeComparisonMode();
}

bool TKvnSettings::IsMasterMode() const
{
    // Mode 10 is always a master mode; in modes 0 to 3 the user's flag decides, and elsewhere the
    // flag is ignored.
    return FComparisonMode == 10 || (fMasterSelectMode && FComparisonMode < 4);
}

bool TKvnSettings::ShowDuplicatesInMediaLib() const
{
    // Modes 6 and 7 imply the option even when its bit is not set.
    return ScanOptions.contains(soShowDupInMediaLib) || FComparisonMode == 6 || FComparisonMode == 7;
}

bool TKvnSettings::IsIPhotoSyncMode() const
{
    return fSync_iPhoto && FComparisonMode != 3 && FComparisonMode != 7;
}

// The pattern must cover the whole text. "*" stands for any run of characters, an empty one and
// "/" included, and "?" for exactly one.
bool KvnWildcardMatch(const QString& pattern, const QString& text, Qt::CaseSensitivity cs)
{
    // Iterative form of the recursive rule: remember the last "*" and retry from one character on.
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    const qsizetype np = pattern.size(), nt = text.size();
    while (t < nt) {
        if (p < np && pattern[p] == QLatin1Char('*')) {
            if (p + 1 == np)
                return true;
            // The star is first taken as empty; its place and the text position are kept for a
            // retry.
            starP = p++;
            starT = t;
            continue;
        }
        if (p < np && (pattern[p] == QLatin1Char('?') ||
                       (cs == Qt::CaseSensitive ? pattern[p] == text[t]
                                                : pattern[p].toCaseFolded() == text[t].toCaseFolded()))) {
            ++p;
            ++t;
            continue;
        }
        // With no star behind it, a mismatch is final.
        if (starP < 0)
            return false;
        // Lets the last star swallow one more character. With "a*bc" and "abbc", "c" fails against
        // the second "b"; the match resumes at that "b" and succeeds. Earlier stars need no retry,
        // because the last one can absorb whatever they could have.
        p = starP + 1;
        t = ++starT;
    }
    // Stars left over match nothing at all, which is also how an empty text satisfies "*".
    while (p < np && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == np;
}

// Returns true when the folder may be used and false when an exclusion covers it. Mode 8 ignores
// the list. Unless BeSilent is set, a refusal also shows a message.
bool TKvnSettings::CheckExclusionFolder(const QString& aPath, bool BeSilent) const
{
    if (FComparisonMode == 8)
        return true;
    // Linux paths are case-sensitive and the trailing "/" on both sides makes the prefix test
    // compare whole components: an exclusion /data never covers /database.
    // The walk asks this of every folder: a plain exclusion is a prefix test on the text as it
    // stands (the folder with a "/" added, which only the test of an exclusion ending in "/" needs
    // written out), and only an exclusion with wildcards builds a pattern.
    const QStringView path(aPath);
    QString folder; // path with a trailing "/", made when a test needs it
    const auto slashedFolder = [&]() -> const QString& {
        // Empty means not made yet. The slashed text always holds at least "/", so it is built at
        // most once per call.
        if (folder.isEmpty())
            folder = settingsWithTrailingSlash(aPath);
        return folder;
    };
    for (const QString& exclusion : PermanentExclusions) {
        if (exclusion.isEmpty())
            continue;
        const qsizetype n = exclusion.size();
        // Both tests below need the path to start with the exclusion's text up to its first
        // wildcard: most exclusions part from the path at a plain character within a few, and
        // are done with there (no wildcard looked for in the rest of them).
        const qsizetype common = std::min(n, path.size());
        qsizetype same = 0;
        const auto wildcard = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('?'); };
        while (same < common && exclusion[same] == path[same] && !wildcard(exclusion[same]))
            ++same;
        if (same < common && !wildcard(exclusion[same]))
            continue;
        bool prefix = false;
        // Reading path[n] is in bounds, because startsWith and the size test have already shown
        // that the path is longer than n.
        if (!exclusion.endsWith(QLatin1Char('/')))
            prefix = path.startsWith(exclusion) && (path.size() == n || path[n] == QLatin1Char('/'));
        else
            prefix = slashedFolder().startsWith(exclusion);
        bool wildcards = false;
        for (const QChar c : exclusion)
            wildcards = wildcards || wildcard(c);
        if (prefix || (wildcards && KvnWildcardMatch(settingsWithTrailingSlash(exclusion) + QLatin1Char('*'),
                                                     slashedFolder(), Qt::CaseSensitive))) {
            if (!BeSilent) {
                TDialog::MessageOpenLog(
                    QStringLiteral("This folder cannot be selected because it's been added to the exclusion "
                                   "list.\r\nPlease go to Settings->Ignore List to get more details.") +
                        QStringLiteral("    "),
                    mtError, {mbOK});
            }
            return false;
        }
    }
    return true;
}

QString TKvnSettings::GetFolderDialogValue(const QString& name) const
{
    // Entries have the form name=value. Including "=" in the prefix keeps a name from matching a
    // longer one that begins with it. The first match wins, and a missing entry looks the same as
    // an empty value.
    const QString prefix = name + QLatin1Char('=');
    for (const QString& line : FFoldersDialog) {
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    }
    return {};
}

// Pair each call with SettingsCS_Release on the same thread, on every way out. Don't write to the
// log in between: the logger takes the settings lock while holding its own, so the opposite order
// can deadlock.
void TKvnSettings::SettingsCS_Acquire()
{
    FSettingsCS.lock();
}

void TKvnSettings::SettingsCS_Release()
{
    FSettingsCS.unlock();
}

bool TKvnSettings::IsFirstSettingsLoad()
{
    return g_firstSettingsLoad.load();
}

void TKvnSettings::SetFirstSettingsLoadDone()
{
    g_firstSettingsLoad.store(false);
}

void TKvnSettings::ResetFirstSettingsLoad()
{
    g_firstSettingsLoad.store(true);
}

QString TKvnSettings::ComparisonModeName(quint8 mode)
{
    // The index is the mode number, so entries must stay in order. The text is returned without a
    // call to translate it.
    static const char* const kNames[] = {KVN_TEXT("SHA256 Checksum + FileSize"),
                                         KVN_TEXT("Byte-by-Byte Comparison"),
                                         KVN_TEXT("Filename Only (fast scan)"),
                                         KVN_TEXT("Compare Music Tags"),
                                         KVN_TEXT("Emails"),
                                         KVN_TEXT("Contacts"),
                                         KVN_TEXT("iPhoto Library"),
                                         KVN_TEXT("iTunes Library"),
                                         KVN_TEXT("Photos Library"),
                                         KVN_TEXT("Google Drive"),
                                         KVN_TEXT("Folder Comparison"),
                                         KVN_TEXT("Dropbox Scan"),
                                         KVN_TEXT("Outlook Mail"),
                                         KVN_TEXT("Outlook Contacts"),
                                         KVN_TEXT("Empty folders")};
    // The table covers modes 0 to 14; a larger number gets the name of mode 0 instead of reading
    // past the end.
    if (mode >= std::size(kNames))
        mode = 0;
    return QString::fromLatin1(kNames[mode]);
}

bool TKvnSettings::CanUseFingerprint()
{
    // The audio library decodes the songs that fingerprints are made from.
    return KvnMusicProbe::AudioLibraryUsable();
}

bool TKvnSettings::IsModeOffered(quint8 mode)
{
    // The other modes come with their sources (mail, picture and cloud libraries);
    // until then a stored one falls back to mode 0.
    switch (mode) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: // Contacts
    case 9: // Google Drive
    case 10:
    case 11: // Dropbox
    case 14:
        return true;
    // Depends on the machine, so the same stored mode can be offered on one computer and not on
    // another.
    case 7: // with a library file to read
        return KvnMusicProbe::ITunesInstalled();
    default:
        return false;
    }
}

QString TKvnSettings::GetSettingsFileName()
{
    // The path is worked out once and then kept; a value already in fSettingsFile wins, and
    // fSettingsPath is then left alone. Unlike the folder getters below, this creates nothing on
    // disk.
    if (!fSettingsFile.isEmpty())
        return fSettingsFile;
    const QString folder = kvn::xdg::configHome() + QLatin1Char('/') + kProductFolder;
    fSettingsPath = settingsWithTrailingSlash(folder);
    fSettingsFile = fSettingsPath + kProductFolder + QStringLiteral(".settings");
    return fSettingsFile;
}

QString TKvnSettings::GetLogDirectory()
{
    // The folder is created again on each call if it has gone. Since failure is ignored, the
    // returned path may not exist. Logs go under the state folder, while auto-saved lists and
    // moved files go under the data folder.
    return ensureFolder(kvn::xdg::stateHome() + QLatin1Char('/') + kProductFolder + QStringLiteral("/Logs"));
}

QString TKvnSettings::GetAutoSaveDirectory()
{
    return ensureFolder(kvn::xdg::dataHome() + QLatin1Char('/') + kProductFolder +
                        QStringLiteral("/AutoSave"));
}

QString TKvnSettings::GetMovedFilesDirectory()
{
    return ensureFolder(kvn::xdg::dataHome() + QLatin1Char('/') + kProductFolder +
                        QStringLiteral("/Moved Files"));
}
