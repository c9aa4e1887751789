#include "core/kvnScanLog.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "support/LogText.h"

#include <functional>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>

// Found by gtest's argument-dependent lookup for the global TScanRequest; in the anonymous
// namespace it would not be.
static void PrintTo(const TScanRequest& r, std::ostream* out)
{
    *out << "mode " << int(r.mode) << (r.masterMode ? " master" : "") << ", include "
         << r.includeFolders.join('|').toStdString() << ", exclude "
         << r.excludeFolders.join('|').toStdString() << ", masks " << r.includeMasks.toStdString() << " / "
         << r.excludeMasks.toStdString() << ", sizes " << r.minSize << ".." << r.maxSize;
}

namespace {

// What the engine holds after a request was applied: the three folder lists, the two mask lists
// and the size limits.
struct ScanRequestEngineState
{
    QStringList include;
    QStringList exclude;
    QStringList master;
    QStringList includeMasks;
    QStringList excludeMasks;
    qint64 minSize = 0;
    qint64 maxSize = 0;

    bool operator==(const ScanRequestEngineState&) const = default;
};

ScanRequestEngineState scanRequestEngineState()
{
    const TScanEngine& engine = *ScanEngine();
    return {engine.IncludeFilePaths(),
            engine.ExcludeFilePaths(),
            engine.MasterFilePaths(),
            engine.IncludeFileMaskList(),
            engine.ExcludeFileMaskList(),
            engine.FileSizeMin,
            engine.FileSizeMax};
}

void PrintTo(const ScanRequestEngineState& s, std::ostream* out)
{
    *out << "include " << s.include.join('|').toStdString() << ", exclude "
         << s.exclude.join('|').toStdString() << ", master " << s.master.join('|').toStdString()
         << ", masks " << s.includeMasks.join('|').toStdString() << " / "
         << s.excludeMasks.join('|').toStdString() << ", sizes " << s.minSize << ".." << s.maxSize;
}

struct ScanRequestCase
{
    const char* name;
    quint8 mode;
    // The user's choices on step 1; the folders "a" and "b" of the fixture exist.
    std::function<void(MainWindowFixture&)> choose;
    std::function<TScanRequest(const MainWindowFixture&)> request;
    std::function<ScanRequestEngineState(const MainWindowFixture&)> engine;
};

constexpr qint64 kScanRequestKB = 1024;
constexpr qint64 kScanRequestGB = 1024LL * 1024 * 1024;

class ScanRequestFromStep1 : public MainWindowFixture, public ::testing::WithParamInterface<ScanRequestCase>
{
};

// The page's request carries what the user chose, and the scan start hands exactly that to the
// engine: the request applied on its own gives the engine what the big button gave it.
TEST_P(ScanRequestFromStep1, carriesTheChoices_andTheEngineGetsThemAsTheStartGaveThem)
{
    const ScanRequestCase& c = GetParam();
    if (c.mode != 0)
        window->Frame().miScanModeCommonClick(c.mode);
    ASSERT_EQ(Settings.ComparisonMode(), c.mode);
    c.choose(*this);

    const TScanRequest request = window->Setup().ScanRequest();
    EXPECT_EQ(request, c.request(*this));
    // The include field shows the masks the scan uses, also when it was left empty.
    EXPECT_EQ(Ui(window).edit("edIncFileTypes")->text(), request.includeMasks);

    ApplyScanRequest(request);
    const ScanRequestEngineState applied = scanRequestEngineState();
    EXPECT_EQ(applied, c.engine(*this));

    // Something else in the engine first, so that the start has to set every part of it again.
    ApplyScanRequest({0, true, {b}, {a}, "*.X", "*.Y", 1, 2});
    TMainScan::SetScanRunner([](TfmMain&) {});
    window->Scan().crbStartClick();
    EXPECT_EQ(scanRequestEngineState(), applied);
    EXPECT_EQ(dialog->count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRequestFromStep1,
    ::testing::Values(
        ScanRequestCase{"foldersMasksAndBothLimits", 0,
                        [](MainWindowFixture& f) {
                            f.window->Setup().AddIncludeFolder(f.a);
                            f.window->Setup().AddIncludeFolder(f.b);
                            f.window->Setup().AddExcludeFolder(f.a + "sub");
                            Ui(f.window).edit("edIncFileTypes")->setText("*.JPG;*.PNG");
                            Ui(f.window).edit("edExcFileTypes")->setText("*.TMP");
                            Ui(f.window).checkBox("chkMinSize")->setChecked(true);
                            Ui(f.window).spinBox("nbMinSize")->setValue(2);
                            Ui(f.window).comboBox("cbMinSize")->setCurrentIndex(1); // KB
                            Ui(f.window).checkBox("chkMaxSize")->setChecked(true);
                            Ui(f.window).spinBox("nbMaxSize")->setValue(3);
                            Ui(f.window).comboBox("cbMaxSize")->setCurrentIndex(3); // GB
                        },
                        [](const MainWindowFixture& f) {
                            return TScanRequest{0,
                                                false,
                                                {f.a, f.b},
                                                {f.a + "sub/"},
                                                "*.JPG;*.PNG",
                                                "*.TMP",
                                                2 * kScanRequestKB,
                                                3 * kScanRequestGB};
                        },
                        [](const MainWindowFixture& f) {
                            return ScanRequestEngineState{
                                {f.a, f.b},         {f.a + "sub/"},    {}, {"*.JPG", "*.PNG"}, {"*.TMP"},
                                2 * kScanRequestKB, 3 * kScanRequestGB};
                        }},
        // Limits switched off keep their numbers in the fields, but the scan has no limit.
        ScanRequestCase{
            "limitsOff_emptyIncludeMasksMeanEveryFile", 0,
            [](MainWindowFixture& f) {
                f.window->Setup().AddIncludeFolder(f.a);
                Ui(f.window).edit("edIncFileTypes")->clear();
                Ui(f.window).spinBox("nbMinSize")->setValue(5);
                Ui(f.window).spinBox("nbMaxSize")->setValue(1);
                Ui(f.window).checkBox("chkMaxSize")->setChecked(true);
                Ui(f.window).checkBox("chkMaxSize")->setChecked(false);
            },
            [](const MainWindowFixture& f) { return TScanRequest{0, false, {f.a}, {}, "*.*", "", 0, 0}; },
            [](const MainWindowFixture& f) {
                return ScanRequestEngineState{{f.a}, {}, {}, {"*.*"}, {}, 0, 0};
            }},
        // An empty include field in the music mode takes the music masks.
        ScanRequestCase{"musicMode_emptyIncludeMasksTakeTheMusicMasks", 3,
                        [](MainWindowFixture& f) {
                            f.window->Setup().AddIncludeFolder(f.b);
                            Ui(f.window).edit("edIncFileTypes")->clear();
                        },
                        [](const MainWindowFixture& f) {
                            return TScanRequest{3,  false, {f.b}, {}, TMainSetup::DefaultMusicMasks(),
                                                "", 0,     0};
                        },
                        [](const MainWindowFixture& f) {
                            return ScanRequestEngineState{
                                {f.b}, {}, {}, TScanEngine::SplitMasks(TMainSetup::DefaultMusicMasks()),
                                {},    0,  0};
                        }},
        // The folder comparison: the first list holds the masters, which are scanned too; the second
        // list is scanned against them and nothing is excluded.
        ScanRequestCase{
            "folderComparison_mastersScannedToo_nothingExcluded", 10,
            [](MainWindowFixture& f) {
                f.window->Setup().AddIncludeFolder(f.a);
                f.window->Setup().AddExcludeFolder(f.b);
                Ui(f.window).checkBox("chkMinSize")->setChecked(true);
                Ui(f.window).spinBox("nbMinSize")->setValue(7);
                Ui(f.window).comboBox("cbMinSize")->setCurrentIndex(0); // B
            },
            [](const MainWindowFixture& f) { return TScanRequest{10, true, {f.a}, {f.b}, "*.*", "", 7, 0}; },
            [](const MainWindowFixture& f) {
                return ScanRequestEngineState{{f.a, f.b}, {}, {f.a}, {"*.*"}, {}, 7, 0};
            }}),
    [](const auto& info) { return std::string(info.param.name); });

using ScanRequestLog = MainWindowFixture;

// The start writes what it hands to the engine to the log, each part of it once.
TEST_F(ScanRequestLog, theStartLogsTheRequestOnce)
{
    TMainScan::SetScanRunner([](TfmMain&) {});
    window->Setup().AddIncludeFolder(a);
    window->Setup().AddExcludeFolder(a + "sub");
    Ui(window).edit("edExcFileTypes")->setText("*.TMP");
    const qsizetype before = kvntest::ReadLogText(Logger().LogFileName()).size();
    window->Scan().crbStartClick();
    const QString written = kvntest::ReadLogText(Logger().LogFileName()).mid(before);
    for (const QString& line :
         {QString("Scan Mode: SHA256 Checksum + FileSize"), QString("Include masks: *.*"),
          QString("Exclude masks: *.TMP"), QString("Include folders: \n" + a),
          QString("Exclude folders: \n" + a + "sub/")})
        EXPECT_EQ(written.count(line), 1) << line.toStdString() << "\n" << written.toStdString();
    EXPECT_EQ(written.count("Scan Mode: "), 1);
}

} // namespace
