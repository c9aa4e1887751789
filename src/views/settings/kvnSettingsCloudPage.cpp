// The settings window's Cloud tab: the OAuth applications that the Dropbox and Google Drive modes
// sign in with, when neither the build nor the installation brings one.
#include "core/kvnSettings.h"
#include "sources/Scanner.Clouds.Credentials.h"
#include "views/dialogs/kvnLinkButton.h"
#include "views/settings/kvnSettingsForm.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

using Scanner::Clouds::TCloudCredentials;
using Scanner::Clouds::TCloudProvider;

namespace {

// The trimming handler runs when the user presses Return or leaves the field; setText from
// FillCloudPage does not set it off. TakeCloudPage trims again, so what is stored does not depend
// on this handler having run.
QLineEdit* NewEdit(const char* name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    // A pasted key often brings a space or a line end along.
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit] {
        // Setting the text drops the undo history and moves the cursor, so a text without outer
        // blanks is left untouched.
        if (edit->text() != edit->text().trimmed())
            edit->setText(edit->text().trimmed());
    });
    return edit;
}

// Word wrap lets the long explanations run over several lines instead of forcing the page to their
// full width.
QLabel* NewLabel(const char* name, const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

// The redirect address, selectable so that it can be copied into the provider's console.
QLineEdit* NewAddressField(const char* name, const QString& address)
{
    auto* field = new QLineEdit(address);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    return field;
}

// The provider is captured by value because the click comes long after this function has returned.
// The address is looked up at each click, not when the page is built.
TLinkButton* NewConsoleLink(const char* name, const QString& text, TCloudProvider provider)
{
    auto* link = new TLinkButton;
    link->setObjectName(QString::fromLatin1(name));
    link->setText(text);
    link->SetHoverUnderline(true);
    QObject::connect(link, &QPushButton::clicked, link, [provider] {
        QDesktopServices::openUrl(QUrl(Scanner::Clouds::DeveloperConsoleUrl(provider)));
    });
    return link;
}

} // namespace

// Builds the controls without any values; FillCloudPage supplies those and uses the pointers
// stored here, so this has to run first. The page is returned without a parent and belongs to the
// tab widget once the constructor adds it.
QWidget* TfmSettings::CreateCloudPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabCloud"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(
        NewLabel("lbCloudIntro", QStringLiteral("To scan Dropbox or Google Drive, Korvane signs in with an "
                                                "application that you register with the provider. Enter "
                                                "its key here: Korvane keeps it in your settings file.")));

    gbDropbox = new QGroupBox(QStringLiteral("Dropbox"));
    gbDropbox->setObjectName(QStringLiteral("gbDropbox"));
    auto* dropbox = new QFormLayout(gbDropbox);
    dropbox->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    edDropboxAppKey = NewEdit("edDropboxAppKey");
    dropbox->addRow(NewLabel("lbDropboxAppKey", QStringLiteral("App key")), edDropboxAppKey);
    dropbox->addRow(NewLabel("lbDropboxRedirect", QStringLiteral("Redirect URI to register")),
                    NewAddressField("edDropboxRedirect", Scanner::Clouds::DropboxRedirectUri()));
    // The note always has its row in the form; FillCloudPage decides whether it shows.
    lbDropboxInstalled =
        NewLabel("lbDropboxInstalled", QStringLiteral("Set by this installation of Korvane."));
    dropbox->addRow(lbDropboxInstalled);
    dropbox->addRow(NewConsoleLink("lnkDropboxConsole", QStringLiteral("Open the Dropbox App Console"),
                                   TCloudProvider::Dropbox));
    column->addWidget(gbDropbox);

    gbGoogleDrive = new QGroupBox(QStringLiteral("Google Drive"));
    gbGoogleDrive->setObjectName(QStringLiteral("gbGoogleDrive"));
    auto* google = new QFormLayout(gbGoogleDrive);
    google->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    edGoogleClientID = NewEdit("edGoogleClientID");
    google->addRow(NewLabel("lbGoogleClientID", QStringLiteral("Client ID")), edGoogleClientID);
    edGoogleClientSecret = NewEdit("edGoogleClientSecret");
    // The secret is readable while it is being typed and masked at other times, so opening the tab
    // does not display a stored one.
    edGoogleClientSecret->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    google->addRow(NewLabel("lbGoogleClientSecret", QStringLiteral("Client secret")), edGoogleClientSecret);
    google->addRow(NewLabel("lbGoogleRedirect",
                            QStringLiteral("Choose the application type \"Desktop app\": it accepts the "
                                           "sign-in on any loopback address, so no redirect URI is "
                                           "registered.")));
    lbGoogleInstalled =
        NewLabel("lbGoogleInstalled", QStringLiteral("Set by this installation of Korvane."));
    google->addRow(lbGoogleInstalled);
    google->addRow(NewConsoleLink("lnkGoogleConsole", QStringLiteral("Open the Google Cloud Console"),
                                  TCloudProvider::GoogleDrive));
    column->addWidget(gbGoogleDrive);
    column->addStretch(1);
    return page;
}

void TfmSettings::FillCloudPage()
{
    // Values of the build or the installation win: they are shown, not edited.
    auto fill = [](TCloudProvider provider, QLabel* note, const std::vector<QLineEdit*>& edits,
                   const TCloudCredentials& user) {
        // The choice is made for a provider as a whole: the ID and the secret come from the same
        // source and are not mixed. If Google Drive has installed credentials, both of its fields
        // show those and are locked, even when the user has stored an ID of their own.
        const TCloudCredentials installed = Scanner::Clouds::InstalledCredentials(provider);
        const TCloudCredentials shown = installed.IsSet() ? installed : user;
        // The order here has to match the order of the edits passed in: index 0 is the ID, index 1
        // the secret. Dropbox passes one edit, so its loop ends after the ID and a secret has no
        // field to appear in. A third edit would read past the array.
        const QString values[] = {shown.ClientID, shown.ClientSecret};
        for (size_t i = 0; i < edits.size(); ++i) {
            edits[i]->setText(values[i]);
            // The read-only state is more than a lock: TakeCloudPage reads it to tell whose value
            // a field holds. It is set in both directions, so a later fill can open a field again.
            edits[i]->setReadOnly(installed.IsSet());
        }
        note->setVisible(installed.IsSet());
    };
    fill(TCloudProvider::Dropbox, lbDropboxInstalled, {edDropboxAppKey},
         Scanner::Clouds::UserCredentials(TCloudProvider::Dropbox));
    fill(TCloudProvider::GoogleDrive, lbGoogleInstalled, {edGoogleClientID, edGoogleClientSecret},
         Scanner::Clouds::UserCredentials(TCloudProvider::GoogleDrive));
}

// Copies the fields into the settings record without writing the file; bSaveSettingsClick calls it
// after the folder checks and before SaveSettings. An emptied field is taken as an empty string,
// which is how a user removes a key.
void TfmSettings::TakeCloudPage()
{
    // A field that shows the installation's value is not the user's.
    if (!edDropboxAppKey->isReadOnly())
        Settings.DropboxClientID = edDropboxAppKey->text().trimmed();
    // The ID field answers for the secret too, since FillCloudPage gives both Google fields the
    // same read-only state.
    if (!edGoogleClientID->isReadOnly()) {
        Settings.GoogleDriveClientID = edGoogleClientID->text().trimmed();
        Settings.GoogleDriveClientSecret = edGoogleClientSecret->text().trimmed();
    }
}
