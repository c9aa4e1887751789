#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "LanguageFiles.h"
#include "support/Fifo.h"
#include "support/InstallSettings.h"
#include "XdgSandbox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

class LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TLanguageController::Finalize();
        folder = QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages");
        writeLanguageFile(folder, QStringLiteral("de"),
                          {QStringLiteral(";LangName=Deutsch"), QStringLiteral(";[TFMMAIN]"),
                           QStringLiteral("Settings=Einstellungen"),
                           QStringLiteral("First line\\nSecond line=Erste Zeile\\nZweite Zeile"),
                           QStringLiteral("Blank= "), QStringLiteral("Twice=Zuerst"),
                           QStringLiteral("twice=Später"),
                           QStringLiteral("Welcome to $app_name$= Willkommen bei $APP_NAME$ "),
                           QStringLiteral(" padded =gepolstert"), QString()});
        writeLanguageFile(folder, QStringLiteral("FR"),
                          {QStringLiteral(";LangName="), QStringLiteral("Settings=Paramètres")});
        Settings.TranslationLanguageCode = QStringLiteral("en");
        TLanguageController::Initialize();
        controller = TLanguageController::Instance();
        ASSERT_NE(controller, nullptr);
    }
    void TearDown() override { TLanguageController::Finalize(); }

    XdgSandbox sandbox;
    QString folder;
    TLanguageController* controller = nullptr;
};

TEST_F(LanguageTest, englishUntilALanguageIsChosen)
{
    EXPECT_EQ(controller->CurrentLanguageCode(), QStringLiteral("en"));
    EXPECT_EQ(Translate(QStringLiteral("Settings")), QStringLiteral("Settings"));
    EXPECT_EQ(Translate(QStringLiteral("About $APP_NAME$")), QStringLiteral("About Korvane"));
}

struct TranslateCase
{
    const char* name;
    const char* text;
    const char* expected;
};

class GermanTexts : public LanguageTest, public ::testing::WithParamInterface<TranslateCase>
{
};

TEST_P(GermanTexts, translateAsTheFileSays)
{
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    EXPECT_EQ(Translate(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GermanTexts,
    ::testing::Values(
        TranslateCase{"plain", "Settings", "Einstellungen"},
        TranslateCase{"otherLetterCase", "SETTINGS", "Einstellungen"},
        TranslateCase{"crLfBreak", "First line\r\nSecond line", "Erste Zeile\r\nZweite Zeile"},
        TranslateCase{"lfBreakOfOurSources", "First line\nSecond line", "Erste Zeile\nZweite Zeile"},
        TranslateCase{"blankTranslationIsMissing", "Blank", "Blank"},
        TranslateCase{"firstOccurrenceWins", "twice", "Zuerst"},
        TranslateCase{"productNameInAnyCase", "Welcome to $App_Name$", " Willkommen bei Korvane "},
        TranslateCase{"blanksBelongToTheKey", " padded ", "gepolstert"},
        TranslateCase{"trimmedKeyIsAnotherText", "padded", "padded"},
        TranslateCase{"unknownText", "Nothing like it", "Nothing like it"}),
    [](const auto& info) { return std::string(info.param.name); });

// The toolkit's own texts (file dialogs, standard buttons) come from the system's Qt translation
// of the language; a text our file holds wins over it; English brings the toolkit's English back.
TEST_F(LanguageTest, theToolkitsOwnDialogsFollowTheLanguage)
{
    TLanguageController::Finalize();
    writeLanguageFile(folder, QStringLiteral("ua"),
                      {QStringLiteral(";LangName=Українська"), QStringLiteral("Cancel=Облиште")});
    TLanguageController::Initialize();
    controller = TLanguageController::Instance();
    QTranslator system;
    ASSERT_TRUE(system.load(QStringLiteral("qtbase_uk"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        << "scripts/install-deps installs the toolkit's translations";
    const QString lookIn = system.translate("QFileDialog", "Look in:");
    ASSERT_FALSE(lookIn.isEmpty());
    ASSERT_NE(lookIn, QStringLiteral("Look in:"));

    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("ua")).ok());
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Облиште"));

    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("en")).ok());
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

TEST_F(LanguageTest, switchingLanguagesAndBack)
{
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("fr")).ok())
        << "file names are matched ignoring case";
    EXPECT_EQ(controller->CurrentLanguageCode(), QStringLiteral("fr"));
    EXPECT_EQ(Translate(QStringLiteral("Settings")), QStringLiteral("Paramètres"));
    EXPECT_EQ(Translate(QStringLiteral("First line\nSecond line")),
              QStringLiteral("First line\nSecond line"));
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("en")).ok());
    EXPECT_EQ(Translate(QStringLiteral("Settings")), QStringLiteral("Settings"));
}

TEST_F(LanguageTest, codeWithoutFileOrWithAVanishedFileStaysEnglish)
{
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    EXPECT_TRUE(controller->SetLanguage(QStringLiteral("it")).ok());
    EXPECT_EQ(controller->CurrentLanguageCode(), QStringLiteral("en"));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/de.lng")));
    EXPECT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    EXPECT_EQ(Translate(QStringLiteral("Settings")), QStringLiteral("Settings"));
}

TEST_F(LanguageTest, languageChoicesComeFromTheFilesWithEnglishFirst)
{
    const QVector<TLanguageChoice> choices = controller->LanguageChoices();
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[0].code, QStringLiteral("en"));
    EXPECT_EQ(choices[0].name, QStringLiteral("English"));
    QStringList rest{choices[1].code + QLatin1Char('=') + choices[1].name,
                     choices[2].code + QLatin1Char('=') + choices[2].name};
    rest.sort();
    EXPECT_EQ(rest, (QStringList{"de=Deutsch", "fr=fr"})) << "an empty name shows the code";
}

// A language file is some 150 KB: one of hundreds of megabytes is not read into memory, and a FIFO
// in a language file's place neither hangs the choice of languages nor the switch to it.
TEST_F(LanguageTest, anOversizedFileOrAFifoIsNeitherOfferedNorLoaded)
{
    {
        QFile huge(folder + QStringLiteral("/it.lng"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.write("\xFF\xFE;\0", 4) == 4);
        ASSERT_TRUE(huge.resize(qint64(300) << 20)); // sparse: no disk space taken
    }
    writeLanguageFile(folder, QStringLiteral("ru"), {QStringLiteral(";LangName=Russian")});
    TLanguageController::Finalize();
    TLanguageController::Initialize();
    controller = TLanguageController::Instance();
    // Listed as a file, then replaced by a FIFO behind the program's back.
    const QString fifo = folder + QStringLiteral("/ru.lng");
    ASSERT_TRUE(QFile::remove(fifo));
    ASSERT_TRUE(kvntest::MakeFifo(fifo));
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());

    QVector<TLanguageChoice> choices;
    ASSERT_TRUE(kvntest::ReturnsPromptly(fifo, [&] { choices = controller->LanguageChoices(); }));
    QStringList codes;
    for (const TLanguageChoice& c : choices)
        codes << c.code;
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"de", "en", "fr"}));

    for (const char* code : {"it", "ru"}) {
        kvn::Status switched;
        ASSERT_TRUE(kvntest::ReturnsPromptly(fifo, [&] { switched = controller->SetLanguage(code); }))
            << code;
        EXPECT_FALSE(switched.ok()) << code;
        EXPECT_EQ(controller->CurrentLanguageCode(), QStringLiteral("en")) << code;
        EXPECT_EQ(Translate(QStringLiteral("Settings")), QStringLiteral("Settings")) << code;
    }
}

TEST_F(LanguageTest, startsInTheLanguageOfTheSettings)
{
    TLanguageController::Finalize();
    Settings.TranslationLanguageCode = QStringLiteral("de");
    TLanguageController::Initialize();
    EXPECT_EQ(Translate(QStringLiteral("Settings")), QStringLiteral("Einstellungen"));
    Settings.TranslationLanguageCode = QStringLiteral("en");
}

TEST(LanguageFolders, noFilesAnywhere_offersEnglishOnly)
{
    XdgSandbox sandbox;
    TLanguageController::Finalize();
    Settings.Init(); // the settings folder exists before the languages are looked for
    TLanguageController controller;
    EXPECT_TRUE(controller.LanguagesList().isEmpty());
    EXPECT_EQ(controller.LanguageChoices().size(), 1);
    EXPECT_TRUE(
        QFileInfo(QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages")).isDir())
        << "the folder for the embedded files is made";
}

struct DefaultCase
{
    const char* name;
    const char* installValue; // nullptr: no value at all
    const char* userLanguage;
    bool partner;
    const char* expected;
};

class DefaultLanguage : public ::testing::TestWithParam<DefaultCase>
{
};

TEST_P(DefaultLanguage, followsTheInstallSettingThenTheUsersLanguage)
{
    const DefaultCase& c = GetParam();
    const QString install = c.installValue ? QString::fromUtf8(c.installValue) : QString();
    EXPECT_EQ(GetDefaultLanguageFrom(install, QString::fromUtf8(c.userLanguage), c.partner),
              QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultLanguage,
                         ::testing::Values(DefaultCase{"noValue", nullptr, "de", false, "en"},
                                           DefaultCase{"knownUpperCase", "DE", "zh", false, "de"},
                                           DefaultCase{"unknownOnGerman", "zz", "de", false, "de"},
                                           DefaultCase{"unknownOnChinese", "zz", "zh", false, "en"},
                                           DefaultCase{"emptyIsUnknown", "", "fr", false, "fr"},
                                           DefaultCase{"fragmentIsNoCode", "e", "xx", false, "en"},
                                           DefaultCase{"ownCodeKept", "ua", "ru", false, "ua"},
                                           DefaultCase{"partnerEdition", "fr", "fr", true, "de"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

namespace {

// The embedded files are zlib streams in the program's resources; this test builds such a
// resource with Qt's resource compiler and registers it at run time.
TEST(LanguageFolders, noFilesAnywhere_firstStartWritesTheEmbeddedOnes)
{
    XdgSandbox sandbox;
    TLanguageController::Finalize();
    Settings.Init();
    QTemporaryDir work;
    QByteArray german("\xFF\xFE", 2);
    for (QChar c : QStringLiteral(";LangName=Deutsch\r\nSettings=Einstellungen")) {
        german.append(char(c.unicode() & 0xFF));
        german.append(char(c.unicode() >> 8));
    }
    {
        QFile packed(work.filePath(QStringLiteral("lang_de")));
        ASSERT_TRUE(packed.open(QIODevice::WriteOnly));
        packed.write(qCompress(german).mid(4)); // qCompress puts the length before the zlib stream
        QFile qrc(work.filePath(QStringLiteral("languages.qrc")));
        ASSERT_TRUE(qrc.open(QIODevice::WriteOnly));
        qrc.write("<RCC><qresource prefix=\"/languages\"><file>lang_de</file></qresource></RCC>");
    }
    const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
    if (!QFileInfo(rcc).isExecutable())
        GTEST_SKIP() << "Qt's resource compiler is not installed at " << rcc.toStdString();
    const QString binary = work.filePath(QStringLiteral("languages.rcc"));
    ASSERT_EQ(
        QProcess::execute(rcc, {QStringLiteral("-binary"), work.filePath(QStringLiteral("languages.qrc")),
                                QStringLiteral("-o"), binary}),
        0);
    ASSERT_TRUE(QResource::registerResource(binary));

    TLanguageController controller;
    QResource::unregisterResource(binary);
    const QString written =
        QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages/de.lng");
    ASSERT_EQ(controller.LanguagesList().size(), 1);
    EXPECT_EQ(controller.LanguagesList().first(), qMakePair(QStringLiteral("de"), written));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), german);
    ASSERT_TRUE(controller.SetLanguage(QStringLiteral("de")).ok());
    EXPECT_EQ(controller.Translate(QStringLiteral("Settings")), QStringLiteral("Einstellungen"));
}

TEST(DefaultLanguage, InstallFile_foundThroughTheSystemConfigFolders)
{
    kvntest::InstallSettings install("DefaultLang=de\n");
    EXPECT_EQ(GetDefaultLanguage(), QStringLiteral("de"));
}

} // namespace

namespace {

// What the windows show follows the program's language, not the system's: numbers, sizes and
// dates in German or Russian form, English as the system has it.
TEST_F(LanguageTest, numbersSizesAndDatesOnScreen_followTheChosenLanguage)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    writeLanguageFile(folder, QStringLiteral("ru"), {QStringLiteral(";LangName=Русский")});
    TLanguageController::Finalize();
    TLanguageController::Initialize();
    controller = TLanguageController::Instance();
    const struct
    {
        const char* language;
        const char* grouped;
        const char* size;
        const char* date;
    } cases[] = {
        {"en", "3,063", "1.50 MB", "12/14/2026"},
        {"de", "3.063", "1,50 MB", "14.12.2026"},
        {"ru", "3\u00a0063", "1,50 MB", "14.12.2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(controller->SetLanguage(QString::fromLatin1(c.language)).ok());
        ASSERT_EQ(controller->CurrentLanguageCode(), QString::fromLatin1(c.language));
        EXPECT_EQ(FormatNumberGrouped(3063), QString::fromUtf8(c.grouped));
        EXPECT_EQ(FormatFileSize(1572864), QString::fromUtf8(c.size));
        EXPECT_EQ(QDate(2026, 12, 14).toString(GetDateTimeFormatString(false)), QString::fromLatin1(c.date));
    }
    QLocale::setDefault(saved);
}

} // namespace
