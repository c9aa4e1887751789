// The step-1 state in section "User" of an INI file (the settings file, a saved scan, a scan
// profile), and the saving and loading of saved scans and profiles.
#include "core/kvnDialog.h"
#include "core/kvnIniFile.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/lists/kvnSavedList.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "platform/FileName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>

namespace {

const QString kUser = QStringLiteral("User");
const QString kFileSearch = QStringLiteral("File Search");
const QByteArray kUtf8Bom("\xEF\xBB\xBF");
// Only the name, extension, size and picture-data comparisons are kept in a scan file.
constexpr quint32 kCompareOptionBits = 0x0F;
// Bit 15 of the stored scan options is never set.
constexpr quint32 kScanOptionBits = 0x1FFFF & ~(1u << 15);

TMainSetup::TFileNameDialog& fileNameDialog()
{
    static TMainSetup::TFileNameDialog instance;
    return instance;
}

// The keys of the two lists in the current mode; none in the mail and contact modes.
std::pair<QString, QString> listKeys(quint8 mode, bool masterSelect)
{
    const TModeProfile profile = ModeProfileFor(mode);
    if (!profile.includeKey)
        return {};
    if (masterSelect && profile.fileScan)
        return {QStringLiteral("MasterPaths"), QStringLiteral("SearchPaths")};
    return {QLatin1String(profile.includeKey), QLatin1String(profile.excludeKey)};
}

QByteArray encodeList(const QStringList& folders)
{
    if (folders.isEmpty())
        return {};
    QByteArray bytes = kUtf8Bom;
    for (const QString& folder : folders)
        bytes += kvn::platform::encodeFileName(folder) + "\r\n";
    return bytes;
}

QStringList decodeList(QByteArray bytes)
{
    if (bytes.startsWith(kUtf8Bom))
        bytes.remove(0, kUtf8Bom.size());
    QStringList folders;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            folders.append(kvn::platform::decodeFileName(line));
    }
    return folders;
}

// A list value is whole pairs of hexadecimal digits; anything else is a damaged file.
bool isHexValue(const QString& text)
{
    if (text.size() % 2 != 0)
        return false;
    for (QChar c : text) {
        if (!isxdigit(c.toLatin1()))
            return false;
    }
    return true;
}

bool readInteger(const TMemIniFile& ini, const QString& key, qint64 fallback, qint64& value)
{
    if (!ini.ValueExists(kFileSearch, key)) {
        value = fallback;
        return true;
    }
    bool ok = false;
    value = ini.ReadString(kFileSearch, key, QString()).trimmed().toLongLong(&ok);
    return ok;
}

// What a scan file sets, read and checked before anything of it is applied.
struct TScanFileOptions
{
    quint8 mode = 0;
    quint32 compareBits = 0;
    quint32 scanBits = 0;
    bool masterSelect = false;
};

QString checkScanFile(const TMemIniFile& ini, TScanFileOptions& options)
{
    if (!ini.SectionExists(kFileSearch))
        return Translate(QStringLiteral("no section \"File Search\""));
    qint64 mode = 0, compare = 0, scan = 0, master = 0;
    if (!readInteger(ini, QStringLiteral("ComparisonMode"), 0, mode) || mode < 0 || mode >= kScanModeCount)
        return Translate(QStringLiteral("bad scan mode"));
    if (!TKvnSettings::IsModeOffered(quint8(mode)))
        return Translate(QStringLiteral("scan mode %1 is not offered")).arg(mode);
    if (!readInteger(ini, QStringLiteral("CompareOptions"), 0, compare) || compare < 0)
        return Translate(QStringLiteral("bad comparison options"));
    if (!readInteger(ini, QStringLiteral("ScanOptions"), KvnOptionCodec::kMissingScanOptionsStored, scan) ||
        scan < 0)
        return Translate(QStringLiteral("bad scan options"));
    if (!readInteger(ini, QStringLiteral("MasterSelect"), 0, master))
        return Translate(QStringLiteral("bad master selection"));
    for (const QString& key : ini.ReadSection(kUser)) {
        if (key.endsWith(QLatin1String("Paths"), Qt::CaseInsensitive) &&
            !isHexValue(ini.ReadString(kUser, key, QString())))
            return Translate(QStringLiteral("damaged folder list ")) + key;
    }
    options.mode = quint8(mode);
    options.compareBits = quint32(compare) & kCompareOptionBits;
    options.scanBits = quint32(scan) & kScanOptionBits;
    options.masterSelect = master != 0;
    return {};
}

// What the file dialogs of a kind use: the remembered folder (or its stand-in), filter, extension.
struct TScanFileDialog
{
    QString key;
    QString folder;
    QString filter;
    QString extension;
};

TScanFileDialog scanFileDialog(int kind)
{
    TScanFileDialog d;
    d.key = kind == 0 ? QStringLiteral("Save scan") : QStringLiteral("Save scan profile");
    d.filter = kind == 0 ? QStringLiteral("Save scan (*.ssc)") : QStringLiteral("Save scan profile (*.csp)");
    d.extension = kind == 0 ? QStringLiteral(".ssc") : QStringLiteral(".csp");
    d.folder = Settings.GetFolderDialogValue(d.key);
    if (d.folder.isEmpty() || !QFileInfo(d.folder).isDir()) {
        d.folder = kind == 0 ? TKvnSpecialFolders::GetSpecialDir(TKvnSpecialFolders::fiDocuments)
                             : Settings.fSettingsPath + QStringLiteral("Scan Profiles");
        QDir().mkpath(d.folder);
    }
    return d;
}

QString withLastExtension(const QString& fileName, const QString& extension)
{
    const QFileInfo info(fileName);
    const QString base =
        info.suffix().isEmpty() ? fileName : fileName.left(fileName.size() - info.suffix().size() - 1);
    return base + extension;
}

} // namespace

void TMainSetup::SetFileNameDialog(TFileNameDialog dialog)
{
    fileNameDialog() = std::move(dialog);
}

std::optional<QString> TMainSetup::AskFileName(bool save, const QString& filter, const QString& folder,
                                               const QString& proposedName, const QString& extension)
{
    std::optional<QString> chosen;
    const QString start = FileDialogStartFolder(folder);
    if (fileNameDialog())
        chosen = fileNameDialog()(save, filter, start, proposedName);
    else if (save)
        chosen = QFileDialog::getSaveFileName(&fWindow, {}, start + '/' + proposedName, filter);
    else
        chosen = QFileDialog::getOpenFileName(&fWindow, {}, start, filter);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    RememberFileDialogFolder(QFileInfo(*chosen).absolutePath());
    // A name typed without extension gets the dialog's own.
    if (save && QFileInfo(*chosen).suffix().isEmpty())
        *chosen += extension;
    return chosen;
}

void TMainSetup::SaveFolderLists(TMemIniFile* file)
{
    Settings.SettingsCS_Acquire();
    const auto release = qScopeGuard([] { Settings.SettingsCS_Release(); });
    TMemIniFile& ini = file ? *file : *Settings.GeSettingsIniFile();
    const quint8 mode = Settings.ComparisonMode();
    const auto [firstKey, secondKey] = listKeys(mode, Settings.IsMasterMode());
    if (!firstKey.isEmpty()) {
        ini.WriteBinaryStream(kUser, firstKey, encodeList(IncludeFolders()));
        ini.WriteBinaryStream(kUser, secondKey, encodeList(ExcludeFolders()));
    }
    const TModeProfile profile = ModeProfileFor(mode);
    const bool mail = profile.StoreItems();
    const QString prefix = profile.musicTags ? QStringLiteral("IncludeMusicMasks") : QStringLiteral("IncludeMasks");
    ini.WriteString(kUser, prefix, mail ? QString() : edIncFileTypes->text());
    ini.WriteString(kUser, profile.musicTags ? QStringLiteral("ExcludeMusicMasks") : QStringLiteral("ExcludeMasks"),
                    mail ? QString() : edExcFileTypes->text());
    ini.WriteBool(kUser, QStringLiteral("CheckMin"), chkMinSize->isChecked());
    ini.WriteBool(kUser, QStringLiteral("CheckMax"), chkMaxSize->isChecked());
    ini.WriteFloat(kUser, QStringLiteral("MinValue"), nbMinSize->value());
    ini.WriteFloat(kUser, QStringLiteral("MaxValue"), nbMaxSize->value());
    ini.WriteInteger(kUser, QStringLiteral("MinSize"), cbMinSize->currentIndex());
    ini.WriteInteger(kUser, QStringLiteral("MaxSize"), cbMaxSize->currentIndex());
    if (!fWindow.isMaximized()) {
        ini.WriteInteger(kUser, QStringLiteral("MainFormTop"), fWindow.y());
        ini.WriteInteger(kUser, QStringLiteral("MainFormLeft"), fWindow.x());
        ini.WriteInteger(kUser, QStringLiteral("MainFormWidth"), fWindow.width());
        ini.WriteInteger(kUser, QStringLiteral("MainFormHeight"), fWindow.height());
    }
    // A scan file is written by its caller once every section is in; the settings file now.
    // Failing to store the lists must not stop a mode change or the closing of the window.
    if (!file && !ini.UpdateFile())
        Logger().WriteLog(QStringLiteral("Cannot store the folder lists in ") + ini.FileName(), lsvWarning);
}

void TMainSetup::LoadFolderLists(bool masksOnly, TMemIniFile* file)
{
    Settings.SettingsCS_Acquire();
    const auto release = qScopeGuard([] { Settings.SettingsCS_Release(); });
    const TMemIniFile& ini = file ? *file : *Settings.GeSettingsIniFile();
    const quint8 mode = Settings.ComparisonMode();
    if (ModeProfileFor(mode).musicTags) {
        edIncFileTypes->setText(
            ini.ReadString(kUser, QStringLiteral("IncludeMusicMasks"), DefaultMusicMasks()));
        edExcFileTypes->setText(ini.ReadString(kUser, QStringLiteral("ExcludeMusicMasks"), QString()));
    } else {
        edIncFileTypes->setText(
            ini.ReadString(kUser, QStringLiteral("IncludeMasks"), QStringLiteral("*.*")));
        edExcFileTypes->setText(ini.ReadString(kUser, QStringLiteral("ExcludeMasks"), QString()));
    }
    // A list of masks longer than its field shows from its first mask, not from its end.
    edIncFileTypes->setCursorPosition(0);
    edExcFileTypes->setCursorPosition(0);
    if (masksOnly)
        return;

    const auto [firstKey, secondKey] = listKeys(mode, Settings.IsMasterMode());
    auto readList = [&](QListWidget* list, const QString& key) {
        if (key.isEmpty()) {
            list->clear();
            return;
        }
        const QString text = ini.ReadString(kUser, key, QString());
        if (text.isEmpty())
            return; // a missing or empty value keeps the list
        const QSignalBlocker quiet(list);
        list->clear();
        if (!isHexValue(text))
            return; // a damaged value empties the list
        for (const QString& folder : decodeList(ini.ReadBinaryStream(kUser, key)))
            AddItemsBoxWithIconDelete(list, folder);
        list->setCurrentRow(-1);
        UpdateItems(list);
    };
    readList(lbInclude, firstKey);
    readList(lbExclude, secondKey);

    chkMinSize->setChecked(ini.ReadBool(kUser, QStringLiteral("CheckMin"), false));
    chkMaxSize->setChecked(ini.ReadBool(kUser, QStringLiteral("CheckMax"), false));
    // The stored numbers are 32-bit floats in the file's history; whole numbers are all we show.
    nbMinSize->setValue(float(ini.ReadFloat(kUser, QStringLiteral("MinValue"), 0)));
    nbMaxSize->setValue(float(ini.ReadFloat(kUser, QStringLiteral("MaxValue"), 0)));
    cbMinSize->setCurrentIndex(std::clamp(ini.ReadInteger(kUser, QStringLiteral("MinSize"), 1), 0, 3));
    cbMaxSize->setCurrentIndex(std::clamp(ini.ReadInteger(kUser, QStringLiteral("MaxSize"), 1), 0, 3));

    if (!Settings.MaximizeOnStartup && !fWindow.isMaximized() &&
        ini.ValueExists(kUser, QStringLiteral("MainFormTop"))) {
        const QRect work =
            fWindow.screen() ? fWindow.screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
        int top = std::max(ini.ReadInteger(kUser, QStringLiteral("MainFormTop"), fWindow.y()), 0);
        int left = std::max(ini.ReadInteger(kUser, QStringLiteral("MainFormLeft"), fWindow.x()), 0);
        int w = std::max(ini.ReadInteger(kUser, QStringLiteral("MainFormWidth"), 0), fWindow.minimumWidth());
        int h =
            std::max(ini.ReadInteger(kUser, QStringLiteral("MainFormHeight"), 0), fWindow.minimumHeight());
        w = std::min(w, work.width());
        h = std::min(h, work.height());
        top = std::min(top, work.height() - h);
        left = std::min(left, work.width() - w);
        // Top and left are those of the frame, as x() and y() wrote them; setGeometry would place
        // the inside there and lift the window by its title bar at every mode change.
        fWindow.resize(w, h);
        fWindow.move(left, top);
    }

    // Entries that the permanent exclusions now refuse do not come back.
    for (int row = lbInclude->count() - 1; row >= 0; --row) {
        if (!Settings.CheckExclusionFolder(lbInclude->item(row)->data(Qt::UserRole).toString(), true))
            delete lbInclude->takeItem(row);
    }
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
}

bool TMainSetup::WriteScanFile(const QString& fileName, int kind)
{
    auto fail = [](const QString& why) {
        Logger().WriteLog(QStringLiteral("Failed to save: ") + why, lsvError);
        TDialog::MessageOpenLog(Translate(QStringLiteral("Failed to save.")), mtWarning, {mbOK});
        return false;
    };
    if (kind == 0 && !EngineSaveToFile(withLastExtension(fileName, QStringLiteral(".dup"))))
        return fail(withLastExtension(fileName, QStringLiteral(".dup")));
    // Saving over an older file keeps its other sections and keys.
    TMemIniFile ini(fileName);
    if (const kvn::Status loaded = ini.Load(); !loaded)
        return fail(loaded.error().message);
    QString version;
    GetDupFileVersion(version);
    ini.WriteString(QStringLiteral("Global"), QStringLiteral("File version"), version);
    SaveFolderLists(&ini);
    ini.WriteInteger(kFileSearch, QStringLiteral("ComparisonMode"), Settings.ComparisonMode());
    ini.WriteInteger(kFileSearch, QStringLiteral("CompareOptions"),
                     Settings.CompareOptions.bits() & kCompareOptionBits);
    ini.WriteInteger(kFileSearch, QStringLiteral("ScanOptions"),
                     KvnOptionCodec::ScanOptionsToStored(Settings.ScanOptions));
    ini.WriteBool(kFileSearch, QStringLiteral("MasterSelect"), Settings.IsMasterMode());
    if (const kvn::Status written = ini.UpdateFile(); !written)
        return fail(written.error().message);
    TDialog::Message(Translate(QStringLiteral("Saved successfully.")), mtInformation, {mbOK});
    return true;
}

bool TMainSetup::ReadScanFile(const QString& fileName, int kind)
{
    auto fail = [&](const QString& why) {
        Logger().WriteLog(QStringLiteral("Failed to load %1: %2").arg(fileName, why), lsvError);
        // The reason is said too (in the program's language), not only written to the log.
        TDialog::MessageOpenLog(Translate(QStringLiteral("Failed to load.")) + QStringLiteral("\n\n") + why,
                                mtWarning, {mbOK});
        return false;
    };
    const QString extension = kind == 0 ? QStringLiteral(".ssc") : QStringLiteral(".csp");
    if (!fileName.endsWith(extension, Qt::CaseSensitive))
        return fail(Translate(QStringLiteral("not a %1 file")).arg(extension));
    TMemIniFile ini(fileName);
    if (const kvn::Status loaded = ini.Load(); !loaded)
        return fail(loaded.error().message);
    if (!QFileInfo(fileName).isFile())
        return fail(Translate(QStringLiteral("no such file")));
    // Everything is checked before the first setting changes, so a refused file changes nothing.
    TScanFileOptions options;
    if (const QString why = checkScanFile(ini, options); !why.isEmpty())
        return fail(why);
    // A saved result that cannot be loaded is found out before the mode and the folders change:
    // a change of mode may clear the result on screen.
    const QString dup = withLastExtension(fileName, QStringLiteral(".dup"));
    const bool withList = kind == 0 && QFileInfo::exists(dup);
    if (withList)
        if (const kvn::Status listed = CheckSavedListFile(dup, options.mode); !listed)
            return fail(listed.error().message);

    Settings.CompareOptions = TKvnCompareOptions::fromBits(
        (Settings.CompareOptions.bits() & ~kCompareOptionBits) | options.compareBits);
    Settings.ScanOptions = KvnOptionCodec::ScanOptionsFromStored(options.scanBits);
    Settings.fMasterSelectMode = options.masterSelect;
    Settings.SetComparisonMode(options.mode);
    LoadFolderLists(false, &ini);
    QString engineMessage;
    EngineSetCompareMode(options.mode, Settings.CompareOptions, engineMessage);
    SaveFolderLists(nullptr);
    // The settings command below reloads the settings file: what was just applied must be in it.
    if (!Settings.SaveSettings(false))
        return fail(Translate(QStringLiteral("cannot write the settings")));
    fContext->frame.ForceMode(options.mode);
    // The saved result comes on screen as an opened list does: step 3, its rows, no old undo.
    if (withList)
        fContext->listCommands.LoadDuplicateList(dup);
    Settings.SaveSettings(false);
    return true;
}

void TMainSetup::SaveScanFile(int kind)
{
    const TScanFileDialog d = scanFileDialog(kind);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString proposed =
        (kind == 0 ? QStringLiteral("SaveScan") : QStringLiteral("SaveProfile")) + stamp + d.extension;
    std::optional<QString> chosen = fileNameDialog()
                                        ? fileNameDialog()(true, d.filter, d.folder, proposed)
                                        : std::optional<QString>(QFileDialog::getSaveFileName(
                                              &fWindow, {}, d.folder + '/' + proposed, d.filter));
    if (!chosen || chosen->isEmpty())
        return;
    // A name typed without extension gets the kind's own.
    QString fileName = *chosen;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += d.extension;
    Settings.SetFolderDialogValue(d.key, QFileInfo(fileName).absolutePath());
    WriteScanFile(fileName, kind);
}

void TMainSetup::LoadScanFile(int kind)
{
    // A scan file changes the mode, the folders and the result: never under a running scan.
    if (fContext->scan.ScanRunning())
        return;
    const TScanFileDialog d = scanFileDialog(kind);
    std::optional<QString> chosen =
        fileNameDialog()
            ? fileNameDialog()(false, d.filter, d.folder, {})
            : std::optional<QString>(QFileDialog::getOpenFileName(&fWindow, {}, d.folder, d.filter));
    if (!chosen || chosen->isEmpty())
        return;
    ReadScanFile(*chosen, kind);
}
