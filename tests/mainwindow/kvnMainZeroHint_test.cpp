// The hint under a scan that found nothing: an include folder that the scan options skip is named,
// with the option that skips it, in place of the general advice.
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "MainWindowFixture.h"

#include <QLabel>

namespace {

class ZeroHint : public DuplicateTreeFixture
{
};

TEST_F(ZeroHint, namesAnIncludeFolderTheOptionsSkip)
{
    struct Case
    {
        const char* name;
        const char* folder;
        TKvnScanOption whileAdding; // on while the folder is added, then off
        TKvnScanOption forScan;     // on for the scan
        const char* words;          // in the hint; empty: the general advice
    } cases[] = {
        {"hidden folder", ".secret", soIncludeHidden, soScanSubdirs, "lies in a hidden folder"},
        {"temporary folder", "plain", soScanSubdirs, soSkipTemp, "lies in the temporary folder"},
        {"nothing skipped", "single", soScanSubdirs, soScanSubdirs, ""},
    };
    tree.file(".secret/a.bin", 400, 's').file(".secret/b.bin", 400, 's');
    tree.file("plain/a.bin", 400, 'q').file("plain/b.bin", 400, 'q');
    tree.file("single/only.bin", 400, 'o');
    const TKvnScanOptions options = Settings.ScanOptions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.ScanOptions = options;
        Settings.ScanOptions.include(c.whileAdding);
        window = std::make_unique<TfmMain>();
        const QString folder = tree.path(c.folder);
        window->Setup().AddIncludeFolder(folder);
        ASSERT_EQ(window->Setup().IncludeFolders().size(), 1);
        Settings.ScanOptions = options;
        Settings.ScanOptions.include(c.forScan);
        Ui(window).edit("edIncFileTypes")->setText("*");
        QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
        ASSERT_TRUE(
            waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
        ASSERT_EQ(EngineItemCount(), 0);
        auto* hint = static_cast<QLabel*>(Ui(window).widget("layZeroResultHint"));
        EXPECT_FALSE(hint->isHidden());
        // Nothing found: no link offers to remove, save or resolve it.
        for (QWidget* link : {Ui(window).button("lbOpenAssitant"), Ui(window).button("lbRemoveAll"), Ui(window).button("lbSaveScan")})
            EXPECT_TRUE(link->isHidden()) << link->objectName().toStdString();
        if (*c.words) {
            EXPECT_TRUE(hint->text().contains(QLatin1String(c.words))) << hint->text().toStdString();
            EXPECT_TRUE(hint->text().contains(folder)) << hint->text().toStdString();
        } else {
            EXPECT_TRUE(hint->text().startsWith("Hint: Are you finding very few or no duplicates?"))
                << hint->text().toStdString();
        }
        window.reset();
    }
}

// A hint that names a long folder wraps within the smallest window instead of being cut at both
// sides of the page.
TEST_F(ZeroHint, aHintNamingALongFolderFitsTheWindow)
{
    const char* folder = "a-folder-in-the-temporary-folder-with-a-rather-long-name";
    tree.file(QByteArray(folder) + "/a.bin", 400, 'q').file(QByteArray(folder) + "/b.bin", 400, 'q');
    const TKvnScanOptions options = Settings.ScanOptions;
    Settings.ScanOptions.include(soScanSubdirs);
    window = std::make_unique<TfmMain>();
    window->Setup().AddIncludeFolder(tree.path(folder));
    Settings.ScanOptions.include(soSkipTemp);
    Ui(window).edit("edIncFileTypes")->setText("*");
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->Scan().StartTag() == 0 && !EngineScanThreadExecuting(); }));
    Settings.ScanOptions = options;
    auto* hint = static_cast<QLabel*>(Ui(window).widget("layZeroResultHint"));
    ASSERT_TRUE(hint->text().contains(QLatin1String(folder))) << hint->text().toStdString();
    const int oneLine = hint->fontMetrics().horizontalAdvance(hint->text());
    ASSERT_GT(oneLine, window->minimumWidth()) << "the hint must be longer than the window is wide";
    EXPECT_LT(hint->minimumSizeHint().width(), window->minimumWidth());
}

TEST_F(ZeroHint, linksUnderTheSummaryStandOverTheDuplicatesFound)
{
    window = std::make_unique<TfmMain>();
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(*window));
    EXPECT_TRUE(Ui(window).widget("layZeroResultHint")->isHidden());
    for (QWidget* link : {Ui(window).button("lbOpenAssitant"), Ui(window).button("lbRemoveAll"), Ui(window).button("lbSaveScan")})
        EXPECT_FALSE(link->isHidden()) << link->objectName().toStdString();
}

// The mail and contact modes read their stores where they lie, hidden or not: the hint never
// names such a folder as skipped, while the file modes still do.
TEST_F(ZeroHint, neverNamesAStoreFolderOfTheMailAndContactModes)
{
    tree.file(".contacts/one.vcf", 200, 'c');
    window = std::make_unique<TfmMain>();
    ASSERT_TRUE(ScanEngine()->SetIncludeFilePaths({tree.path(".contacts")}).ok());
    const struct
    {
        quint8 mode;
        bool named;
    } cases[] = {{0, true}, {10, true}, {4, false}, {5, false}, {12, false}, {13, false}};
    for (const auto& c : cases) {
        Settings.SetComparisonMode(c.mode);
        const QString hint = window->Scan().SkippedIncludeFolderHint();
        EXPECT_EQ(hint.contains(QLatin1String("lies in a hidden folder")), c.named)
            << int(c.mode) << ": " << hint.toStdString();
    }
    Settings.SetComparisonMode(0);
}

} // namespace
