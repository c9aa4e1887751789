// A switch of language while the window is open shows what a fresh start in that language shows:
// for a window started in each language, switched to every other one and back, every text of every
// control (captions, tabs, list entries, menu entries, tips) and the widths of the result views'
// columns against a window made in that language.
#include "core/kvnLanguages.h"
#include "core/ui/kvnControlUtils.h"
#include "mainwindow/MainWindowFixture.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "support/ShippedLanguage.h"
#include "support/ui/LayoutFaults.h"

#include <map>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>

namespace {

// Place of a text (the chain of object names, or class and position where a name is missing,
// from the window down, and the aspect) -> the text.
using TTexts = std::map<QString, QString>;

QString nameOf(const QObject* o)
{
    if (!o->objectName().isEmpty())
        return o->objectName();
    const QObject* parent = o->parent();
    const qsizetype at = parent ? parent->children().indexOf(const_cast<QObject*>(o)) : 0;
    return QStringLiteral("%1#%2").arg(QLatin1String(o->metaObject()->className())).arg(at);
}

void collect(const QObject* o, const QString& path, TTexts& texts)
{
    const QString place = path + QLatin1Char('/') + nameOf(o);
    auto add = [&](const QString& aspect, const QString& text) {
        if (!text.trimmed().isEmpty())
            texts[place + QLatin1Char(' ') + aspect] = text;
    };
    if (auto* w = qobject_cast<const QWidget*>(o)) {
        add(QStringLiteral("title"), w->windowTitle());
        add(QStringLiteral("tip"), w->toolTip());
        if (auto* label = qobject_cast<const QLabel*>(w))
            add(QStringLiteral("text"), label->text());
        else if (auto* button = qobject_cast<const QAbstractButton*>(w))
            add(QStringLiteral("text"), button->text());
        else if (auto* group = qobject_cast<const QGroupBox*>(w))
            add(QStringLiteral("title"), group->title());
        else if (auto* edit = qobject_cast<const QLineEdit*>(w))
            add(QStringLiteral("placeholder"), edit->placeholderText());
        else if (auto* combo = qobject_cast<const QComboBox*>(w); combo && !combo->isEditable())
            for (int i = 0; i < combo->count(); ++i)
                add(QStringLiteral("item%1").arg(i), combo->itemText(i));
        else if (auto* tabs = qobject_cast<const QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(QStringLiteral("tab%1").arg(i), tabs->tabText(i));
        // The columns of the result views are as wide as their captions and dates need.
        if (auto* table = qobject_cast<const QTableView*>(w))
            for (int c = 0; c < table->horizontalHeader()->count(); ++c)
                add(QStringLiteral("width%1").arg(c), QString::number(table->columnWidth(c)));
        if (auto* tree = qobject_cast<const QTreeView*>(w))
            for (int c = 0; c < tree->header()->count(); ++c)
                add(QStringLiteral("width%1").arg(c), QString::number(tree->columnWidth(c)));
        const QList<QAction*> actions = w->actions();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            add(QStringLiteral("action%1").arg(i), actions[i]->text());
            add(QStringLiteral("action%1 tip").arg(i), actions[i]->toolTip());
        }
    } else if (auto* action = qobject_cast<const QAction*>(o)) {
        add(QStringLiteral("text"), action->text());
        add(QStringLiteral("tip"), action->toolTip());
    }
    for (const QObject* child : o->children())
        collect(child, place, texts);
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

QStringList allCodes()
{
    QStringList codes{QStringLiteral("en")};
    for (const char* code : kvntest::kShippedLanguageCodes)
        codes << QString::fromLatin1(code);
    return codes;
}

// The same duplicate tree scanned in each window, shown at step 3 with its result.
class LanguageSwitchWindow : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        // A fresh controller that knows every shipped language, as at a first start.
        TLanguageController::Finalize();
        InstallWidgetTranslation();
        TLanguageController::Initialize();
        ASSERT_EQ(TLanguageController::Instance()->LanguagesList().size(), allCodes().size() - 1);
    }
    void TearDown() override
    {
        DuplicateTreeFixture::TearDown();
        TLanguageController::Instance()->SetLanguage(QStringLiteral("en"));
        TLanguageController::Finalize();
        Settings.TranslationLanguageCode = QStringLiteral("en");
    }

    // As the language menu switches it.
    void switchTo(const QString& code)
    {
        window->Help().SwitchLanguage(code);
        ASSERT_EQ(TLanguageController::Instance()->CurrentLanguageCode(), code);
        settle();
    }

    // As the program starts in the language of the settings.
    void setLanguage(const QString& code)
    {
        Settings.TranslationLanguageCode = code;
        ASSERT_TRUE(TLanguageController::Instance()->SetLanguage(code).ok()) << code.toStdString();
        settle();
    }

    TTexts textsOfWindow()
    {
        // The window's deferred work (captions set once a scan has ended, the hints over the
        // folder lists a moment after a change) comes first.
        EXPECT_TRUE(waitUntil([this] {
            return !window->Scan().RunTimer().HasPendingCall() &&
                   !Ui(window).label("txtInfoInc")->text().isEmpty() &&
                   !Ui(window).label("txtInfoExc")->text().isEmpty();
        }));
        settle();
        TTexts texts;
        collect(window.get(), QString(), texts);
        return texts;
    }

    // The window as it stands at step 3 when the program starts in `code`.
    TTexts freshStart(const QString& code)
    {
        setLanguage(code);
        window = std::make_unique<TfmMain>();
        window->show();
        scanToStep3();
        TTexts texts = textsOfWindow();
        window.reset();
        return texts;
    }

    void scanToStep3() { ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window)); }
};

class LanguageSwitch : public LanguageSwitchWindow, public ::testing::WithParamInterface<const char*>
{
};

using LanguageSwitchLayout = LanguageSwitchWindow;

std::string differences(const TTexts& shown, const TTexts& fresh)
{
    std::string text;
    for (const auto& [place, wanted] : fresh) {
        const auto it = shown.find(place);
        const QString got = it == shown.end() ? QStringLiteral("(none)") : it->second;
        if (got != wanted)
            text += QStringLiteral("%1: \"%2\", fresh \"%3\"\n").arg(place, got, wanted).toStdString();
    }
    for (const auto& [place, got] : shown)
        if (!fresh.count(place))
            text += QStringLiteral("%1: \"%2\", fresh none\n").arg(place, got).toStdString();
    return text;
}

TEST_P(LanguageSwitch, eachSwitchShowsWhatAFreshStartInThatLanguageShows)
{
    const QString start = QString::fromLatin1(GetParam());
    std::map<QString, TTexts> fresh;
    for (const QString& code : allCodes()) {
        fresh[code] = freshStart(code);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_NE(fresh["en"], fresh["fr"]) << "the windows are translated";

    setLanguage(start);
    window = std::make_unique<TfmMain>();
    window->show();
    ASSERT_NO_FATAL_FAILURE(scanToStep3());
    ASSERT_EQ(differences(textsOfWindow(), fresh[start]), "");
    for (const QString& to : allCodes()) {
        if (to == start)
            continue;
        ASSERT_NO_FATAL_FAILURE(switchTo(to));
        EXPECT_EQ(differences(textsOfWindow(), fresh[to]), "")
            << start.toStdString() << " -> " << to.toStdString();
        ASSERT_NO_FATAL_FAILURE(switchTo(start));
        EXPECT_EQ(differences(textsOfWindow(), fresh[start]), "")
            << start.toStdString() << " -> " << to.toStdString() << " -> " << start.toStdString();
    }
}

// The step title of a running move, after a switch either way between English and French: whole,
// as in a window started in the language.
TEST_F(LanguageSwitchLayout, theTitleOfARunningActionIsWholeAfterASwitch)
{
    for (const auto& [from, to] : {std::pair{"en", "fr"}, std::pair{"fr", "en"}, std::pair{"de", "fr"}}) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        setLanguage(QString::fromLatin1(from));
        window = std::make_unique<TfmMain>();
        window->show();
        ASSERT_NO_FATAL_FAILURE(scanToStep3());
        ASSERT_NO_FATAL_FAILURE(switchTo(QString::fromLatin1(to)));
        for (int tag : {1, 3, 5}) {
            window->Scan().RunTimer().Tag = tag;
            window->Frame().SetActiveStep(4, false);
            settle();
            const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
            if (!folder.isEmpty())
                window->grab().save(QStringLiteral("%1/%2-%3-%4.png")
                                        .arg(folder, QLatin1String(from), QLatin1String(to))
                                        .arg(tag));
            EXPECT_EQ(kvntest::LayoutFaults(window.get()).join(QLatin1Char('\n')).toStdString(), "")
                << "action tag " << tag;
        }
        window->Scan().RunTimer().Tag = 0;
        window->Frame().SetActiveStep(3, true);
        window.reset();
    }
}

const char* const kStartLanguages[] = {"en", "br", "ch", "de", "es", "fr",
                                       "it", "jp", "pt", "ru", "tr", "ua"};

INSTANTIATE_TEST_SUITE_P(StartedIn, LanguageSwitch, ::testing::ValuesIn(kStartLanguages),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
