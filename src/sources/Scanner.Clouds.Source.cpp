/*
 * Helpers around cloud listings: progress counting and reporting, column names and texts, the
 * cancel check, and the dialogs that lead from a missing or failed sign-in to the settings.
 * PickFolder ties the last part together: it signs in through the REST client, explains a failure,
 * and only then hands over to the registered picker.
 */
#include "sources/Scanner.Clouds.Source.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/WinUtils.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "sources/Scanner.Clouds.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

namespace Scanner::Clouds {

TScannerProgress TCloudProgress::Get() const
{
    QMutexLocker lock(&FLock);
    return FOnProgress;
}

void TCloudProgress::Set(const TScannerProgress& AValue)
{
    QMutexLocker lock(&FLock);
    FOnProgress = AValue;
}

void TCloudProgress::Start(qint64 ATotal)
{
    FCurrent = 0;
    FTotal = ATotal;
}

void TCloudProgress::File(IKvnInterface* ASource, const IVirtualFileRef& AFile, TScanEngineStatus AStatus)
{
    const qint64 current = ++FCurrent;
    // Get copies the callback under the lock and it runs after the lock is released, so it may
    // itself call Set. The count rises even with no callback set, so one set midway starts at the
    // right number.
    if (const TScannerProgress progress = Get())
        progress(ASource, AStatus, FTotal, current, AFile ? AFile->DisplayName() : QString());
}

QString ColumnName(int AIndex)
{
    static const char* const names[] = {"Size", "DateCreate", "DateModified"};
    return AIndex >= 0 && AIndex < 3 ? QString::fromLatin1(names[AIndex]) : QString();
}

QString ColumnText(const QVariant& AValue)
{
    return AValue.typeId() == QMetaType::QDateTime ? AValue.toDateTime().toString(Qt::ISODate)
                                                   : AValue.toString();
}

bool ListingCancelled()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // On the application's own thread this is false even while a scan is cancelled; other threads
    // follow the scan's flag.
    return (!app || QThread::currentThread() != app->thread()) && IsScanCancelled();
}

QString InstallValueOr(const char* AKey, const QString& AValue)
{
    const QString v = ReadInstallValue(QLatin1String(AKey));
    return v.isEmpty() ? AValue : v;
}

namespace {

bool AskForCloudSettings(const QString& AMessage)
{
    const int answer =
        TDialog::Message(AMessage + QStringLiteral("\r\n\r\n") +
                             Translate(QStringLiteral("Open the Cloud page of the settings now?")),
                         mtConfirmation, {mbYes, mbNo});
    if (answer == mrYes) {
        if (IMainWindowServices* window = MainWindowServices())
            window->DeferCloudSettings();
    }
    // True for No as well: it says that the message was shown, not that the settings will open.
    return true;
}

} // namespace

bool OfferCloudSettings(IScannerPlugin* APlugin, const QString& AMessage)
{
    auto* source = dynamic_cast<ICloudSignIn*>(APlugin);
    // The order matters: the question appears only for a source that can sign in and lacks its
    // credentials. False means nothing was shown.
    return source && source->Rest().LacksCredentials() && AskForCloudSettings(AMessage);
}

bool PickFolder(const QString& AProvider, TRESTClient& ARest, const TLiveFolderRequest& ARequest,
                IVirtualFolderRef& AUserDir)
{
    // Cleared first, so that the early returns leave no folder from before.
    AUserDir = nullptr;
    const TLiveFolderPicker picker = GetLiveFolderPicker();
    if (!picker)
        return false;
    if (!ARest.Authorize()) {
        // The user clicked to choose a folder: a sign-in that failed says why.
        const QString message = Translate(QStringLiteral("Cannot sign in to %1:")).arg(AProvider) +
                                QStringLiteral("\r\n\"") + ARest.LastError() + QLatin1Char('"');
        // Missing credentials lead to the settings question, a sign-in the user cancelled stays
        // silent, and any other failure gets an error box.
        if (ARest.LacksCredentials())
            AskForCloudSettings(message);
        else if (!ARest.SignInCancelled())
            TDialog::Message(message, mtError, {mbOK});
        return false;
    }
    // A picker that reports success but gives no folder counts as no choice.
    return picker(ARequest, AUserDir) && AUserDir;
}

} // namespace Scanner::Clouds
