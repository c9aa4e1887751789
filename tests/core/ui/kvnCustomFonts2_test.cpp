/*
 * Checks that the fonts the program carries answer to the family names it asks for, although the
 * files have other family names inside. CreateEmbeddedFontCollection() loads them and
 * ReleaseEmbeddedFonts() takes them away again; in between, the cases compare the name from
 * MapFontFamily() with the family Qt really draws with. Loaded fonts affect the whole process, so
 * the fixture releases them after each case. The name check at the end loads nothing and needs no
 * fixture.
 */
#include "core/ui/kvnCustomFonts2.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>

namespace {

// The family a label really draws with when it asks for `family`.
QString drawnFamily(const QString& family)
{
    QLabel label(QStringLiteral("Sample"));
    label.setFont(QFont(family));
    // QFont::family() would only repeat the name that was asked for; QFontInfo gives the family
    // that was matched.
    return QFontInfo(label.font()).family();
}

class kvnCustomFonts2 : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends a case early, so no loaded font reaches the next one.
    void TearDown() override { ReleaseEmbeddedFonts(); }
};

// Family is the name the program asks for, FileFamily the one the loaded file gives itself.
struct TCarriedFace
{
    const char* Family;
    const char* FileFamily;
};

// The stand-ins in resources/fonts (FONTS.md says which face stands for which family).
const TCarriedFace kCarriedFaces[] = {
    {"Bebas Neue Cyrillic", "Bebas Neue"},
    {"Helvetica", "Liberation Sans"},
    {"HelveticaNeueLT Com 65 Md", "Inter"},
    {"Myriad Pro", "Cabin"},
};

TEST_F(kvnCustomFonts2, EveryCarriedFamily_drawsWithItsFaceAfterLoading)
{
    for (const auto& face : kCarriedFaces)
        EXPECT_NE(drawnFamily(face.Family), face.FileFamily) << face.Family << " before loading";
    CreateEmbeddedFontCollection();
    for (const auto& face : kCarriedFaces) {
        SCOPED_TRACE(face.Family);
        EXPECT_TRUE(IsEmbeddedFontAvailable(face.Family));
        EXPECT_EQ(EmbeddedFontFileFamily(face.Family), face.FileFamily);
        // The name stays as asked: "Myriad Pro" maps to itself and still draws with "Cabin", so
        // the replacement does not happen in this mapping.
        EXPECT_EQ(MapFontFamily(face.Family), face.Family);
        EXPECT_EQ(drawnFamily(face.Family), face.FileFamily);
    }
    // A family the program does not carry is the system's business.
    EXPECT_EQ(MapFontFamily(QStringLiteral("Tahoma")), QStringLiteral("Tahoma"));
    EXPECT_NE(drawnFamily(QStringLiteral("DejaVu Sans")), QStringLiteral("Cabin"));
}

TEST_F(kvnCustomFonts2, MissingFile_mapsTheFamilyToTheSystemStandIn)
{
    const QString uiFace = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // The one file that loads stands between two that do not, so a failure must neither stop the
    // rest nor undo what was loaded.
    CreateEmbeddedFontCollection({
        {QStringLiteral(":/fonts/Bebas-missing"), QStringLiteral("Bebas Neue Cyrillic")},
        {QStringLiteral(":/fonts/Helvetica"), QStringLiteral("Helvetica")},
        {QStringLiteral("/nonexistent/MyriadPro.otf"), QStringLiteral("Myriad Pro")},
    });
    EXPECT_FALSE(IsEmbeddedFontAvailable(QStringLiteral("Myriad Pro")));
    EXPECT_FALSE(IsEmbeddedFontAvailable(QStringLiteral("Bebas Neue Cyrillic")));
    EXPECT_TRUE(IsEmbeddedFontAvailable(QStringLiteral("Helvetica")));

    EXPECT_EQ(MapFontFamily(QStringLiteral("Myriad Pro")), uiFace);
    // "Myriad Pro Light" is not a carried family, as the table at the end shows, yet it follows
    // "Myriad Pro" to the system face.
    EXPECT_EQ(MapFontFamily(QStringLiteral("Myriad Pro Light")), uiFace);
    EXPECT_EQ(MapFontFamily(QStringLiteral("Bebas Neue Cyrillic")), QStringLiteral("Arial"));
    EXPECT_EQ(MapFontFamily(QStringLiteral("Helvetica")), QStringLiteral("Helvetica"));
    // The mapping compares exactly; recognising a carried family does not.
    EXPECT_EQ(MapFontFamily(QStringLiteral("myriad pro")), QStringLiteral("myriad pro"));

    // Compares what is drawn on both sides, because the system may itself draw "Arial" with
    // another family.
    EXPECT_EQ(drawnFamily(QStringLiteral("Myriad Pro")), drawnFamily(uiFace));
    EXPECT_EQ(drawnFamily(QStringLiteral("Bebas Neue Cyrillic")), drawnFamily(QStringLiteral("Arial")));
    EXPECT_EQ(drawnFamily(QStringLiteral("Helvetica")), QStringLiteral("Liberation Sans"));
}

TEST_F(kvnCustomFonts2, Release_undoesTheNameResolution)
{
    // Taken from the running system before loading, since the family drawn without the carried
    // font differs between machines.
    const QString before = drawnFamily(QStringLiteral("Myriad Pro"));
    CreateEmbeddedFontCollection();
    ASSERT_EQ(drawnFamily(QStringLiteral("Myriad Pro")), QStringLiteral("Cabin"));
    // TearDown() releases once more, so a release with nothing loaded has to work too.
    ReleaseEmbeddedFonts();
    EXPECT_FALSE(IsEmbeddedFontAvailable(QStringLiteral("Myriad Pro")));
    EXPECT_EQ(drawnFamily(QStringLiteral("Myriad Pro")), before);
}

// The whole name has to match once spaces and case are set aside: "Myriad Pro Light" and
// "Helvetica Neue" only begin with a carried name and are refused.
TEST(kvnCustomFonts2Names, IsEmbeddedFontFamily_trimmedAndAnyCase)
{
    const struct
    {
        const char* Family;
        bool Embedded;
    } cases[] = {
        {"Myriad Pro", true},          {"  myriad pro ", true}, {"HELVETICANEUELT COM 65 MD", true},
        {"bebas neue cyrillic", true}, {"Helvetica", true},     {"Myriad Pro Light", false},
        {"Helvetica Neue", false},     {"Tahoma", false},       {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsEmbeddedFontFamily(QString::fromLatin1(c.Family)), c.Embedded) << c.Family;
}

} // namespace
