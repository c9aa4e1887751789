/*
 * Exercises saving and loading of scan files (.ssc, kind 0) and profiles (.csp, kind 1) through
 * the main window's setup object. Window fields, folder lists and the global Settings go out to an
 * ini file, come back through ReadScanFile, and are then compared with what was put in. Files that
 * must be refused are checked the other way round: a snapshot of the same state is taken before
 * the load and has to be equal after it, with a warning shown. Because Settings is shared by the
 * window and the tests, each test sets the values it depends on before it reads or writes a file.
 */
#include "core/kvnIniFile.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "MainWindowFixture.h"
#include "support/Fifo.h"
#include "support/WriteFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>

namespace {

using ScanFiles = MainWindowFixture;

// What loading a scan file may change; equal before and after a refused file.
struct SettingsState
{
    quint8 mode;
    quint32 compare;
    quint32 scan;
    bool master;
    QStringList include;
    QStringList exclude;
    QString masks;
    // The defaulted comparison covers each field, so a new one joins the check by itself. The
    // struct is filled by position in state(), so its value must be added there at the same place.
    bool operator==(const SettingsState&) const = default;
};

// Gathers from two sources, the global Settings and the live window, since a half-applied file
// could change either one. Option sets are reduced to their bits so that they compare as plain
// numbers.
SettingsState state(const TfmMain& w)
{
    return {Settings.ComparisonMode(),   Settings.CompareOptions.bits(),
            Settings.ScanOptions.bits(), Settings.fMasterSelectMode,
            w.Setup().IncludeFolders(),  w.Setup().ExcludeFolders(),
            Ui(w).edit("edIncFileTypes")->text()};
}

TEST_F(ScanFiles, listValue_isHexOfUtf8WithBomAndCrLfPerLine)
{
    QDir(folders.path()).mkpath("c");
    for (const char* name : {"a", "b", "c"})
        window->Setup().AddIncludeFolder(folders.filePath(name));
    TMemIniFile ini;
    window->Setup().SaveFolderLists(&ini);

    // The byte order mark stands once, before the first path, not on each line. A list with the
    // single folder "/x/" would be EFBBBF, 2F782F, 0D0A in hex.
    QByteArray expected("\xEF\xBB\xBF");
    for (const char* name : {"a", "b", "c"})
        expected += folders.filePath(name).toUtf8() + "/\r\n";
    EXPECT_EQ(ini.ReadString("User", "IncludePaths", {}), QString(expected.toHex().toUpper()));
    // The default "missing" would come back if the key were absent, so this tells a key written
    // empty from one not written at all.
    EXPECT_EQ(ini.ReadString("User", "ExcludePaths", "missing"), ""); // an empty list is an empty value
}

TEST_F(ScanFiles, profileRoundTrip_restoresModeOptionsListsMasksAndSizes_throughTheSettingsReload)
{
    window->Frame().miScanModeCommonClick(10);
    ASSERT_EQ(Settings.ComparisonMode(), 10);
    window->Setup().AddIncludeFolder(a);
    window->Setup().AddExcludeFolder(b);
    Ui(window).edit("edIncFileTypes")->setText("*.PDF;*.TXT;");
    Ui(window).checkBox("chkMinSize")->setChecked(true);
    Ui(window).spinBox("nbMinSize")->setValue(12);
    Ui(window).comboBox("cbMinSize")->setCurrentIndex(2);
    Settings.ScanOptions = {soSkipTemp, soScanSubdirs, soRemoveZero, soSkipMacApp};
    Settings.CompareOptions = {coFileName, coFileSize};
    const QString file = folders.filePath("profile.csp");
    ASSERT_TRUE(window->Setup().WriteScanFile(file, 1));
    EXPECT_EQ(dialog->last().message, "Saved successfully.");
    TMemIniFile written(file);
    ASSERT_TRUE(written.Load().ok());
    EXPECT_EQ(written.ReadString("File Search", "MasterSelect", {}), "1");
    EXPECT_TRUE(written.ValueExists("User", "MasterPathsMasterMode"));
    EXPECT_TRUE(written.ValueExists("User", "SearchPathsMasterMode"));

    // Everything changed away, and stored in the settings file, as a user would leave it.
    window->Frame().miScanModeCommonClick(0);
    Settings.ScanOptions = {soSkipSysAppFolders};
    Settings.CompareOptions = {};
    // The stored settings now disagree with the profile (mode 0 against 10). A load that changed
    // only the values in memory would pass the first checks and fail after LoadSettings at the
    // end.
    Settings.SaveSettings(false);
    Ui(window).edit("edIncFileTypes")->setText("*.*");
    Ui(window).checkBox("chkMinSize")->setChecked(false);
    const size_t before = dialog->count();

    ASSERT_TRUE(window->Setup().ReadScanFile(file, 1));

    // A successful load is silent: it adds no dialog to the one shown for saving.
    EXPECT_EQ(dialog->count(), before);
    EXPECT_EQ(Settings.ComparisonMode(), 10);
    EXPECT_EQ(Settings.ScanOptions,
              TKvnScanOptions({soSkipTemp, soScanSubdirs, soRemoveZero, soSkipMacApp}));
    EXPECT_EQ(Settings.CompareOptions, TKvnCompareOptions({coFileName, coFileSize}));
    // The folder was not taken out before the load, so a list of exactly one entry also shows that
    // reading does not append a second copy.
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
    EXPECT_EQ(window->Setup().ExcludeFolders(), QStringList{b});
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), "*.PDF;*.TXT;");
    EXPECT_TRUE(Ui(window).checkBox("chkMinSize")->isChecked());
    EXPECT_EQ(Ui(window).spinBox("nbMinSize")->value(), 12);
    EXPECT_EQ(Ui(window).comboBox("cbMinSize")->currentIndex(), 2);
    // The settings file holds them too: a later re-read keeps them.
    Settings.LoadSettings(true);
    EXPECT_EQ(Settings.ComparisonMode(), 10);
    EXPECT_EQ(Settings.ScanOptions,
              TKvnScanOptions({soSkipTemp, soScanSubdirs, soRemoveZero, soSkipMacApp}));
}

struct RefusedCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // The extension also picks the kind passed to ReadScanFile: 0 for ssc in any letter case,
    // otherwise 1.
    const char* fileName;
    // Taken as a C string, so it ends at the first zero byte; the PNG case therefore writes eight
    // bytes.
    const char* content;
    const char* reason; // said below the headline
};

// The window fixture is already a test class, so only the parameter interface is added to it.
class RefusedScanFiles : public MainWindowFixture, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedScanFiles, isRefusedAndLeavesTheSettingsAsTheyWere)
{
    const RefusedCase& c = GetParam();
    window->Setup().AddIncludeFolder(a);
    Settings.ScanOptions = {soSkipSysAppFolders, soScanSubdirs};
    // Taken after the set-up above. Most table files carry folder "/x/" and mask "*.DOC", so a
    // loader that applied the lists before it rejected the mode would show up as a difference.
    const SettingsState before = state(*window);
    const QString file = folders.filePath(c.fileName);
    kvntest::WriteFile(file, QByteArray(c.content));

    EXPECT_FALSE(
        window->Setup().ReadScanFile(file, QString(c.fileName).endsWith("ssc", Qt::CaseInsensitive) ? 0 : 1));

    EXPECT_EQ(state(*window), before);
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, QStringLiteral("Failed to load.\n\n") + QLatin1String(c.reason));
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);
    EXPECT_EQ(dialog->last().type, mtWarning);
}

// The list of folder "/x/" and options that differ from the test's own.
#define KVN_GOOD_USER "[User]\r\nIncludePaths=EFBBBF2F782F0D0A\r\nIncludeMasks=*.DOC\r\n"
// Has no section header of its own, so it must follow the lines of [File Search].
#define KVN_OPTIONS "CompareOptions=3\r\nScanOptions=1\r\n"

// Modes 6 and 8 are recognised but not offered, while 200 and "two" are bad values, hence the
// different reasons. The damaged list has eleven characters and ends in Z, so it cannot be pairs
// of hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedScanFiles,
    ::testing::Values(
        RefusedCase{"iPhotoModeNotOffered", "p.csp",
                    KVN_GOOD_USER "[File Search]\r\nComparisonMode=6\r\n" KVN_OPTIONS, "scan mode 6 is not offered"},
        RefusedCase{"photosModeNotOffered", "p.csp",
                    KVN_GOOD_USER "[File Search]\r\nComparisonMode=8\r\n" KVN_OPTIONS, "scan mode 8 is not offered"},
        RefusedCase{"modeOutOfRange", "p.csp",
                    KVN_GOOD_USER "[File Search]\r\nComparisonMode=200\r\n" KVN_OPTIONS, "bad scan mode"},
        RefusedCase{"modeNotANumber", "p.csp",
                    KVN_GOOD_USER "[File Search]\r\nComparisonMode=two\r\n" KVN_OPTIONS, "bad scan mode"},
        RefusedCase{"optionsNotANumber", "p.csp",
                    KVN_GOOD_USER "[File Search]\r\nComparisonMode=1\r\nScanOptions=x\r\n", "bad scan options"},
        RefusedCase{"noFileSearchSection", "p.csp", KVN_GOOD_USER, "no section \"File Search\""},
        RefusedCase{"notAnIniFileAtAll", "p.csp", "\x89PNG\r\n\x1a\n\x00\x01", "no section \"File Search\""},
        RefusedCase{
            "damagedFolderList", "p.csp",
            "[User]\r\nIncludePaths=EFBBBF2F78Z\r\n[File Search]\r\nComparisonMode=1\r\n" KVN_OPTIONS,
            "damaged folder list IncludePaths"},
        RefusedCase{"extensionInCapitals", "p.SSC",
                    KVN_GOOD_USER "[File Search]\r\nComparisonMode=1\r\n" KVN_OPTIONS, "not a .ssc file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A saved scan or profile that is a FIFO (or a folder) where the file should be is refused at once,
// as a broken file is, instead of leaving the window waiting for a writer.
TEST_F(ScanFiles, aScanFileThatIsAFifoOrAFolder_isRefusedAtOnce)
{
    window->Setup().AddIncludeFolder(a);
    const SettingsState before = state(*window);
    const QString fifo = folders.filePath("waits.ssc");
    ASSERT_TRUE(kvntest::MakeFifo(fifo));
    const QString fifoProfile = folders.filePath("waits.csp");
    ASSERT_TRUE(kvntest::MakeFifo(fifoProfile));
    // The folder carries a valid extension, so its name alone gives no ground for refusing it.
    const QString folder = folders.filePath("folder.ssc");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& path : {fifo, fifoProfile, folder}) {
        const int kind = path.endsWith(".ssc") ? 0 : 1;
        // Starts as true so that the check below fails unless the call really returned false.
        bool loaded = true;
        EXPECT_TRUE(kvntest::ReturnsPromptly(path, [&] { loaded = window->Setup().ReadScanFile(path, kind); }))
            << path.toStdString();
        EXPECT_FALSE(loaded) << path.toStdString();
        EXPECT_EQ(state(*window), before) << path.toStdString();
        // Dialogs add up over the three paths, so only the presence of one is required before
        // last() is read.
        ASSERT_GT(dialog->count(), 0u);
        EXPECT_TRUE(dialog->last().message.startsWith("Failed to load.\n\n")) << dialog->last().message.toStdString();
    }
}

// An absent key leaves a list alone, unlike a key with an empty value, which is how an empty list
// is saved.
TEST_F(ScanFiles, profileWithoutListKeys_keepsTheLists)
{
    window->Setup().AddIncludeFolder(a);
    const QString file = folders.filePath("p.csp");
    kvntest::WriteFile(file, QByteArray("[File Search]\r\nComparisonMode=1\r\n"));
    ASSERT_TRUE(window->Setup().ReadScanFile(file, 1));
    EXPECT_EQ(Settings.ComparisonMode(), 1);
    EXPECT_EQ(window->Setup().IncludeFolders(), QStringList{a});
}

TEST_F(ScanFiles, savedWindowBounds_areKeptInsideTheMinimumAndTheScreen)
{
    TMemIniFile ini;
    ini.WriteInteger("User", "MainFormTop", 10);
    ini.WriteInteger("User", "MainFormLeft", 10);
    ini.WriteInteger("User", "MainFormWidth", 800);
    ini.WriteInteger("User", "MainFormHeight", 100000);
    // The window bounds sit in the same section as the folder lists and are applied by the same
    // call. Width 800 is raised to 900, and height 100000 is cut to what the screen offers.
    window->Setup().LoadFolderLists(false, &ini);
    EXPECT_EQ(window->width(), 900);
    EXPECT_LE(window->height(), window->screen()->availableGeometry().height());
}

TEST_F(ScanFiles, saveScanLinkOfTheSummary_writesAScanFileWhereTheDialogSays)
{
    window->Setup().AddIncludeFolder(a);
    const QString file = folders.filePath("kept.ssc");
    QString proposedName;
    TMainSetup::SetFileNameDialog(
        [&](bool save, const QString&, const QString&, const QString& proposed) -> std::optional<QString> {
            EXPECT_TRUE(save);
            proposedName = proposed;
            return file;
        });
    // The hook is static and captures locals by reference, so it must not outlive this test. The
    // guard clears it even when an ASSERT returns early, and runs before those locals are
    // destroyed.
    const auto reset = qScopeGuard([] { TMainSetup::SetFileNameDialog({}); });
    Ui(window).button("lbSaveScan")->click();
    runDeferred();
    EXPECT_TRUE(proposedName.startsWith("SaveScan") && proposedName.endsWith(".ssc"))
        << proposedName.toStdString();
    // Read from the path the hook returned, not from the proposed name, which shows that the
    // user's choice decides.
    TMemIniFile written(file);
    ASSERT_TRUE(written.Load().ok());
    EXPECT_TRUE(written.ValueExists("File Search", "MasterSelect"));
    EXPECT_EQ(dialog->last().message, "Saved successfully.");
}

} // namespace
