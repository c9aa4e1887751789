// The settings window's Cloud tab: the user's own Dropbox and Google applications, kept in the
// settings file, shown read-only when the build or the installation brings its own.
#include "sources/Scanner.Clouds.Credentials.h"
#include "support/InstallSettings.h"
#include "support/ShippedLanguage.h"
#include "support/ui/LayoutFaults.h"
#include "support/ui/ScopedLanguage.h"
#include "views/dialogs/kvnLinkButton.h"
#include "views/SettingsWindowFixture.h"

#include <optional>
#include <QDesktopServices>
#include <QLabel>
#include <QTabWidget>
#include <QUrl>

namespace {

// Takes the addresses the program asks the desktop to open.
class Browser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class SettingsCloudPage : public SettingsWindowTest
{
protected:
    void SetUp() override
    {
        // No install file of the machine: this test says what the installation holds.
        install.emplace("");
        SettingsWindowTest::SetUp();
        for (const auto p :
             {Scanner::Clouds::TCloudProvider::Dropbox, Scanner::Clouds::TCloudProvider::GoogleDrive})
            if (Scanner::Clouds::InstalledCredentials(p).IsSet())
                GTEST_SKIP() << "this build carries an application of its own";
    }
    void TearDown() override
    {
        SettingsWindowTest::TearDown();
        install.reset();
    }
    TfmSettings* openOnCloud()
    {
        open();
        EXPECT_TRUE(window->ShowPage("tabCloud"));
        return window.get();
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }

    std::optional<kvntest::InstallSettings> install;
};

TEST_F(SettingsCloudPage, enteredApplicationsAreSavedOnOk_andCancelKeepsTheFile)
{
    openOnCloud();
    EXPECT_EQ(window->Tabs()->currentWidget()->objectName(), "tabCloud");
    edit("edDropboxAppKey")->setText(" app-key-1 \n");
    edit("edGoogleClientID")->setText("123-abc.apps.googleusercontent.com");
    edit("edGoogleClientSecret")->setText("GOCSPX-secret");
    click("bSaveSettings");
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(iniValue("Clouds", "DropboxClientID"), "app-key-1");
    EXPECT_EQ(iniValue("Clouds", "GoogleDriveClientID"), "123-abc.apps.googleusercontent.com");
    EXPECT_EQ(iniValue("Clouds", "GoogleDriveClientSecret"), "GOCSPX-secret");
    reloadFromFile();
    EXPECT_EQ(Scanner::Clouds::ActiveCredentials(Scanner::Clouds::TCloudProvider::Dropbox).ClientID,
              "app-key-1");
    const auto google = Scanner::Clouds::ActiveCredentials(Scanner::Clouds::TCloudProvider::GoogleDrive);
    EXPECT_EQ(google.ClientSecret, "GOCSPX-secret");
    EXPECT_FALSE(google.Installed);

    // Shown again next time; a change given up with Cancel leaves file and record alone.
    openOnCloud();
    EXPECT_EQ(edit("edDropboxAppKey")->text(), "app-key-1");
    EXPECT_FALSE(edit("edDropboxAppKey")->isReadOnly());
    edit("edDropboxAppKey")->setText("other");
    click("bCancel");
    EXPECT_EQ(iniValue("Clouds", "DropboxClientID"), "app-key-1");
    EXPECT_EQ(Settings.DropboxClientID, "app-key-1");

    // An emptied field takes the key out of the file.
    openOnCloud();
    edit("edGoogleClientID")->clear();
    edit("edGoogleClientSecret")->clear();
    click("bSaveSettings");
    EXPECT_EQ(iniValue("Clouds", "GoogleDriveClientID"), "<missing>");
    EXPECT_EQ(iniValue("Clouds", "GoogleDriveClientSecret"), "<missing>");
}

TEST_F(SettingsCloudPage, installedApplicationIsShownReadOnly_andTheUsersOwnStaysStored)
{
    Settings.DropboxClientID = "mine";
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    install.emplace("DropboxClientID=from-installation\n");
    openOnCloud();
    EXPECT_EQ(edit("edDropboxAppKey")->text(), "from-installation");
    EXPECT_TRUE(edit("edDropboxAppKey")->isReadOnly());
    EXPECT_TRUE(child<QLabel>("lbDropboxInstalled")->isVisibleTo(window.get()));
    // Google Drive is not set by the installation: the user's to fill.
    EXPECT_FALSE(edit("edGoogleClientID")->isReadOnly());
    EXPECT_FALSE(child<QLabel>("lbGoogleInstalled")->isVisibleTo(window.get()));
    click("bSaveSettings");
    EXPECT_EQ(iniValue("Clouds", "DropboxClientID"), "mine");
    EXPECT_EQ(Scanner::Clouds::ActiveCredentials(Scanner::Clouds::TCloudProvider::Dropbox).ClientID,
              "from-installation");
}

TEST_F(SettingsCloudPage, showsTheRedirectToRegister_andTheLinksOpenTheConsoles)
{
    openOnCloud();
    EXPECT_EQ(edit("edDropboxRedirect")->text(),
              QStringLiteral("http://127.0.0.1:%1/").arg(Scanner::Clouds::kDefaultDropboxRedirectPort));
    EXPECT_TRUE(edit("edDropboxRedirect")->isReadOnly());
    Browser browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    child<TLinkButton>("lnkDropboxConsole")->click();
    child<TLinkButton>("lnkGoogleConsole")->click();
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened[0].host(), "www.dropbox.com");
    EXPECT_EQ(browser.opened[1].host(), "console.cloud.google.com");

    // A port set by the installation is the one to register.
    install.emplace("DropboxRedirectPort=40999\n");
    openOnCloud();
    EXPECT_EQ(edit("edDropboxRedirect")->text(), "http://127.0.0.1:40999/");
}

// The page in every shipped language: every caption whole, every text translated. A picture of
// each is kept when KORVANE_SCREENSHOTS names a folder.
TEST_F(SettingsCloudPage, everyLanguageShowsThePageWhole)
{
    const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
    openOnCloud();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (!folder.isEmpty())
        window->grab().save(folder + QStringLiteral("/en-settings-cloud.png"));
    EXPECT_EQ(kvntest::LayoutFaults(window.get()).join(QLatin1Char('\n')).toStdString(), "") << "en";
    window.reset();
    for (const char* code : kvntest::kShippedLanguageCodes) {
        const QStringList lines = kvntest::ShippedLanguageLines(QString::fromLatin1(code));
        ASSERT_FALSE(lines.isEmpty()) << code;
        Settings.TranslationLanguageCode = QString::fromLatin1(code);
        std::optional<ScopedLanguage> language(std::in_place, QString::fromLatin1(code), lines);
        openOnCloud();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        if (!folder.isEmpty())
            window->grab().save(QStringLiteral("%1/%2-settings-cloud.png").arg(folder, QLatin1String(code)));
        EXPECT_EQ(kvntest::LayoutFaults(window.get()).join(QLatin1Char('\n')).toStdString(), "") << code;
        // The walk that translates the window reaches the page's texts.
        for (const auto& [name, english] : {std::pair{"lbCloudIntro", "To scan Dropbox or Google Drive"},
                                            {"lbGoogleRedirect", "Choose the"}})
            EXPECT_FALSE(child<QLabel>(name)->text().startsWith(QLatin1String(english)))
                << code << " " << name << ": " << child<QLabel>(name)->text().toStdString();
        window.reset();
        language.reset();
    }
}

} // namespace

#include "kvnSettingsCloudPage_test.moc"
