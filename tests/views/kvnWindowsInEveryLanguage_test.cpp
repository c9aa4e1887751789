// The program's smaller windows as they open in each shipped language: no caption cut off, no
// control over another. Translations run up to half again as long as the English texts the
// windows were laid out for.
#include "core/kvnSettings.h"
#include "core/kvnSpecialFolders.h"
#include "core/XdgSandbox.h"
#include "support/ui/LayoutFaults.h"
#include "support/ui/ScopedLanguage.h"
#include "support/ShippedLanguage.h"
#include "views/dialogs/kvnAbout.h"
#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnDuplicatesResolveWizard.h"
#include "views/dialogs/kvnFileMask.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnRename.h"
#include "views/dialogs/kvnSearchFilterDlg.h"
#include "views/dialogs/kvnSelectCustomFolder.h"
#include "views/dialogs/kvnTips.h"
#include "views/dialogs/kvnUninstall.h"
#include "views/dialogs/kvnUpdate.h"
#include "views/dialogs/kvnWizard.h"
#include "views/dialogs/kvnWLCM.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

namespace {

// Holds a way to make the window and not the window itself, so that each one is built inside the
// test, after SetUp has switched the language.
struct TWindow
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

// Works for windows that can be made without arguments. One that needs an argument gets its own
// lambda, as TfmFileMask does below.
template <typename T> TWindow window(const char* name)
{
    return {name, [] { return std::unique_ptr<QWidget>(std::make_unique<T>()); }};
}

class WindowsInEveryLanguage : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const QString code = QString::fromLatin1(GetParam());
        const QStringList lines = kvntest::ShippedLanguageLines(code);
        // Stops before the settings or the language are touched. TearDown still runs after such a
        // failure, and resetting the empty optional does nothing.
        ASSERT_FALSE(lines.isEmpty());
        Settings.ResetToDefaults();
        Settings.TranslationLanguageCode = code;
        language.emplace(code, lines);
    }
    void TearDown() override
    {
        // The language is taken down first, while the settings still name it, in the reverse order
        // of SetUp.
        language.reset();
        Settings.ResetToDefaults();
    }

    XdgSandbox xdg;
    // An optional, because the language can only be built from the test parameter in SetUp and has
    // to end at a chosen moment in TearDown.
    std::optional<ScopedLanguage> language;
};

TEST_P(WindowsInEveryLanguage, showEveryCaptionWhole)
{
    const TWindow windows[] = {
        window<TfmAbout>("about"),          window<TfmDuplicatesResolveWizard>("assistant"),
        window<TfmDelete>("delete"),
        window<TfmFileMaskEditor>("masks"), window<TfmMove>("move"),
        window<TfmRename>("rename"),        window<TfmSearchFilterDlg>("search filter"),
        window<TfmSelectCustomFolder>("custom folder"),
        window<TfrmQTips>("tips"),          window<TfmUpdate>("update"),
        window<TfmWLCM>("welcome"),         window<TfmWizard>("wizard"),
        window<TfmUninstall>("uninstall"),
    };
    // When the variable names an existing directory, each window is also saved there as a picture
    // named by language and window. Unset or empty, it turns this off.
    const QString pictures = qEnvironmentVariable("KORVANE_SCREENSHOTS");
    for (const TWindow& w : windows) {
        std::unique_ptr<QWidget> shown = w.make();
        shown->show();
        // One round of events can post new layout requests, for instance when a wrapped label
        // changes its height, so several rounds are run before measuring.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        if (!pictures.isEmpty())
            shown->grab().save(QStringLiteral("%1/%2-%3.png").arg(pictures, QLatin1String(GetParam()),
                                                                  QLatin1String(w.name)));
        // The faults are joined into one string and compared with an empty one, so a failure
        // prints each of them.
        EXPECT_EQ(kvntest::LayoutFaults(shown.get()).join(QLatin1Char('\n')).toStdString(), "") << w.name;
        // Made as small as the window lets a person drag it, wrapped captions take more lines.
        shown->resize(1, 1);
        // Qt keeps the size from going below the window's minimum, so asking for 1 x 1 ends at the
        // smallest allowed size, which then needs laying out again.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(kvntest::LayoutFaults(shown.get()).join(QLatin1Char('\n')).toStdString(), "")
            << w.name << " at its smallest, " << shown->width() << "x" << shown->height();
    }
}

// Every caption the language file translates is shown translated: a window that never asks for
// its translation keeps the English it was made with.
TEST_P(WindowsInEveryLanguage, showTheirCaptionsTranslated)
{
    const TWindow windows[] = {
        window<TfmAbout>("about"),
        window<TfmDuplicatesResolveWizard>("assistant"),
        window<TfmDelete>("delete"),
        window<TfmFileMaskEditor>("mask editor"),
        {"masks", [] { return std::unique_ptr<QWidget>(std::make_unique<TfmFileMask>(true)); }},
        window<TfmMove>("move"),
        window<TfmRename>("rename"),
        window<TfmSearchFilterDlg>("search filter"),
        window<TfmSelectCustomFolder>("custom folder"),
        window<TfrmQTips>("tips"),
        window<TfmUpdate>("update"),
        window<TfmWLCM>("welcome"),
        window<TfmWizard>("wizard"),
        window<TfmUninstall>("uninstall"),
    };
    // The wizard names the user's folders as they are called on disk, which is no caption.
    QStringList folderNames;
    // Only the last part of each path is kept, because that is what the tiles show. A folder
    // called "Music" would otherwise count as an English caption left untranslated.
    for (const QStringList& folders :
         {TKvnSpecialFolders::GetDocumentsDirectory(), TKvnSpecialFolders::GetVideosDirectory(),
          TKvnSpecialFolders::GetMusicDirectory(), TKvnSpecialFolders::GetPicturesDirectory()})
        for (const QString& folder : folders)
            folderNames << QDir(folder).dirName();
    for (const TWindow& w : windows) {
        std::unique_ptr<QWidget> shown = w.make();
        shown->show();
        QCoreApplication::processEvents();
        QStringList english;
        // A text that Translate would still change has not been translated yet. One that is the
        // same in both languages, or has no entry, comes back unchanged and passes.
        const auto check = [&](const QString& text) {
            if (!text.trimmed().isEmpty() && Translate(text) != text && !folderNames.contains(text))
                english << text;
        };
        // findChildren goes through all levels and includes hidden widgets, so pages not on view
        // are checked too.
        for (const QLabel* label : shown->findChildren<QLabel*>())
            check(label->text());
        for (const QAbstractButton* button : shown->findChildren<QAbstractButton*>())
            check(button->text());
        EXPECT_EQ(english.join(QStringLiteral(" | ")).toStdString(), "") << w.name;
    }
}

// The lambda ends each test name with the language code instead of an index, so a failure names
// its language. The names must be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shipped, WindowsInEveryLanguage, ::testing::ValuesIn(kvntest::kShippedLanguageCodes),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
