/*
 * Opens the main window in English and in German, at its opening size and at 900x600, and walks it
 * through the three steps while looking for layout faults. Each case starts in SetUp, which puts
 * the language in place, builds the window and lets its events run out. The test then scans,
 * clicks its way onward and asks faults() after each change of view, so every check depends on the
 * step reached by the one before. On the last view it also measures the category buttons, their
 * font size and the contrast of their drawn pixels.
 */
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/results/kvnMainResults.h"
#include "support/ui/LayoutFaults.h"
#include "support/ui/ScopedLanguage.h"

#include <cmath>
#include <optional>
#include <QPushButton>

namespace {

// German captions for what the three steps show: longer than the English ones, as the
// translations of most languages are.
const QStringList kGerman = {
    QStringLiteral(";LangName=Deutsch"),
    QStringLiteral("Step 1:=Schritt 1:"),
    QStringLiteral("Step 1=Schritt 1"),
    QStringLiteral("Select Folders=Ordner auswählen"),
    QStringLiteral("Step 2:=Schritt 2:"),
    QStringLiteral("Step 2=Schritt 2"),
    QStringLiteral("Scan complete =Suche abgeschlossen "),
    QStringLiteral("Step 3:=Schritt 3:"),
    QStringLiteral("Step 3=Schritt 3"),
    QStringLiteral("Resolve Duplicates=Duplikate bereinigen"),
    QStringLiteral("Scan Mode=Suchmodus"),
    QStringLiteral("SHA256 Checksum + FileSize=SHA256-Prüfsumme und Dateigröße (gründlicher Vergleich)"),
    QStringLiteral("Add a Folder to Include in the Scan=Ordner zur Suche hinzufügen"),
    QStringLiteral("Add a Folder to Exclude from the Scan=Ordner von der Suche ausschließen"),
    QStringLiteral(
        "Drop folders here to\\nEXCLUDE from the scan=Ordner hierher ziehen, um sie\\nvon der Suche "
        "AUSZUSCHLIESSEN"),
    QStringLiteral("Clear List=Liste leeren"),
    QStringLiteral("Select File Types=Dateitypen auswählen"),
    QStringLiteral("Include:=Einschließen:"),
    QStringLiteral("Exclude:=Ausschließen:"),
    QStringLiteral("Select...=Auswählen..."),
    QStringLiteral("Select File Size Limits=Grenzen der Dateigröße festlegen"),
    QStringLiteral("Minimum File Size=Minimale Dateigröße"),
    QStringLiteral("Maximum File Size=Maximale Dateigröße"),
    QStringLiteral("Save Profile=Profil speichern"),
    QStringLiteral("Load Profile=Profil laden"),
    QStringLiteral("Import List=Liste importieren"),
    QStringLiteral("START  SCAN=SUCHE  STARTEN"),
    QStringLiteral("Files Scanned=Durchsuchte Dateien"),
    QStringLiteral("Duplicates Found=Gefundene Duplikate"),
    QStringLiteral("Space Usage=Belegter Speicherplatz"),
    QStringLiteral("STEP 3: GO FIX THEM! =SCHRITT 3: JETZT BEREINIGEN! "),
    QStringLiteral("Remove All Now=Jetzt alle entfernen"),
    QStringLiteral("Save Scan=Suche speichern"),
    QStringLiteral("All Files=Alle Dateien"),
    QStringLiteral("Archives=Archive"),
    QStringLiteral("Documents=Dokumente"),
    QStringLiteral("Music=Musik"),
    QStringLiteral("Pictures=Bilder"),
    QStringLiteral("Video=Videos"),
    QStringLiteral("Other=Sonstige"),
    QStringLiteral("Sort by Size=Nach Größe sortieren"),
    QStringLiteral("Table=Tabelle"),
    QStringLiteral("Groups=Gruppen"),
    QStringLiteral("Preview=Vorschau"),
    QStringLiteral("duplicates found =gefundene Duplikate "),
    QStringLiteral("duplicates selected =ausgewählte Duplikate "),
    QStringLiteral("Modify Selection=Auswahl ändern"),
    QStringLiteral("Manage Duplicates=Duplikate verwalten"),
    QStringLiteral("Delete=Löschen"),
    QStringLiteral("Undo=Rückgängig"),
    QStringLiteral("%s Selected=%s ausgewählt"),
    QStringLiteral("Found %s duplicates taking up %s=%s Duplikate gefunden, sie belegen %s"),
};

// The contrast (1 to 21) between a control's background, read above its caption, and the colour
// of its caption that differs from it most.
double CaptionContrast(QWidget* control)
{
    const QImage image = control->grab().toImage();
    // Relative luminance: each channel is first turned from its sRGB value into linear light, then
    // weighted by how bright the eye finds it. The weights add up to 1, so black gives 0 and white
    // gives 1.
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    // The lighter colour goes on top whichever way round the two are passed, so the result is at
    // least 1. White on black gives (1 + 0.05) / (0 + 0.05) = 21.
    auto ratio = [](double a, double b) { return (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05); };
    // The middle pixel of the second row stands for the whole ground. This holds only while
    // neither a caption nor an icon reaches that row.
    const double background = luminance(image.pixel(image.width() / 2, 1));
    // A colour against itself gives 1, so a control drawn in a single colour ends with 1 and
    // misses the limit set in the test.
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = qMax(best, ratio(background, luminance(image.pixel(x, y))));
    return best;
}

struct LayoutCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and free of
    // spaces.
    const char* name;
    bool german;
    QSize size; // empty: the size the window opens with
};

class MainLayout : public DuplicateTreeFixture, public ::testing::WithParamInterface<LayoutCase>
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base only returns from the base; without this wrapper the set-up
        // would carry on with a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        if (GetParam().german) {
            // The language goes in before the window is built, so captions set during construction
            // are German as well.
            Settings.TranslationLanguageCode = QStringLiteral("de");
            language.emplace(QStringLiteral("de"), kGerman);
            // Makes sure the translation is really in force; otherwise the German cases could pass
            // on the shorter English captions.
            ASSERT_EQ(Translate(QStringLiteral("Resolve Duplicates")),
                      QStringLiteral("Duplikate bereinigen"));
        }
        window = std::make_unique<TfmMain>();
        window->show();
        // A default QSize is -1 by -1 and therefore not valid, which leaves the window at the size
        // it chose itself.
        if (GetParam().size.isValid())
            window->resize(GetParam().size);
        settle();
    }
    void TearDown() override
    {
        // The window goes first, while the translation it was built with is still in place, and
        // the base cleans up last.
        window.reset();
        language.reset();
        DuplicateTreeFixture::TearDown();
    }

    void settle()
    {
        // Handling one event can post others, such as a layout pass after a resize, so one round
        // may not be enough. The fixed number keeps a window that posts events endlessly from
        // hanging the test.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::string faults()
    {
        settle();
        // Joined into one string so that a failed comparison with "" prints each fault on a line
        // of its own.
        return kvntest::LayoutFaults(window.get()).join(QLatin1Char('\n')).toStdString();
    }

    // Stays empty in the English cases. It is a member because the translation has to last beyond
    // SetUp, until TearDown resets it.
    std::optional<ScopedLanguage> language;
};

TEST_P(MainLayout, everyCaptionIsWhole_inEveryStep)
{
    // Qt does not shrink a window below its minimum size. Without this check a window that refused
    // 900x600 would be measured at a larger size and pass too easily.
    if (GetParam().size.isValid()) {
        ASSERT_EQ(window->size(), GetParam().size);
    }
    EXPECT_EQ(faults(), "") << "step 1";

    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(*window));
    EXPECT_EQ(faults(), "") << "step 2";

    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_EQ(faults(), "") << "step 3";
    // The step's own title is whole the moment the step opens, not only after a later refresh.
    const QString title = Ui(window).button("cbStep3")->text();
    // The advance is the bare width of the text in the button's own font, so this is the least the
    // button needs, without margins.
    EXPECT_GE(Ui(window).button("cbStep3")->width(), Ui(window).button("cbStep3")->fontMetrics().horizontalAdvance(title))
        << title.toStdString();

    QTest::mouseClick(Ui(window).toolButton("imgGroupMode"), Qt::LeftButton);
    ASSERT_EQ(window->Results().ViewMode(), TMainResults::vmGroup);
    EXPECT_EQ(faults(), "") << "step 3, groups";

    // The captions are never narrowed below a size that reads well, and read on their ground,
    // the pressed category's too.
    for (QPushButton* category : CategoryButtons(*window)) {
        // pixelSize() is -1 for a font set in points, so the check also demands a size given in
        // pixels.
        EXPECT_GE(category->font().pixelSize(), 14) << category->text().toStdString();
        // The strongest pixel counts, since the smoothed edges of the letters are paler than their
        // cores.
        EXPECT_GE(CaptionContrast(category), 4.5) << category->text().toStdString();
    }
}

// The empty braces leave the size invalid, which SetUp takes as the opening size.
const LayoutCase kCases[] = {
    {"englishAtOpening", false, {}},
    {"englishAt900x600", false, {900, 600}},
    {"germanAtOpening", true, {}},
    {"germanAt900x600", true, {900, 600}},
};

INSTANTIATE_TEST_SUITE_P(Sizes, MainLayout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
