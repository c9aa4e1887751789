// Reading and writing the settings file: every section and key of the settings record, in the
// order the file has always been read and written.

#include "core/kvnDialog.h"
#include "core/kvnFileMasks.h"
#include "core/kvnIniFile.h"
#include "core/kvnLanguages.h"
#include "core/kvnMusicProbe.h"
#include "core/kvnScanLog.h"
#include "core/kvnSearchFilter.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/kvnText.h"
#include "core/kvnXdg.h"
#include "platform/FileOps.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using namespace KvnOptionCodec;

namespace {

const QString kAdvanced = QStringLiteral("Advanced");
const QString kFileSearch = QStringLiteral("File Search");
const QString kFoldersDialog = QStringLiteral("FoldersDialog");
const QString kPreferences = QStringLiteral("Preferences");
const QString kLogging = QStringLiteral("Logging");
const QString kMusicTags = QStringLiteral("MusicTags");
const QString kAssistant = QStringLiteral("Assistant");
const QString kOutlook = QStringLiteral("Outlook");
const QString kFileMask = QStringLiteral("File Mask");
const QString kMusicFileMask = QStringLiteral("Music File Mask");
const QString kScanInfo = QStringLiteral("ScanInfo");
const QString kSafeMode = QStringLiteral("SafeMode");
const QString kAppInfo = QStringLiteral("AppInfo");
const QString kClouds = QStringLiteral("Clouds");

// Holds the settings lock for a scope.
class SettingsLock
{
public:
    explicit SettingsLock(TKvnSettings& s) : m_s(s) { m_s.SettingsCS_Acquire(); }
    ~SettingsLock() { m_s.SettingsCS_Release(); }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

private:
    TKvnSettings& m_s;
};

QString appFileVersion()
{
    return QStringLiteral(KORVANE_VERSION);
}

// A list stored as the hexadecimal digits of its UTF-8 text with byte-order mark, one entry per
// line, every line ended by CR LF.
QByteArray listToStoredBytes(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QStringList listFromStoredBytes(const QByteArray& bytes)
{
    QString text = KvnDecodeText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty())
        return {};
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// A stored folder that is gone switches its feature off.
bool folderExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The start-up failures come before any window and end the program.
[[noreturn]] void failStartupWith(const QString& text)
{
    TDialog::SystemMessageBox(text + QStringLiteral("    "));
    // A program that cannot keep its settings did not start: say so to whoever started it.
    std::_Exit(EXIT_FAILURE);
}

[[noreturn]] void failStartup(const char* message, const QString& path)
{
    failStartupWith(Translate(QString::fromLatin1(message)).arg(path));
}

// A damaged settings file is never written over: it moves aside under a name no file has yet,
// "<file>.damaged-<date>-<time>", with "-2", "-3" ... behind when that name is taken (two
// starts within one second). Its new path, or why it could not be moved.
kvn::Result<QString> keepDamagedFile(const QString& file)
{
    // More starts with a damaged file in one second than this are no user's doing.
    constexpr int kMaxNamesPerSecond = 100;
    const QString stem = file + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= kMaxNamesPerSecond; ++n) {
        const QString aside = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        const kvn::Status moved = kvn::fs::renameNoReplace(file, aside);
        if (moved)
            return aside;
        if (moved.error().code != EEXIST)
            return moved.error();
    }
    return kvn::Error{EEXIST, QStringLiteral("every name for the copy is taken")};
}

// Keeps a damaged file aside and empties `ini`, so that the program starts with its defaults and
// its first save makes a new file; tells the user what was wrong, where, and where the file went.
// A file that cannot be moved aside ends the start: writing defaults over it would lose it.
void setDamagedFileAside(TMemIniFile& ini, const TIniDamage& damage)
{
    const QString file = ini.FileName();
    const auto aside = keepDamagedFile(file);
    if (!aside)
        failStartupWith(
            Translate(QStringLiteral("The settings file \"%1\" is damaged (%2) and could not be kept "
                                     "aside: %3. Move it away, then start Korvane again."))
                .arg(file, damage.Text(), aside.error().message));
    ini.Clear();
    Logger().WriteLog(QStringLiteral("The settings file \"%1\" is damaged (%2). It was kept as \"%3\"; the "
                                     "program starts with its default settings.")
                          .arg(file, damage.Text(), *aside),
                      lsvError);
    TDialog::MessageOpenLog(
        Translate(QStringLiteral("The settings file \"%1\" is damaged (%2). It was kept as "
                                 "\"%3\", and Korvane starts with its default settings."))
                .arg(file, damage.Text(), *aside) +
            QStringLiteral("    "),
        mtWarning, {mbOK});
}

} // namespace

void TKvnSettings::Init()
{
    const QString file = GetSettingsFileName();
    const QString folder = QFileInfo(file).path();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        failStartup("Korvane failed to initialize program settings. Please check your permissions on \"%1\" "
                    "directory.",
                    folder);
    auto ini = std::make_shared<TMemIniFile>(file);
    const kvn::Status loaded = ini->Load();
    // A file beyond the reader's cap is no settings file this program wrote; permissions are not
    // what is wrong with it.
    if (!loaded && loaded.error().code == EFBIG)
        failStartup(
            KVN_TEXT("Korvane failed to initialize program settings. The file \"%1\" is too large to "
                     "be a settings file."),
            file);
    if (!loaded)
        failStartup("Korvane failed to initialize program settings. Please check your permissions on \"%1\" "
                    "file.",
                    file);
    // Before the settings lock: the log takes its own lock first, then this one.
    if (const std::optional<TIniDamage>& damage = ini->Damage())
        setDamagedFileAside(*ini, *damage);
    SettingsLock lock(*this);
    fSettings = std::move(ini);
    FFoldersDialog.clear();
}

TMemIniFile* TKvnSettings::GeSettingsIniFile()
{
    if (!fSettings)
        Init();
    return fSettings.get();
}

void TKvnSettings::FreeSettingsIniFile()
{
    SettingsLock lock(*this);
    fSettings.reset();
    FFoldersDialog.clear();
}

void TKvnSettings::RetrieveShellContextMenuStatus()
{
    // The per-user folder command that the settings window installs.
    ShellContextMenu =
        QFileInfo::exists(kvn::xdg::dataHome() + QStringLiteral("/applications/korvane-folder.desktop"));
}

QString TKvnSettings::TranslateMaskGroupNames(const QString& maskList) const
{
    // Only partner editions translate the group names; no partner tags are configured in this
    // build, so the text stays as it is.
    constexpr bool partnerEdition = false;
    if (!partnerEdition)
        return maskList;
    TLanguageController::Initialize();
    return KvnFileMasks::TranslateGroupNames(maskList, [](const QString& name) { return Translate(name); });
}

void TKvnSettings::SetFolderDialogValue(const QString& name, const QString& value)
{
    {
        SettingsLock lock(*this);
        const QString prefix = name + QLatin1Char('=');
        const QString entry = prefix + value;
        auto it = std::find_if(FFoldersDialog.begin(), FFoldersDialog.end(), [&](const QString& line) {
            return line.startsWith(prefix, Qt::CaseInsensitive);
        });
        if (it != FFoldersDialog.end())
            *it = entry;
        else
            FFoldersDialog << entry;
    }
    SaveSettings(false);
}

void TKvnSettings::LoadSettings(bool ReLoadFromFile)
{
    if (ReLoadFromFile) {
        SettingsLock lock(*this);
        const TMemIniFile& ini = *GeSettingsIniFile();
        const bool firstLoad = IsFirstSettingsLoad();

        if (ini.ValueExists(kAdvanced, QStringLiteral("PermanentExclusions5"))) {
            PermanentExclusions =
                listFromStoredBytes(ini.ReadBinaryStream(kAdvanced, QStringLiteral("PermanentExclusions5")));
        } else {
            // The older key: its folders, then the built-in exclusions it lacks.
            PermanentExclusions =
                listFromStoredBytes(ini.ReadBinaryStream(kAdvanced, QStringLiteral("PermanentExclusions")));
            for (const QString& folder : TKvnSpecialFolders::GetDefaultExclusions()) {
                if (!PermanentExclusions.contains(folder))
                    PermanentExclusions << folder;
            }
        }
        isFirstRun = ini.ReadBool(kAdvanced, QStringLiteral("FirstRun"), true);
        LastScanITunesVersion = ini.ReadString(kAdvanced, QStringLiteral("LastScanITVersion"), QString());

        SetComparisonMode(quint8(ini.ReadInteger(kFileSearch, QStringLiteral("ComparisonMode"), 0) & 0xFF));
        CompareOptions =
            CompareOptionsFromStored(ini.ReadInteger(kFileSearch, QStringLiteral("CompareOptions"), 0));
        ScanOptions = ScanOptionsFromStored(
            ini.ReadInteger(kFileSearch, QStringLiteral("ScanOptions42"), kMissingScanOptionsStored));
        FFoldersDialog = ini.ReadSectionValues(kFoldersDialog);
        fMasterSelectMode = ini.ReadBool(kFileSearch, QStringLiteral("MasterSelect"), false);

        CheckForUpdates = ini.ReadBool(kPreferences, QStringLiteral("CheckForUpdates"), true);
        MaximizeOnStartup = ini.ReadBool(kPreferences, QStringLiteral("MaximizeOnStartupV371"), false);
        LaunchWizard = ini.ReadBool(kPreferences, QStringLiteral("LaunchWizard"), false);
        KeepUserSettings = ini.ReadBool(kPreferences, QStringLiteral("KeepUserSettings"), true);
        ShowWLCM = ini.ReadBool(kPreferences, QStringLiteral("ShowWLCM"), true);
        QuickTipIndex = ini.ReadInteger(kPreferences, QStringLiteral("QuickTipIndex"), -1);
        AutoRemoveResolved = ini.ReadBool(kPreferences, QStringLiteral("AutoRemoveResolved"), false);
        TranslationLanguageCode =
            ini.ReadString(kPreferences, QStringLiteral("TranslationLanguageCode"), GetDefaultLanguage());
        fSync_iTunes = ShowDuplicatesInMediaLib();
        fSync_WMP = ShowDuplicatesInMediaLib();
        fSync_iPhoto = ShowDuplicatesInMediaLib() && KvnMusicProbe::IPhotoAvailable() &&
                       (FComparisonMode == 6 || !KvnMusicProbe::PhotosAvailable());
        ShowPreview = ini.ReadBool(kPreferences, QStringLiteral("ShowPreview"), true);
        DisableSafetyLock = ini.ReadBool(kPreferences, QStringLiteral("DisableSafetyLock"), false);
        TurnOnTipMode = ini.ReadBool(kPreferences, QStringLiteral("TurnOnTipMode"), true);
        UseTableView = ini.ReadBool(kPreferences, QStringLiteral("UseTableView56"), true);
        AutoSaveDuplicateList = ini.ReadBool(kPreferences, QStringLiteral("AutoSaveDupList"), true);
        AutoSaveDupsDirectory =
            ini.ReadString(kPreferences, QStringLiteral("AutoSaveDupsDirectory"), GetAutoSaveDirectory());
        if (!folderExists(AutoSaveDupsDirectory)) {
            AutoSaveDupsDirectory.clear();
            AutoSaveDuplicateList = false;
        }
        ShowMsgGoToStep = ini.ReadBool(kPreferences, QStringLiteral("ShowMsgGoToStep"), true);
        ShowConfMessages = ini.ReadBool(kPreferences, QStringLiteral("ShowConfMessages"), true);
        ShowPhotoDialog1 = ini.ReadBool(kPreferences, QStringLiteral("ShowPhotoDialog1"), true);
        ShowPhotoDialog2 = ini.ReadBool(kPreferences, QStringLiteral("ShowPhotoDialog2"), true);
        DbgAUServer = ini.ReadString(kPreferences, QStringLiteral("DbgAUServer"), QString());
        RetrieveShellContextMenuStatus();

        EnableLogging = ini.ReadBool(kLogging, QStringLiteral("Enable"), true);
        LogDirectory = ini.ReadString(kLogging, QStringLiteral("LogDirectory"), GetLogDirectory());
        if (!folderExists(LogDirectory)) {
            LogDirectory.clear();
            EnableLogging = false;
        }
        AutoDeleteLogPeriod = ini.ReadInteger(kLogging, QStringLiteral("AutoDelete"), 0);
        LogEvents = LogEventsFromStored(ini.ReadInteger(kLogging, QStringLiteral("Events"), 0));

        const quint32 tags =
            quint32(ini.ReadInteger(kMusicTags, QStringLiteral("Options"), kDefaultMusicTagsOptions));
        // The library test is slow; it is asked only when the file asks for fingerprints.
        MusicTagsOptions =
            MusicTagsOptionsFromStored(tags, (tags & (1u << mtFingerprint)) && CanUseFingerprint());
        FingerprintSensitivity = std::clamp(
            ini.ReadInteger(kMusicTags, QStringLiteral("FingerprintSensitivity521"), 80), 50, 100);

        const QString movedFiles = GetMovedFilesDirectory();
        DupMovePathToMove = ini.ReadString(kAssistant, QStringLiteral("PathToMove"), movedFiles);
        if (!folderExists(DupMovePathToMove) || !CheckExclusionFolder(DupMovePathToMove, true))
            DupMovePathToMove = movedFiles;
        DupRenamePrefixStr = ini.ReadString(kAssistant, QStringLiteral("PrefixStr"), QString());
        DupMoveKeepFolderStructure = ini.ReadBool(kAssistant, QStringLiteral("KeepFS"), true);
        DupRenameSetAsPrefix = ini.ReadBool(kAssistant, QStringLiteral("SetAsPrefix"), true);
        DupRenameAsOriginal = ini.ReadBool(kAssistant, QStringLiteral("RenameAsOriginal"), false);
        DupDeleteMoveToTrash = ini.ReadBool(kAssistant, QStringLiteral("MoveToTrash"), true);
        OutlookOptions = OutlookOptionsFromStored(
            ini.ReadInteger(kOutlook, QStringLiteral("Options"), kDefaultOutlookOptions));
        // [Outlook] MaildirRoots: the Maildir roots added in the mail folder picker, stored as a list
        // (one folder a line). Folders that are gone stay listed; the mail scanner passes over them.
        MaildirRoots = listFromStoredBytes(ini.ReadBinaryStream(kOutlook, QStringLiteral("MaildirRoots")));
        MaildirRoots.removeAll(QString());
        // [Outlook] ContactFolders: the vCard folders added in the contact folder picker, the same way.
        ContactFolders = listFromStoredBytes(ini.ReadBinaryStream(kOutlook, QStringLiteral("ContactFolders")));
        ContactFolders.removeAll(QString());
        // [Clouds]: the user's own cloud applications, entered on the settings' Cloud page.
        DropboxClientID = ini.ReadString(kClouds, QStringLiteral("DropboxClientID"), QString()).trimmed();
        GoogleDriveClientID =
            ini.ReadString(kClouds, QStringLiteral("GoogleDriveClientID"), QString()).trimmed();
        GoogleDriveClientSecret =
            ini.ReadString(kClouds, QStringLiteral("GoogleDriveClientSecret"), QString()).trimmed();

        // Later loads keep the lists in memory and only refill empty ones with the defaults.
        auto maskList = [&](QString& field, const QString& section, const QString& key, const QString& def) {
            if (firstLoad)
                field = TranslateMaskGroupNames(ini.ReadString(section, key, QString()));
            if (field.trimmed().isEmpty())
                field = TranslateMaskGroupNames(def);
        };
        maskList(IncludeFileMasks, kFileMask, QStringLiteral("Include56"),
                 KvnFileMasks::DefaultIncludeFileMasks());
        maskList(IncludeMusicFileMasks, kMusicFileMask, QStringLiteral("Include"),
                 KvnFileMasks::DefaultMusicFileMasks());
        maskList(ExcludeFileMasks, kFileMask, QStringLiteral("Exclude56"),
                 KvnFileMasks::DefaultExcludeFileMasks());
        maskList(ExcludeMusicFileMasks, kMusicFileMask, QStringLiteral("Exclude"),
                 KvnFileMasks::DefaultMusicFileMasks());
        CurrentSearchFilter.LoadFromIniFile(ini);

        LastDuplicateItems = ini.ReadInteger(kScanInfo, QStringLiteral("LastDuplicateItems"), 0);
        LastOriginalItemsCount = ini.ReadInteger(kScanInfo, QStringLiteral("LastOriginalItemsCount"), 0);
        LastDuplicateSize =
            qint64(std::llround(ini.ReadFloat(kScanInfo, QStringLiteral("LastDuplicateSize"), 0)));
        WereHwProblemsDetected = ini.ReadBool(kSafeMode, QStringLiteral("HwProblemsDetected"), false);
        if (!isFirstRun)
            LastAppVersion = ini.ReadString(kAppInfo, QStringLiteral("LastVersion"), QString());
        if (isFirstRun)
            fIsUpdate = bFalse;
        else if (fIsUpdate == bUndefined)
            fIsUpdate = LastAppVersion == appFileVersion() ? bFalse : bTrue;
        LastAppVersion = appFileVersion();
        SetFirstSettingsLoadDone();
    }
    if (!IsModeOffered(FComparisonMode))
        SetComparisonMode(0);
}

kvn::Status TKvnSettings::SaveSettings(bool aOnlySpecial)
{
    kvn::Status written;
    QString logDirectory;
    QString languageCode;
    {
        SettingsLock lock(*this);
        TMemIniFile& ini = *GeSettingsIniFile();
        if (!aOnlySpecial) {
            ini.WriteInteger(kFileSearch, QStringLiteral("ComparisonMode"), FComparisonMode);
            ini.WriteInteger(kFileSearch, QStringLiteral("CompareOptions"),
                             CompareOptionsToStored(CompareOptions));
            ini.WriteInteger(kFileSearch, QStringLiteral("ScanOptions42"), ScanOptionsToStored(ScanOptions));
            ini.WriteBool(kFileSearch, QStringLiteral("MasterSelect"), IsMasterMode());

            const std::pair<const char*, bool> preferences[] = {{"CheckForUpdates", CheckForUpdates},
                                                                {"MaximizeOnStartupV371", MaximizeOnStartup},
                                                                {"LaunchWizard", LaunchWizard},
                                                                {"KeepUserSettings", KeepUserSettings},
                                                                {"ShowWLCM", ShowWLCM}};
            for (const auto& [key, value] : preferences)
                ini.WriteBool(kPreferences, QString::fromLatin1(key), value);
            ini.WriteInteger(kPreferences, QStringLiteral("QuickTipIndex"), QuickTipIndex);
            ini.WriteBool(kPreferences, QStringLiteral("AutoRemoveResolved"), AutoRemoveResolved);
            ini.WriteBool(kPreferences, QStringLiteral("ShowPreview"), ShowPreview);
            ini.WriteBool(kPreferences, QStringLiteral("DisableSafetyLock"), DisableSafetyLock);
            ini.WriteBool(kPreferences, QStringLiteral("AutoSaveDupList"), AutoSaveDuplicateList);
            ini.WriteString(kPreferences, QStringLiteral("AutoSaveDupsDirectory"), AutoSaveDupsDirectory);
            const std::pair<const char*, bool> morePreferences[] = {
                {"ShowMsgGoToStep", ShowMsgGoToStep},   {"ShowConfMessages", ShowConfMessages},
                {"ShowPhotoDialog1", ShowPhotoDialog1}, {"ShowPhotoDialog2", ShowPhotoDialog2},
                {"TurnOnTipMode", TurnOnTipMode},       {"UseTableView56", UseTableView}};
            for (const auto& [key, value] : morePreferences)
                ini.WriteBool(kPreferences, QString::fromLatin1(key), value);

            for (const QString& entry : std::as_const(FFoldersDialog)) {
                const qsizetype eq = entry.indexOf(QLatin1Char('='));
                if (eq > 0)
                    ini.WriteString(kFoldersDialog, entry.left(eq), entry.mid(eq + 1));
            }
            ini.WriteString(kPreferences, QStringLiteral("TranslationLanguageCode"),
                            TranslationLanguageCode);

            ini.WriteBool(kLogging, QStringLiteral("Enable"), EnableLogging);
            ini.WriteString(kLogging, QStringLiteral("LogDirectory"), LogDirectory);
            ini.WriteInteger(kLogging, QStringLiteral("AutoDelete"), AutoDeleteLogPeriod);
            ini.WriteInteger(kLogging, QStringLiteral("Events"), LogEventsToStored(LogEvents));

            ini.WriteInteger(kMusicTags, QStringLiteral("Options"),
                             MusicTagsOptionsToStored(MusicTagsOptions));
            ini.WriteInteger(kMusicTags, QStringLiteral("FingerprintSensitivity521"),
                             FingerprintSensitivity);

            ini.WriteBinaryStream(kAdvanced, QStringLiteral("PermanentExclusions5"),
                                  listToStoredBytes(PermanentExclusions));
            ini.WriteBool(kAdvanced, QStringLiteral("FirstRun"), false);
            ini.WriteString(kAdvanced, QStringLiteral("LastScanITVersion"), LastScanITunesVersion);

            ini.WriteInteger(kOutlook, QStringLiteral("Options"), OutlookOptionsToStored(OutlookOptions));
            if (MaildirRoots.isEmpty())
                ini.DeleteKey(kOutlook, QStringLiteral("MaildirRoots"));
            else
                ini.WriteBinaryStream(kOutlook, QStringLiteral("MaildirRoots"),
                                      listToStoredBytes(MaildirRoots));
            if (ContactFolders.isEmpty())
                ini.DeleteKey(kOutlook, QStringLiteral("ContactFolders"));
            else
                ini.WriteBinaryStream(kOutlook, QStringLiteral("ContactFolders"),
                                      listToStoredBytes(ContactFolders));
            const std::pair<const char*, const QString*> clouds[] = {
                {"DropboxClientID", &DropboxClientID},
                {"GoogleDriveClientID", &GoogleDriveClientID},
                {"GoogleDriveClientSecret", &GoogleDriveClientSecret}};
            for (const auto& [key, value] : clouds) {
                if (value->isEmpty())
                    ini.DeleteKey(kClouds, QString::fromLatin1(key));
                else
                    ini.WriteString(kClouds, QString::fromLatin1(key), *value);
            }
            ini.WriteString(kAssistant, QStringLiteral("PathToMove"), DupMovePathToMove);
            ini.WriteString(kAssistant, QStringLiteral("PrefixStr"), DupRenamePrefixStr);
            ini.WriteBool(kAssistant, QStringLiteral("KeepFS"), DupMoveKeepFolderStructure);
            ini.WriteBool(kAssistant, QStringLiteral("SetAsPrefix"), DupRenameSetAsPrefix);
            ini.WriteBool(kAssistant, QStringLiteral("RenameAsOriginal"), DupRenameAsOriginal);
            ini.WriteBool(kAssistant, QStringLiteral("MoveToTrash"), DupDeleteMoveToTrash);

            ini.WriteString(kFileMask, QStringLiteral("Include56"), IncludeFileMasks);
            ini.WriteString(kMusicFileMask, QStringLiteral("Include"), IncludeMusicFileMasks);
            ini.WriteString(kFileMask, QStringLiteral("Exclude56"), ExcludeFileMasks);
            ini.WriteString(kMusicFileMask, QStringLiteral("Exclude"), ExcludeMusicFileMasks);
            CurrentSearchFilter.SaveToIniFile(ini);

            ini.WriteInteger(kScanInfo, QStringLiteral("LastDuplicateItems"), LastDuplicateItems);
            ini.WriteInteger(kScanInfo, QStringLiteral("LastOriginalItemsCount"), LastOriginalItemsCount);
            ini.WriteFloat(kScanInfo, QStringLiteral("LastDuplicateSize"), double(LastDuplicateSize));
        }
        ini.WriteBool(kSafeMode, QStringLiteral("HwProblemsDetected"), WereHwProblemsDetected);
        if (!aOnlySpecial)
            ini.WriteString(kAppInfo, QStringLiteral("LastVersion"), LastAppVersion);
        written = ini.UpdateFile();
        logDirectory = LogDirectory;
        languageCode = TranslationLanguageCode;
    }

    // The side effects run after the lock is released: the logger takes its own lock and then
    // the settings lock, so holding the settings lock here would invert that order.
    if (!aOnlySpecial) {
        if (OnBeforeApplySavedSettings)
            OnBeforeApplySavedSettings();
        if (TLanguageController* languages = TLanguageController::Instance()) {
            const kvn::Status switched = languages->SetLanguage(languageCode);
            if (!switched.ok())
                Logger().WriteLog(switched.error().message, lsvError);
        }
        Logger().PrepareLogEventNames();
        if (OnAfterApplySavedSettings)
            OnAfterApplySavedSettings();
        Logger().StartLogging(logDirectory, {leInfo});
    }
    if (!written.ok()) {
        Logger().WriteLog(QStringLiteral("Unable to save program settings: ") + written.error().message,
                          lsvError);
        TDialog::MessageOpenLog(Translate(QStringLiteral("Unable to save program settings.")) +
                                    QStringLiteral("    "),
                                mtWarning, {mbOK});
    }
    return written;
}
