#pragma once

#include <QString>

// The OAuth application a cloud source signs in with. A build may carry one (CMake settings) and
// an installation may name one (the install file); when neither does, the user registers an
// application of their own with the provider and enters it on the settings' Cloud page.
namespace Scanner::Clouds {

enum class TCloudProvider
{
    Dropbox,
    GoogleDrive
};

struct TCloudCredentials
{
    QString ClientID;     // Dropbox: the app key
    QString ClientSecret; // Google: the desktop client's secret; Dropbox signs in without one
    // Given by the build or the installation: those win, and the user's own are not asked for.
    bool Installed = false;
    bool IsSet() const { return !ClientID.isEmpty(); }
};

// The build's values, each overridden by the install file's ("DropboxClientID";
// "GoogleDriveClientID" and "GoogleDriveClientSecret").
TCloudCredentials InstalledCredentials(TCloudProvider AProvider);
// The user's values from the settings record.
TCloudCredentials UserCredentials(TCloudProvider AProvider);
// What signing in uses: the installed ones when they name a client, else the user's. The secret
// belongs to its client id and is never taken from the other place.
TCloudCredentials ChooseCredentials(const TCloudCredentials& AInstalled, const TCloudCredentials& AUser);
TCloudCredentials ActiveCredentials(TCloudProvider AProvider);

// Dropbox accepts only a redirect address registered with the application, port included: the
// install file's "DropboxRedirectPort", else the build's port, else kDefaultDropboxRedirectPort
// (a build's 0, "any free port", cannot be registered).
quint16 DropboxRedirectPort();
// "http://127.0.0.1:<port>/", as it is registered.
QString DropboxRedirectUri();
// A port of the dynamic range (IANA, 49152-65535) that no common service claims.
constexpr quint16 kDefaultDropboxRedirectPort = 51735;

// Where the user registers an application.
QString DeveloperConsoleUrl(TCloudProvider AProvider);

} // namespace Scanner::Clouds
