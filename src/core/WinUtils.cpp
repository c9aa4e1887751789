/*
 * Answers the program's questions about its installation and the machine it runs on. Install-time
 * values flow from the install file through ReadInstallValue into the vendor host and the partner
 * list, and from there into the web addresses; the address functions without an argument first
 * fetch the distribution tag and pass it to their overloads. Nothing is cached, so a changed
 * install file takes effect at the next call. The folder command is one desktop file whose path is
 * worked out in a single place and shared by writing, removing and testing it.
 */
#include "core/WinUtils.h"

#include "core/kvnXdg.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>
#include <unistd.h>

namespace {

// With path "/help.html" and tag "abc" the host is followed by "/help.html?tag=abc". An empty tag
// leaves the query off altogether.
QString withTag(const QString& path, const QString& tag)
{
    const QString url = QStringLiteral("http://") + GetWebSiteHost() + path;
    return tag.isEmpty() ? url : url + QStringLiteral("?tag=") + tag;
}

// Desktop-entry Exec quoting: inside double quotes, ", `, $ and \ take a backslash; the
// entry's string escaping then doubles every backslash again.
QString quoteExecArgument(const QString& argument)
{
    // A quote in the argument first becomes \" and, after the doubling, \\" in the file; a single
    // backslash ends up as four. The doubling has to come last, because it must also cover the
    // backslashes added in the loop.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

QString GetInstallConfigFile()
{
    // The XDG system configuration folders, most important first; /etc/xdg when none is set.
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Unset, empty and ":" all give an empty list, since empty parts are skipped. The default also
    // guarantees that first() below has an element.
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    for (const QString& dir : std::as_const(dirs)) {
        const QString file = kvn::fs::joinPath(dir, QStringLiteral("Korvane/install.conf"));
        if (kvn::fs::exists(file))
            return file;
    }
    // No folder holds the file: the path where it would be is returned, so callers test for
    // existence before reading.
    return kvn::fs::joinPath(dirs.first(), QStringLiteral("Korvane/install.conf"));
}

QString GetDistributionTag()
{
    return GetDistributionTag(GetInstallConfigFile());
}

// The build's tag is only the default for a missing key. A "tag" key that is present but empty
// replaces it and yields an empty tag.
QString GetDistributionTag(const QString& installFile)
{
    QString tag = QStringLiteral(KORVANE_DISTRIBUTION_TAG);
    if (kvn::fs::exists(installFile)) {
        QSettings install(installFile, QSettings::IniFormat);
        tag = install.value(QStringLiteral("tag"), tag).toString();
    }
    return tag.trimmed().toLower();
}

QString ReadInstallValue(const QString& key)
{
    const QString file = GetInstallConfigFile();
    if (!kvn::fs::exists(file))
        return {};
    return QSettings(file, QSettings::IniFormat).value(key).toString().trimmed();
}

bool IsPartnerTag(const QString& tag)
{
    // The comma keeps the last tag of the build's list and the first one of the install file from
    // running together. If either half is empty, the split drops the empty part.
    const QString list = QStringLiteral(KORVANE_PARTNER_TAGS) + QLatin1Char(',') +
                         ReadInstallValue(QStringLiteral("PartnerTags"));
    QStringList partners;
    for (const QString& partner : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        partners << partner.trimmed().toLower();
    // The given tag is compared as it stands, so it must already be trimmed and in lower case, as
    // GetDistributionTag returns it. The test for empty is needed because a list item made only of
    // blanks is trimmed to an empty string.
    return !tag.isEmpty() && partners.contains(tag);
}

bool IsSafeTagText(const QString& tag)
{
    // The tag becomes a path segment of the update address: no separator, no dot segment, no
    // query, nothing to escape.
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9_-]{1,64}$"));
    return safe.match(tag).hasMatch();
}

bool IsPartnerEdition()
{
    return IsPartnerTag(GetDistributionTag());
}

QString GetWebSiteHost()
{
    const QString host = ReadInstallValue(QStringLiteral("VendorHost"));
    // Only a bare host with an optional port; anything else would change the address's meaning.
    const QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    // "myhost:8080" passes, while "myhost/x" has the path "/x" and falls back to the build's host.
    // The host is tested for empty first because most installations need not set it.
    if (!host.isEmpty() && url.isValid() && !url.host().isEmpty() && url.path().isEmpty() &&
        url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment())
        return host;
    return QStringLiteral(KORVANE_VENDOR_HOST);
}

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString GetUpdateListURL(const QString& tag)
{
    // Encrypted, except towards a server on this machine (a developer's or a test's).
    const QUrl host(QStringLiteral("https://") + GetWebSiteHost());
    // host() drops the port for the loopback test, so "localhost:8080" counts as local, while the
    // address itself is built from the full host text and keeps the port.
    const QString base =
        (IsLoopbackHost(host.host()) ? QStringLiteral("http://") : QStringLiteral("https://")) +
        GetWebSiteHost();
    // Both tests must hold: a listed tag whose text does not fit a path segment gets the general
    // list instead.
    if (IsPartnerTag(tag) && IsSafeTagText(tag))
        return base + QStringLiteral("/files/") + tag + QStringLiteral("/autoupdate.txt");
    return base + QStringLiteral("/files/autoupdate.txt");
}

QString GetEulaURL(const QString& tag)
{
    return withTag(QStringLiteral("/eula.html"), tag);
}

QString GetHelpURL(const QString& tag)
{
    return withTag(QStringLiteral("/help.html"), tag);
}

QString GetHomePageURL(const QString& tag)
{
    return withTag(QString(), tag);
}

QString GetUpdateListURL()
{
    return GetUpdateListURL(GetDistributionTag());
}

QString GetEulaURL()
{
    return GetEulaURL(GetDistributionTag());
}

QString GetHelpURL()
{
    return GetHelpURL(GetDistributionTag());
}

QString GetHomePageURL()
{
    return GetHomePageURL(GetDistributionTag());
}

QString GetQuickStartGuideURL()
{
    return QStringLiteral("http://") + GetWebSiteHost() + QStringLiteral("/QuickStartGuide.pdf");
}

QString GetContextMenuTitle()
{
    return IsPartnerEdition() ? QStringLiteral("Doppelte Dateien finden")
                              : QStringLiteral("Find Duplicate Files");
}

QString GetFolderCommandFile()
{
    return kvn::fs::joinPath(kvn::xdg::dataHome(), QStringLiteral("applications/korvane-folder.desktop"));
}

// The title is written into the entry now, so a later change of the distribution tag shows only
// after registering again.
bool RegisterFolderContextMenu(const QString& programPath)
{
    const QString program = programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath;
    const QString file = GetFolderCommandFile();
    if (kvn::fs::makePath(kvn::fs::parentPath(file))) {
        // The two-argument arg() fills both places in one pass, so a "%1" within the program path
        // is not replaced. "%f" is no place marker for arg() and stays for the file manager, which
        // puts the folder there.
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %f\n"
                                             "MimeType=inode/directory;\nNoDisplay=true\nTerminal=false\n")
                                  .arg(GetContextMenuTitle(), quoteExecArgument(program));
        // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
        // write leaves an earlier entry whole.
        QSaveFile out(file);
        const QByteArray bytes = entry.toUtf8();
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush())
            out.commit();
    }
    return IsFolderContextMenuRegistered();
}

bool UnregisterFolderContextMenu()
{
    // The result of the removal is not needed: an entry that was never there also counts as gone.
    kvn::fs::removeFile(GetFolderCommandFile());
    return !IsFolderContextMenuRegistered();
}

bool IsFolderContextMenuRegistered()
{
    return kvn::fs::exists(GetFolderCommandFile());
}

bool IsUserAdmin()
{
    return ::geteuid() == 0;
}

bool HasPrivilege(const QString& name)
{
    // Symbolic links need no right of their own here; any other right is root's.
    if (name == QLatin1String("SeCreateSymbolicLinkPrivilege"))
        return true;
    return IsUserAdmin();
}

bool IsProcessElevated(pid_t pid)
{
    // 0 stands for the calling process and is answered without a lookup by pid.
    if (pid == 0)
        return ::geteuid() == 0;
    return kvn::proc::effectiveUid(pid) == 0;
}

bool SymlinkNeedsElevation()
{
    return false;
}

kvn::Status CreateSymLink(const QString& target, const QString& link)
{
    return kvn::fs::symLink(target, link);
}

bool CreateSymLink(const QString& target, const QString& link, int& errorCode)
{
    const kvn::Status made = CreateSymLink(target, link);
    // Written on success too, so the caller never reads a stale code.
    errorCode = made ? 0 : made.error().code;
    return made.ok();
}

pid_t FindProcessByName(const QString& imageName)
{
    // Whole names are compared: "Player" finds "player" but not "player2".
    const QString wanted = imageName.toLower();
    for (const auto& process : kvn::proc::listProcesses()) {
        if (process.imageName.toLower() == wanted)
            return process.pid;
    }
    return -1;
}

QString GetCurrentUserSid()
{
    // This is the real user id, whereas IsUserAdmin asks for the effective one; the two can
    // differ.
    return QString::number(::getuid());
}

QString GetAppFileVersion()
{
    return QStringLiteral(KORVANE_VERSION);
}
