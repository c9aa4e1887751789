#include "sources/Scanner.Clouds.Credentials.h"

#include "core/kvnSettings.h"
#include "core/WinUtils.h"

#ifndef KORVANE_DROPBOX_CLIENT_ID
#define KORVANE_DROPBOX_CLIENT_ID ""
#endif
#ifndef KORVANE_DROPBOX_REDIRECT_PORT
#define KORVANE_DROPBOX_REDIRECT_PORT 0
#endif
#ifndef KORVANE_GDRIVE_CLIENT_ID
#define KORVANE_GDRIVE_CLIENT_ID ""
#endif
#ifndef KORVANE_GDRIVE_CLIENT_SECRET
#define KORVANE_GDRIVE_CLIENT_SECRET ""
#endif

namespace Scanner::Clouds {

namespace {

// Each value from the install file when it has it, else from the build.
TCloudCredentials Installed(const char* AIdKey, const char* ASecretKey, const char* ABuildId,
                            const char* ABuildSecret)
{
    auto value = [](const char* AKey, const char* ABuild) {
        const QString installed = AKey ? ReadInstallValue(QLatin1String(AKey)) : QString();
        return installed.isEmpty() ? QString::fromUtf8(ABuild).trimmed() : installed;
    };
    TCloudCredentials c;
    c.ClientID = value(AIdKey, ABuildId);
    c.ClientSecret = value(ASecretKey, ABuildSecret);
    c.Installed = c.IsSet();
    return c;
}

} // namespace

TCloudCredentials InstalledCredentials(TCloudProvider AProvider)
{
    if (AProvider == TCloudProvider::Dropbox)
        return Installed("DropboxClientID", nullptr, KORVANE_DROPBOX_CLIENT_ID, "");
    return Installed("GoogleDriveClientID", "GoogleDriveClientSecret", KORVANE_GDRIVE_CLIENT_ID,
                     KORVANE_GDRIVE_CLIENT_SECRET);
}

TCloudCredentials UserCredentials(TCloudProvider AProvider)
{
    TCloudCredentials c;
    Settings.SettingsCS_Acquire();
    if (AProvider == TCloudProvider::Dropbox) {
        c.ClientID = Settings.DropboxClientID.trimmed();
    } else {
        c.ClientID = Settings.GoogleDriveClientID.trimmed();
        c.ClientSecret = Settings.GoogleDriveClientSecret.trimmed();
    }
    Settings.SettingsCS_Release();
    return c;
}

TCloudCredentials ChooseCredentials(const TCloudCredentials& AInstalled, const TCloudCredentials& AUser)
{
    if (AInstalled.IsSet())
        return AInstalled;
    TCloudCredentials user = AUser;
    user.Installed = false;
    return user;
}

TCloudCredentials ActiveCredentials(TCloudProvider AProvider)
{
    return ChooseCredentials(InstalledCredentials(AProvider), UserCredentials(AProvider));
}

quint16 DropboxRedirectPort()
{
    bool number = false;
    const uint installed = ReadInstallValue(QStringLiteral("DropboxRedirectPort")).toUInt(&number);
    if (number && installed > 0 && installed <= 65535)
        return quint16(installed);
    if (KORVANE_DROPBOX_REDIRECT_PORT > 0 && KORVANE_DROPBOX_REDIRECT_PORT <= 65535)
        return quint16(KORVANE_DROPBOX_REDIRECT_PORT);
    return kDefaultDropboxRedirectPort;
}

QString DropboxRedirectUri()
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(DropboxRedirectPort());
}

QString DeveloperConsoleUrl(TCloudProvider AProvider)
{
    return AProvider == TCloudProvider::Dropbox
               ? QStringLiteral("https://www.dropbox.com/developers/apps")
               : QStringLiteral("https://console.cloud.google.com/apis/credentials");
}

} // namespace Scanner::Clouds
