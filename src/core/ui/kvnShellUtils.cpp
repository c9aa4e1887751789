#include "core/ui/kvnShellUtils.h"

#include "core/kvnDialog.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnScanLog.h"
#include "core/ui/kvnFileProperties.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QProcess>

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalOpenUri = QStringLiteral("org.freedesktop.portal.OpenURI");
// A file manager that is started on demand may take a moment; beyond this the fall-back runs.
constexpr int kDbusTimeoutMs = 5000;

QMutex launcherLock;
TShellLauncher launcher;

// The launcher a test put in place; empty when programs are really started.
TShellLauncher CurrentLauncher()
{
    QMutexLocker lock(&launcherLock);
    return launcher;
}

bool Launch(const QString& program, const QStringList& arguments)
{
    if (const TShellLauncher current = CurrentLauncher())
        return current(program, arguments);
    return QProcess::startDetached(program, arguments);
}

// The desktop's opener of files and addresses, found on the PATH.
const QString kOpener = QStringLiteral("xdg-open");

QStringList OpenerArguments(const QUrl& url)
{
    return {QString::fromLatin1(url.toEncoded())};
}

bool XdgOpen(const QUrl& url)
{
    return Launch(kOpener, OpenerArguments(url));
}

// Calls the file manager; false when there is no session bus, no such service, or an error answer.
bool CallFileManager(const QString& method, const QStringList& uris)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService, method);
    call << uris << QString();
    const QDBusMessage answer = bus.call(call, QDBus::Block, kDbusTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

QString UriOf(const QString& path)
{
    return QString::fromLatin1(FileUrl(path).toEncoded());
}

bool LooksLikeWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")) ||
           text.startsWith(QLatin1String("mailto:"));
}

QUrl AddressUrl(const QString& address)
{
    return LooksLikeWebAddress(address) ? QUrl(address) : FileUrl(address);
}

// Runs the opener on `url` and calls `failed` when it could not be started or ended with an
// error. xdg-open answers with its exit status: 3 or 4 when no program could take the address.
// Without a desktop it may run the program itself and end only with it; so nothing waits.
void OpenWithOpener(const QUrl& url, QObject* context, std::function<void()> failed)
{
    const QStringList arguments = OpenerArguments(url);
    if (const TShellLauncher current = CurrentLauncher()) {
        if (!current(kOpener, arguments))
            failed();
        return;
    }
    auto* opener = new QProcess(context);
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed();
            opener->deleteLater();
        }
    });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, failed](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0)
                             failed();
                         opener->deleteLater();
                     });
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener->start(kOpener, arguments);
}

// The folder a "show in folder" opens when no file manager can select the item: a folder itself,
// else the one that holds the item.
QString FolderOf(const QString& path)
{
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    return st && st->isDirectory() ? path : kvn::fs::parentPath(path);
}

} // namespace

void SetShellLauncher(TShellLauncher newLauncher)
{
    QMutexLocker lock(&launcherLock);
    launcher = std::move(newLauncher);
}

QUrl FileUrl(const QString& path)
{
    return QUrl::fromEncoded("file://" + kvn::platform::encodeFileName(path).toPercentEncoding("/"));
}

bool ShellOpen(const QString& path)
{
    if (path.isEmpty())
        return false;
    return XdgOpen(AddressUrl(path));
}

std::function<void()> TellNotOpened(const QString& headline, const QString& path)
{
    return [headline, path] {
        Logger().WriteLog(QStringLiteral("No program opened ") + path, lsvError);
        TDialog::Message(headline + QStringLiteral("\n\n") + path, mtWarning, {mbOK});
    };
}

void OpenWebAddress(const QString& address, QObject* context, std::function<void()> failed)
{
    OpenWithOpener(AddressUrl(address), context, std::move(failed));
}

void OpenFolder(const QString& folder, QObject* context, std::function<void()> failed)
{
    OpenWithOpener(FileUrl(folder), context, std::move(failed));
}

void ShowInFolder(const QString& path, QObject* context, std::function<void()> failed)
{
    if (path.isEmpty())
        return;
    if (CallFileManager(QStringLiteral("ShowItems"), {UriOf(path)}))
        return;
    OpenFolder(FolderOf(path), context, std::move(failed));
}

bool ShellExecuteFile(const QString& path, bool openWith)
{
    if (ShellOpen(path))
        return true;
    return openWith && ShellOpenWith(path);
}

bool ShellOpenWith(const QString& path)
{
    // The portal takes an open descriptor, not a name: that works for any file name and
    // leaves no doubt which file is meant.
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalOpenUri,
                                                       QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file->fd())) << options;
    const QDBusMessage answer = bus.call(call, QDBus::Block, kDbusTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

bool ShellProperties(const QString& path, QWidget* parent)
{
    if (path.isEmpty())
        return false;
    if (CallFileManager(QStringLiteral("ShowItemProperties"), {UriOf(path)}))
        return true;
    TfmFileProperties::ShowFor(path, parent);
    return true;
}

void OpenRecycleBin(QObject* context, std::function<void()> failed)
{
    if (CallFileManager(QStringLiteral("ShowFolders"), {QStringLiteral("trash:///")}))
        return;
    OpenFolder(kvn::fs::joinPath(TWinRecycleFiles::HomeTrashFolder(), QStringLiteral("files")), context,
               std::move(failed));
}
