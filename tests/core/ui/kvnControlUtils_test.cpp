/*
 * Checks that a language switch reaches open windows, message dialogs and the language combo box.
 * The fixture writes a German and a French file, starts the TLanguageController on them, and the
 * cases then register windows with AddToTranslateList(), call SetLanguage() and read the texts
 * back. The rule behind most cases is that a control returns to its own English source text, which
 * cannot always be worked out from the translation on show. The controller and Settings are shared
 * by the whole process, so every case starts and ends by finalizing the controller.
 */
#include "core/kvnLanguages.h"
#include "core/LanguageFiles.h"
#include "core/ui/GUIDialogs.h"
#include "core/ui/kvnControlUtils.h"
#include "core/XdgSandbox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A window as the program builds them: English texts, registered for translation, and one
// text of its own that it rebuilds on a language change.
class SampleWindow : public QDialog
{
public:
    // The fixed texts go in as plain English and are left to the controller to translate; only the
    // status line is translated by the window itself.
    SampleWindow()
    {
        setWindowTitle(QStringLiteral("Settings"));
        auto* layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Language:"), this);
        button = new QPushButton(QStringLiteral("Cancel"), this);
        combo = new QComboBox(this);
        // The German file has "equal" but not "less than", so the second item shows that a text
        // without a translation stays English.
        combo->addItems({QStringLiteral("equal"), QStringLiteral("less than")});
        status = new QLabel(this);
        layout->addWidget(label);
        layout->addWidget(button);
        layout->addWidget(combo);
        layout->addWidget(status);
        retranslateStatus();
    }
    // The pattern is translated before the number goes in, because "%1 files" is the key and "3
    // files" is not. In German it becomes "%1 Dateien" and then "3 Dateien".
    void retranslateStatus() { status->setText(Translate(QStringLiteral("%1 files")).arg(3)); }

    QLabel* label;
    QPushButton* button;
    QComboBox* combo;
    QLabel* status;
    // Lets a test tell that the window itself was notified, apart from its controls getting new
    // texts.
    int languageChanges = 0;

protected:
    // The finished status text is not a key in any language file, so it has to be rebuilt here.
    // The event still goes on to QDialog for its own handling.
    void changeEvent(QEvent* e) override
    {
        if (e->type() == QEvent::LanguageChange) {
            ++languageChanges;
            retranslateStatus();
        }
        QDialog::changeEvent(e);
    }
};

class LanguageSwitch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Ends a controller that may still be running, so that Initialize() below starts with the
        // files written here.
        TLanguageController::Finalize();
        // The language files go into a folder beside the settings file. The sandbox member is
        // constructed before SetUp() runs, so it is in place when this path is asked for.
        const QString folder =
            QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages");
        // The gaps matter as much as the entries: German has nothing for "less than" and "Idioma",
        // French nothing for "Cancel" and "%1 files", and the cases below expect those to appear
        // in English. "&Ja" carries an accelerator mark for the dialog case.
        writeLanguageFile(folder, QStringLiteral("de"),
                          {QStringLiteral(";LangName=Deutsch"), QStringLiteral("Settings=Einstellungen"),
                           QStringLiteral("Language:=Sprache:"), QStringLiteral("Cancel=Abbrechen"),
                           QStringLiteral("equal=gleich"), QStringLiteral("%1 files=%1 Dateien"),
                           QStringLiteral("Warning=Warnung"), QStringLiteral("Yes=&Ja"),
                           QStringLiteral("Disk full=Datenträger voll")});
        writeLanguageFile(folder, QStringLiteral("fr"),
                          {QStringLiteral(";LangName=Français"), QStringLiteral("Settings=Paramètres"),
                           // The same translation as another key: only the source-text memory
                           // brings the right English text back.
                           QStringLiteral("Language:=Langue :"), QStringLiteral("Idioma=Langue :"),
                           // A key whose text is also another key's translation.
                           QStringLiteral("Archive Files=Archives"), QStringLiteral("Archives=Archives"),
                           QStringLiteral("Abort=Annuler"), QStringLiteral("Undo=Annuler")});
        // Set before Initialize(), so that each case begins in English and switches from there.
        Settings.TranslationLanguageCode = QStringLiteral("en");
        InstallWidgetTranslation();
        TLanguageController::Initialize();
        // Fetched only after Initialize(). The fixture does not delete it; Finalize() in
        // TearDown() ends it.
        controller = TLanguageController::Instance();
    }
    void TearDown() override
    {
        TLanguageController::Finalize();
        // Settings outlives the fixture, so a language chosen by one case must not carry over to
        // the next.
        Settings.TranslationLanguageCode = QStringLiteral("en");
    }

    XdgSandbox sandbox;
    TLanguageController* controller = nullptr;
};

TEST_F(LanguageSwitch, changesTheTextsOfAnOpenWindow)
{
    SampleWindow window;
    window.show();
    controller->AddToTranslateList(&window);

    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    // Lets events queued by the switch arrive before the texts are read; the status line changes
    // only when the window receives LanguageChange.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(window.label->text(), QStringLiteral("Sprache:"));
    EXPECT_EQ(window.button->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(window.combo->itemText(0), QStringLiteral("gleich"));
    EXPECT_EQ(window.combo->itemText(1), QStringLiteral("less than"));
    EXPECT_EQ(window.status->text(), QStringLiteral("3 Dateien"));
    // Only a lower bound: being told more than once about one switch does no harm.
    EXPECT_GE(window.languageChanges, 1);

    // Goes from German straight to French. "Sprache:" is no key in the French file, so "Langue :"
    // can only be found through the English "Language:".
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("fr")).ok());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Paramètres"));
    EXPECT_EQ(window.label->text(), QStringLiteral("Langue :"));
    EXPECT_EQ(window.button->text(), QStringLiteral("Cancel")) << "no French text: English again";
    EXPECT_EQ(window.status->text(), QStringLiteral("3 files"));

    // No file for English is written by the fixture; the source texts themselves have to come
    // back.
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("en")).ok());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.label->text(), QStringLiteral("Language:"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
}

TEST_F(LanguageSwitch, textSetByTheWindowItselfBecomesTheNewSource)
{
    SampleWindow window;
    controller->AddToTranslateList(&window);
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    // Set while German is on show and different from the "Abbrechen" that the switch put there, so
    // it replaces "Cancel" as the source. The later switch to German must therefore give
    // "Einstellungen", not "Abbrechen".
    window.button->setText(QStringLiteral("Settings"));
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("en")).ok());
    EXPECT_EQ(window.button->text(), QStringLiteral("Settings"));
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    EXPECT_EQ(window.button->text(), QStringLiteral("Einstellungen"));
}

TEST_F(LanguageSwitch, textsTheWindowTranslatedItselfFollowASwitchFromTheStartLanguage)
{
    // Started in German: the window puts translated texts in place before the walk sees them.
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    SampleWindow window;
    window.button->setText(Translate(QStringLiteral("Settings")));
    window.label->setText(Translate(QStringLiteral("Language:")));
    // Registered only after the German texts are in place, so the controller first meets
    // "Einstellungen" and "Sprache:" and has to find their English keys.
    controller->AddToTranslateList(&window);
    ASSERT_EQ(window.button->text(), QStringLiteral("Einstellungen"));

    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("en")).ok());
    EXPECT_EQ(window.button->text(), QStringLiteral("Settings"));
    EXPECT_EQ(window.label->text(), QStringLiteral("Language:"));
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("fr")).ok());
    EXPECT_EQ(window.button->text(), QStringLiteral("Paramètres"));

    // Set again while French is shown, from a text both "Language:" and "Idioma" become: the
    // window says which key it showed.
    SetTranslatedText(window.label, QStringLiteral("Idioma"));
    ASSERT_EQ(window.label->text(), QStringLiteral("Langue :"));
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    // Had the label been traced back from "Langue :" to "Language:", German would show "Sprache:"
    // here.
    EXPECT_EQ(window.label->text(), QStringLiteral("Idioma")) << "German has no text for it";
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("fr")).ok());
    EXPECT_EQ(window.label->text(), QStringLiteral("Langue :"));
}

// Started in French, where "Abort" and "Undo" are both "Annuler" and the English "Archives" is
// also the French text of "Archive Files": each control comes back to its own English text.
TEST_F(LanguageSwitch, aControlKeepsItsOwnKeyWhereTranslationsCoincide)
{
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("fr")).ok());
    QDialog window;
    auto* undo = new QPushButton(&window);
    SetTranslatedText(undo, QStringLiteral("Undo"));
    auto* cancel = new QPushButton(&window);
    SetTranslatedText(cancel, QStringLiteral("Abort"));
    // This text is its own key, although it is also what "Archive Files" looks like in French. It
    // must not turn into "Archive Files" when English returns.
    auto* archives = new QPushButton(QStringLiteral("Archives"), &window); // built in English
    auto* tabs = new QTabWidget(&window);
    // The tab gets an empty caption first because SetTranslatedTabText() addresses a tab by index,
    // so the tab must exist.
    tabs->addTab(new QWidget(tabs), QString());
    SetTranslatedTabText(tabs, 0, QStringLiteral("Archive Files"));
    auto* combo = new QComboBox(&window);
    // The 7 is the item's data, checked below to see that it arrives together with the translated
    // text.
    AddTranslatedItem(combo, QStringLiteral("Undo"), 7);
    controller->AddToTranslateList(&window);
    ASSERT_EQ(undo->text(), QStringLiteral("Annuler"));
    ASSERT_EQ(cancel->text(), QStringLiteral("Annuler"));
    ASSERT_EQ(tabs->tabText(0), QStringLiteral("Archives"));
    ASSERT_EQ(combo->itemData(0).toInt(), 7);

    // The second round starts from texts that the controller wrote itself, so it shows that the
    // keys survive a full trip to English and back, not just the first switch.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(controller->SetLanguage(QStringLiteral("en")).ok());
        EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
        EXPECT_EQ(cancel->text(), QStringLiteral("Abort"));
        EXPECT_EQ(archives->text(), QStringLiteral("Archives"));
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("Archive Files"));
        EXPECT_EQ(combo->itemText(0), QStringLiteral("Undo"));
        ASSERT_TRUE(controller->SetLanguage(QStringLiteral("fr")).ok());
        EXPECT_EQ(undo->text(), QStringLiteral("Annuler"));
        EXPECT_EQ(archives->text(), QStringLiteral("Archives"));
    }
}

TEST_F(LanguageSwitch, destroyedWindowsLeaveTheList)
{
    {
        SampleWindow window;
        controller->AddToTranslateList(&window);
        EXPECT_EQ(controller->TranslateListCount(), 1);
    }
    // The window left the list by being destroyed, with no call to remove it. The switch that
    // follows would otherwise walk over a window that no longer exists.
    EXPECT_EQ(controller->TranslateListCount(), 0);
    EXPECT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
}

TEST_F(LanguageSwitch, messageDialogShowsTranslatedTexts)
{
    ASSERT_TRUE(controller->SetLanguage(QStringLiteral("de")).ok());
    TDialogRequest r;
    r.message = QStringLiteral("Disk full");
    r.type = mtWarning;
    r.buttons = {mbYes};
    // The form is never added to the translate list, so its title, message and captions must be
    // translated while it is built from the English request.
    const TDialogForm form(r);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Warnung"));
    EXPECT_EQ(form.messageLabel()->text(), QStringLiteral("Datenträger voll"));
    EXPECT_EQ(form.button(mbYes)->text(), QStringLiteral("Ja")) << "the accelerator mark is dropped";
}

TEST_F(LanguageSwitch, languageComboListsEnglishAndTheFiles)
{
    QComboBox combo;
    EXPECT_EQ(GetLanguageCode(&combo), QStringLiteral("en")) << "an empty list";
    FillLanguageComboBox(&combo, QStringLiteral("fr"));
    // English, which has no file here, plus the German and French files. The names shown are those
    // of the ;LangName lines.
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("English"));
    EXPECT_EQ(combo.currentText(), QStringLiteral("Français"));
    EXPECT_EQ(GetLanguageCode(&combo), QStringLiteral("fr"));
    // No language has the code "xx", so the selection falls back to English. The box is still
    // filled from the call before.
    FillLanguageComboBox(&combo, QStringLiteral("xx"));
    EXPECT_EQ(GetLanguageCode(&combo), QStringLiteral("en"));
    ClearLanguageComboBox(&combo);
    EXPECT_EQ(combo.count(), 0);
}

} // namespace
