#include "core/ui/kvnControlUtils.h"
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "support/ShippedLanguage.h"
#include "support/ui/LayoutFaults.h"
#include "support/ui/ScopedLanguage.h"
#include "views/dialogs/kvnDelete.h"
#include "views/settings/kvnSettingsForm.h"

#include <algorithm>
#include <optional>
#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QGroupBox>
#include <QTabWidget>

namespace {

using kvntest::LanguageTable;
using kvntest::ShippedLanguageLines;

// Every text a person reads in a window, by the control and the place that shows it.
using TShownTexts = QList<QPair<QString, QString>>;

QString placeOf(const QObject* o, const char* aspect)
{
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(o->metaObject()->className()), o->objectName(), QLatin1String(aspect));
}

void collectTexts(QObject* o, TShownTexts& texts, bool visibleOnly, QObject* root)
{
    auto add = [&](const char* aspect, const QString& text) {
        if (!text.trimmed().isEmpty())
            texts.append({placeOf(o, aspect) + QString::number(quintptr(o), 16), text});
    };
    if (auto* w = qobject_cast<QWidget*>(o)) {
        if (visibleOnly && o != root && !w->isVisibleTo(qobject_cast<QWidget*>(root)))
            return;
        if (w->isWindow())
            add("title", w->windowTitle());
        add("tip", w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w))
            add("text", label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            add("text", button->text());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            add("title", group->title());
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            add("placeholder", edit->placeholderText());
        else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable())
            for (int i = 0; i < combo->count(); ++i)
                add("item", combo->itemText(i));
        else if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add("tab", tabs->tabText(i));
    } else if (auto* action = qobject_cast<QAction*>(o)) {
        add("action", action->text());
    }
    for (QObject* child : o->children())
        collectTexts(child, texts, visibleOnly, root);
}

TShownTexts shownTexts(QObject* root, bool visibleOnly = false)
{
    TShownTexts texts;
    collectTexts(root, texts, visibleOnly, root);
    return texts;
}

// Texts that are the user's data or the program's numbers, not words of the program.
bool isData(const QString& text, const QStringList& dataRoots)
{
    const QString t = text.trimmed();
    if (std::any_of(dataRoots.begin(), dataRoots.end(), [&](const QString& r) { return t.contains(r); }))
        return true;
    static const QRegularExpression noWords(QStringLiteral("^[^\\p{L}]*$"));
    static const QRegularExpression sizeOrCount(QStringLiteral("^[\\d.,]+\\s*(B|KB|MB|GB)?$"));
    // The window's title: the product's name and version.
    return noWords.match(t).hasMatch() || sizeOrCount.match(t).hasMatch() ||
           t.startsWith(QLatin1String("Korvane"));
}

void settleLanguageSwitch()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The program's own files, each with the name it is offered under.
struct TNativeName
{
    const char* code;
    const char* name;
};
const TNativeName kNativeNames[] = {
    {"br", "Português (Brasil)"},
    {"ch", "简体中文"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"fr", "Français"},
    {"it", "Italiano"},
    {"jp", "日本語"},
    {"pt", "Português"},
    {"ru", "Русский"},
    {"tr", "Türkçe"},
    {"ua", "Українська"},
};

TEST(ShippedLanguages, theFirstStartWritesElevenFilesAndOffersTwelveLanguages)
{
    XdgSandbox sandbox;
    TLanguageController::Finalize();
    Settings.Init();
    InstallWidgetTranslation(); // registers the program's embedded files
    TLanguageController controller;

    QStringList codes;
    for (const auto& [code, path] : controller.LanguagesList()) {
        codes << code;
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(written.readAll(), kvntest::ShippedLanguageBytes(code))
            << code.toStdString() << ": the written file is the shipped one, byte for byte";
    }
    codes.sort();
    QStringList expected;
    for (const char* code : kvntest::kShippedLanguageCodes)
        expected << QString::fromLatin1(code);
    EXPECT_EQ(codes, expected);

    const QVector<TLanguageChoice> choices = controller.LanguageChoices();
    ASSERT_EQ(choices.size(), 12);
    EXPECT_EQ(choices[0].code, QStringLiteral("en"));
    for (const TNativeName& native : kNativeNames) {
        const auto it = std::find_if(choices.begin(), choices.end(), [&](const TLanguageChoice& c) {
            return c.code == QLatin1String(native.code);
        });
        ASSERT_NE(it, choices.end()) << native.code;
        EXPECT_EQ(it->name, QString::fromUtf8(native.name)) << native.code;
    }
}

// The copies in the settings folder after an update of the program: what the program wrote and
// nobody touched follows the shipped file, an edited copy keeps the user's texts and takes the
// texts it lacks from the shipped file, a removed copy stays removed.
TEST(ShippedLanguages, copiesFollowTheShippedFilesUnlessTheUserEditedThem)
{
    XdgSandbox sandbox;
    TLanguageController::Finalize();
    Settings.Init();
    InstallWidgetTranslation();
    const QString folder = QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages");
    const auto bytesOf = [&](const char* code) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(code) + QStringLiteral(".lng"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    { TLanguageController firstStart; }
    ASSERT_EQ(bytesOf("de"), kvntest::ShippedLanguageBytes(QStringLiteral("de")));

    // An earlier version's German file, as that version wrote and recorded it.
    QStringList older = ShippedLanguageLines(QStringLiteral("de"));
    const qsizetype settingsLine = older.indexOf(QRegularExpression(QStringLiteral("Settings=.*")));
    ASSERT_GE(settingsLine, 0);
    older[settingsLine] = QStringLiteral("Settings=Alte Einstellungen");
    writeLanguageFile(folder, QStringLiteral("de"), older);
    QFile state(folder + QStringLiteral("/copies.state"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    QByteArray stateText = state.readAll();
    state.close();
    const QByteArray shippedDigest =
        QCryptographicHash::hash(kvntest::ShippedLanguageBytes(QStringLiteral("de")), QCryptographicHash::Sha256)
            .toHex();
    ASSERT_TRUE(stateText.contains("de=" + shippedDigest));
    stateText.replace("de=" + shippedDigest,
                      "de=" + QCryptographicHash::hash(bytesOf("de"), QCryptographicHash::Sha256).toHex());
    ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
    state.write(stateText);
    state.close();

    // The user's French: one text of their own, one line taken out.
    const LanguageTable shippedFrench(ShippedLanguageLines(QStringLiteral("fr")));
    QStringList french = ShippedLanguageLines(QStringLiteral("fr"));
    const qsizetype cancelLine = french.indexOf(QRegularExpression(QStringLiteral("Cancel=.*")));
    const qsizetype settingsFr = french.indexOf(QRegularExpression(QStringLiteral("Settings=.*")));
    ASSERT_GE(cancelLine, 0);
    ASSERT_GE(settingsFr, 0);
    french[settingsFr] = QStringLiteral("Settings=Mes réglages");
    french.removeAt(cancelLine);
    writeLanguageFile(folder, QStringLiteral("fr"), french);
    const QByteArray editedFrench = bytesOf("fr");
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/it.lng")));

    TLanguageController updated;
    EXPECT_EQ(bytesOf("de"), kvntest::ShippedLanguageBytes(QStringLiteral("de"))) << "the unedited copy follows";
    EXPECT_EQ(bytesOf("fr"), editedFrench) << "the edited copy is kept";
    EXPECT_TRUE(bytesOf("it").isEmpty()) << "the removed copy stays removed";
    ASSERT_TRUE(updated.SetLanguage(QStringLiteral("fr")).ok());
    EXPECT_EQ(updated.Translate(QStringLiteral("Settings")), QStringLiteral("Mes réglages"));
    EXPECT_EQ(updated.Translate(QStringLiteral("Cancel")), shippedFrench.of(QStringLiteral("Cancel")));
    EXPECT_NE(updated.Translate(QStringLiteral("Cancel")), QStringLiteral("Cancel"));
    ASSERT_TRUE(updated.SetLanguage(QStringLiteral("de")).ok());
    EXPECT_EQ(updated.Translate(QStringLiteral("Settings")),
              LanguageTable(ShippedLanguageLines(QStringLiteral("de"))).of(QStringLiteral("Settings")));
}

// Copies an earlier version wrote, before it recorded them: an unchanged one is taken as the
// program's, a changed one is kept as the user's and completed from the shipped file.
TEST(ShippedLanguages, copiesFromBeforeTheRecordAreKeptWhenTheyDiffer)
{
    XdgSandbox sandbox;
    TLanguageController::Finalize();
    Settings.Init();
    InstallWidgetTranslation();
    const QString folder = QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages");
    { TLanguageController firstStart; }
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/copies.state")));
    QStringList german = ShippedLanguageLines(QStringLiteral("de"));
    const qsizetype cancelLine = german.indexOf(QRegularExpression(QStringLiteral("Cancel=.*")));
    ASSERT_GE(cancelLine, 0);
    german.removeAt(cancelLine);
    writeLanguageFile(folder, QStringLiteral("de"), german);
    QFile file(folder + QStringLiteral("/de.lng"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    TLanguageController updated;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    ASSERT_TRUE(updated.SetLanguage(QStringLiteral("de")).ok());
    EXPECT_EQ(updated.Translate(QStringLiteral("Cancel")),
              LanguageTable(ShippedLanguageLines(QStringLiteral("de"))).of(QStringLiteral("Cancel")));
}

// The main window over fresh settings with one shipped language known to the controller, which
// starts in English.
class ShippedLanguageWindow : public MainWindowFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        code = QString::fromLatin1(GetParam());
        lines = ShippedLanguageLines(code);
        ASSERT_FALSE(lines.isEmpty()) << "no file " << kvntest::ShippedLanguagePath(code).toStdString();
        language.emplace(code, lines);
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        window->show();
        settleLanguageSwitch();
        // The hints over the empty folder lists get their texts with the window's first refresh
        // of them, a moment after it shows: a count taken before would lack them.
        ASSERT_TRUE(waitUntil([this] {
            return !Ui(window).label("txtInfoInc")->text().isEmpty() && !Ui(window).label("txtInfoExc")->text().isEmpty();
        }));
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        language.reset();
    }

    QString code;
    QStringList lines;
    std::optional<ScopedLanguage> language;
};

TEST_P(ShippedLanguageWindow, switchingChangesTheOpenWindowsTextsAndBack)
{
    const LanguageTable table(lines);
    const TShownTexts english = shownTexts(window.get());
    ASSERT_FALSE(english.isEmpty());
    QStringList unknown;
    for (const auto& [place, text] : english) {
        if (!isData(text, {folders.path(), xdg.path()}) && !table.composedOfKeys(text))
            unknown << QStringLiteral("%1: \"%2\"").arg(place, text);
    }
    EXPECT_EQ(unknown.join(QLatin1Char('\n')).toStdString(), "")
        << "texts the window shows that the file does not hold";

    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(code).ok());
    settleLanguageSwitch();
    const TShownTexts translated = shownTexts(window.get());
    ASSERT_EQ(translated.size(), english.size()) << "the switch adds or drops no control";
    int changed = 0;
    for (qsizetype i = 0; i < english.size(); ++i) {
        ASSERT_EQ(translated[i].first, english[i].first);
        const QString wanted = table.of(english[i].second);
        if (wanted.isNull() || wanted == english[i].second)
            continue;
        EXPECT_EQ(translated[i].second, wanted)
            << english[i].first.toStdString() << " \"" << english[i].second.toStdString() << "\"";
        ++changed;
    }
    EXPECT_GT(changed, 40) << "most of the window's words are translated";
    EXPECT_EQ(Ui(window).button("crbStart")->text(), table.of(QStringLiteral("START  SCAN")));

    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QStringLiteral("en")).ok());
    settleLanguageSwitch();
    const TShownTexts back = shownTexts(window.get());
    ASSERT_EQ(back.size(), english.size());
    for (qsizetype i = 0; i < english.size(); ++i)
        EXPECT_EQ(back[i].second, english[i].second) << english[i].first.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachLanguage, ShippedLanguageWindow,
                         ::testing::ValuesIn(kvntest::kShippedLanguageCodes),
                         [](const auto& info) { return std::string(info.param); });

// The three steps of a scan, the settings window and the delete window in a language whose
// words are longer (German, Russian) or set in other letters (Japanese) than the English ones.
class ShippedLanguageLayout : public DuplicateTreeFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        const QString code = QString::fromLatin1(GetParam());
        lines = ShippedLanguageLines(code);
        ASSERT_FALSE(lines.isEmpty());
        Settings.TranslationLanguageCode = code;
        language.emplace(code, lines);
        ASSERT_EQ(TLanguageController::Instance()->CurrentLanguageCode(), code);
        window = std::make_unique<TfmMain>();
        window->show();
        settleLanguageSwitch();
    }
    void TearDown() override
    {
        window.reset();
        language.reset();
        DuplicateTreeFixture::TearDown();
    }

    // The faults a person would see, and the texts shown that the language file does not hold;
    // a picture of the window is kept when KORVANE_SCREENSHOTS names a folder.
    std::string check(QWidget* w, const char* name)
    {
        // The window's deferred work (the captions set once a scan has ended) comes first.
        EXPECT_TRUE(waitUntil([this] { return !window->Scan().RunTimer().HasPendingCall(); }));
        settleLanguageSwitch();
        const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
        if (!folder.isEmpty())
            w->grab().save(
                QStringLiteral("%1/%2-%3.png").arg(folder, QLatin1String(GetParam()), QLatin1String(name)));
        return kvntest::LayoutFaults(w).join(QLatin1Char('\n')).toStdString();
    }

    QStringList lines;
    std::optional<ScopedLanguage> language;
};

TEST_P(ShippedLanguageLayout, everyCaptionIsWholeInTheStepsAndTheWindowsMostUsed)
{
    EXPECT_EQ(check(window.get(), "step1"), "") << "step 1";

    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(*window));
    EXPECT_EQ(check(window.get(), "step2"), "") << "step 2";

    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_EQ(window->Frame().ActiveStep(), 3);
    EXPECT_EQ(check(window.get(), "step3"), "") << "step 3";

    // A file action running: the third step's title names it.
    for (int tag : {1, 3, 5}) {
        window->Scan().RunTimer().Tag = tag;
        window->Frame().SetActiveStep(4, false);
        settleLanguageSwitch();
        EXPECT_EQ(check(window.get(), "step3-action"), "") << "an action's step title, tag " << tag;
    }
    window->Scan().RunTimer().Tag = 0;
    window->Frame().SetActiveStep(3, true);

    TfmSettings settings;
    settings.PrepareToShow();
    settings.show();
    EXPECT_EQ(check(&settings, "settings"), "") << "settings";
    settings.close();

    TfmDelete remove;
    remove.show();
    EXPECT_EQ(check(&remove, "delete"), "") << "delete";
}

INSTANTIATE_TEST_SUITE_P(LongAndOtherLetters, ShippedLanguageLayout,
                         ::testing::ValuesIn(kvntest::kShippedLanguageCodes),
                         [](const auto& info) { return std::string(info.param); });

// A pattern of the language file with its markers filled by anything, as the whole text.
QRegularExpression filledPattern(const QString& pattern)
{
    QStringList pieces;
    for (const QString& piece : pattern.split(QRegularExpression(QStringLiteral("%[sd]"))))
        pieces << QRegularExpression::escape(piece);
    return QRegularExpression(QStringLiteral("^") + pieces.join(QStringLiteral(".+")) + QStringLiteral("$"));
}

// The status bar's figures and the export entries after a scan, switched to German and back
// while the result is shown: each text is the language's own at once, not at the next scan.
class ShippedLanguageStatusBar : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        lines = ShippedLanguageLines(QStringLiteral("de"));
        ASSERT_FALSE(lines.isEmpty());
        language.emplace(QStringLiteral("de"), lines);
        window = std::make_unique<TfmMain>();
        window->show();
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    }
    void TearDown() override
    {
        window.reset();
        language.reset();
        DuplicateTreeFixture::TearDown();
    }

    // What the figures and entries must read in the language whose texts `of` gives.
    void expectLanguage(const std::function<QString(const QString&)>& of, const char* which)
    {
        SCOPED_TRACE(which);
        const QString found = Ui(window).label("lbStatFoundSizeTotal")->text();
        EXPECT_TRUE(
            filledPattern(of(QStringLiteral("Found %s duplicates taking up %s"))).match(found).hasMatch())
            << found.toStdString();
        // Five copies in two groups: three duplicates.
        EXPECT_TRUE(found.contains(QLatin1Char('3'))) << found.toStdString();
        const QString selected = Ui(window).label("lbStatSizeSelected")->text();
        EXPECT_TRUE(filledPattern(of(QStringLiteral("%s Selected"))).match(selected).hasMatch())
            << selected.toStdString();
        for (QMenu* menu : {Ui(window).menu("pmExportList"), Ui(window).menu("pmExportListSelect")}) {
            QStringList entries;
            for (const QAction* action : menu->actions())
                entries << action->text();
            EXPECT_EQ(
                entries,
                (QStringList{of(QStringLiteral("Export to CSV")), of(QStringLiteral("Export to HTML")),
                             of(QStringLiteral("Export to TXT")), of(QStringLiteral("Export to Excel"))}))
                << menu->objectName().toStdString();
        }
    }

    QStringList lines;
    std::optional<ScopedLanguage> language;
};

TEST_F(ShippedLanguageStatusBar, figuresAndExportEntriesFollowTheSwitchAtOnce)
{
    const LanguageTable german(lines);
    const auto english = [](const QString& text) { return text; };
    const auto inGerman = [&](const QString& text) { return german.of(text); };
    ASSERT_FALSE(german.of(QStringLiteral("Export to CSV")).isEmpty());
    expectLanguage(english, "English at first");

    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QStringLiteral("de")).ok());
    settleLanguageSwitch();
    expectLanguage(inGerman, "German");

    ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(QStringLiteral("en")).ok());
    settleLanguageSwitch();
    expectLanguage(english, "English again");
}

// Started in German, switched to English from the menu with a result shown: no text of any step
// stays German (the windows had put the German texts in place themselves before the first walk).
TEST_F(ShippedLanguageStatusBar, aSwitchAwayFromTheStartLanguageLeavesNoTextOfIt)
{
    window.reset();
    language.reset();
    Settings.TranslationLanguageCode = QStringLiteral("de");
    language.emplace(QStringLiteral("de"), lines);
    ASSERT_EQ(TLanguageController::Instance()->CurrentLanguageCode(), QStringLiteral("de"));
    window = std::make_unique<TfmMain>();
    window->show();
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
    QHash<QString, QString> germanSource; // German text -> its English key, where they differ
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char(';')) || eq <= 0)
            continue;
        const QString key = line.left(eq).replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Korvane"));
        const QString text = line.mid(eq + 1).replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Korvane"));
        if (text.trimmed() != key.trimmed() && !text.trimmed().isEmpty())
            germanSource.insert(text.trimmed(), key);
    }
    ASSERT_EQ(Ui(window).button("cbStep2")->text(), LanguageTable(lines).of(QStringLiteral("Step 2")));

    window->Help().SwitchLanguage(QStringLiteral("en"));
    settleLanguageSwitch();
    QStringList german;
    for (const auto& [place, text] : shownTexts(window.get()))
        if (germanSource.contains(text.trimmed()))
            german << QStringLiteral("%1: \"%2\"").arg(place, text);
    EXPECT_EQ(german.join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(Ui(window).button("cbStep2")->text(), QStringLiteral("Step 2"));
    EXPECT_TRUE(Ui(window).button("cbStep3")->text().startsWith(QStringLiteral("Step 3:")));
}

} // namespace
