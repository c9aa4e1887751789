/*
 * Tells the user about a newer version and, on request, downloads it and passes it to the desktop.
 * ShowUpdateDialog either opens a window that runs its own check, or runs a check without a window
 * and opens one only for a newer version; both ways meet in ShowAnswer. From there Yes leads to a
 * download that ends in DownloadDone, or to the product page when CanDownload refuses. The state
 * of bOK, visible and enabled, decides whether Escape or a close request may leave the window. Two
 * guarded pointers hold the application to one window and one silent check at a time.
 */
#include "views/dialogs/kvnUpdate.h"

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnXdg.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

namespace {

// Becomes null by itself when the window is deleted, so nothing has to reset it and Instance()
// cannot return a dead window.
QPointer<TfmUpdate> gUpdateWindow;
QPointer<TUpdateCheck> gSilentCheck;

// Gives the one stored folder by reference, so SetDownloadFolder writes through it; the string is
// created at the first call.
QString& downloadFolder()
{
    static QString folder;
    return folder;
}

} // namespace

TfmUpdate::TfmUpdate(QWidget* parent) : QDialog(parent)
{
    gUpdateWindow = this;
    // Closing deletes the window, so it must be created with new and not used by the caller after
    // it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    // A single border and no title-bar buttons: the buttons below are the only ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(514, 125);

    auto* picture = new QLabel(this);
    picture->setGeometry(8, 8, 50, 50);
    picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload, nullptr, this).pixmap(48, 48));

    StatusText = new QLabel(this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    StatusText->setGeometry(72, 8, 433, 38);
    StatusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusText->setWordWrap(true);
    ConfirmText = new QLabel(this);
    ConfirmText->setGeometry(72, 40, 433, 36);
    ConfirmText->setWordWrap(true);
    ConfirmText->hide();

    chkCheckForUpdates = new QCheckBox(this);
    // The buttons stand at the right: the option's text has the row's room up to them.
    chkCheckForUpdates->setGeometry(5, 96, 322, 19);
    // Set before the signal is connected, so that showing the stored value does not count as a
    // change and write the settings.
    chkCheckForUpdates->setChecked(Settings.CheckForUpdates);
    chkCheckForUpdates->installEventFilter(this);
    connect(chkCheckForUpdates, &QCheckBox::toggled, this, &TfmUpdate::chkCheckForUpdatesChange);

    bOK = new QPushButton(this);
    bOK->setGeometry(425, 96, 80, 22);
    bOK->setEnabled(false);
    connect(bOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    bYes = new QPushButton(this);
    bYes->setGeometry(337, 96, 80, 22);
    bYes->hide();
    connect(bYes, &QPushButton::clicked, this, &TfmUpdate::bYesClick);
    bNo = new QPushButton(this);
    bNo->setGeometry(425, 96, 80, 22);
    bNo->hide();
    connect(bNo, &QPushButton::clicked, this, [this] { done(mrNo); });
    // Has the same rectangle as bOK and bNo. Only one of the three may be visible at a time, so
    // whoever shows one must hide the others.
    bCancel = new QPushButton(this);
    bCancel->setGeometry(425, 96, 80, 22);
    bCancel->hide();
    connect(bCancel, &QPushButton::clicked, this, &TfmUpdate::bCancelClick);
    DownloadProgress = new QProgressBar(this);
    DownloadProgress->setGeometry(72, 48, 433, 20);
    DownloadProgress->setRange(0, 100);
    DownloadProgress->hide();
    connect(&FDownload, &TUpdateDownload::Progress, this, [this](int percent) {
        if (percent < 0) {
            DownloadProgress->setRange(0, 0); // the length is unknown: a busy bar
        } else {
            // The range is set again with each known percentage, because an earlier unknown length
            // may have left the bar at 0 to 0.
            DownloadProgress->setRange(0, 100);
            DownloadProgress->setValue(percent);
        }
    });
    connect(&FDownload, &TUpdateDownload::Finished, this, &TfmUpdate::DownloadDone);

    connect(&FCheck, &TUpdateCheck::Finished, this, &TfmUpdate::ShowAnswer);
    Retranslate();
    StatusText->setText(Translate(QStringLiteral("Checking for updates…")));
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

TfmUpdate::~TfmUpdate()
{
    // A window destroyed with the pointer still over the option may get no Leave event, so the tip
    // is taken down here too.
    HideToolTip();
}

TfmUpdate* TfmUpdate::Instance()
{
    return gUpdateWindow.data();
}

void TfmUpdate::Retranslate()
{
    setWindowTitle(Translate(QStringLiteral("Automatic Update")));
    chkCheckForUpdates->setText(Translate(QStringLiteral("Check for Updates on Startup")));
    // The question must match what Yes will do, so it is chosen by the same CanDownload that
    // bYesClick asks. Before an answer arrives there is no offer, and ConfirmText is still hidden.
    if (!IsDownloading())
        ConfirmText->setText(
            CanDownload() ? Translate(QStringLiteral("Do you want to download and install this update?"))
                          : Translate(QStringLiteral("Do you want to open the product page to get it?")));
    bOK->setText(Translate(QStringLiteral("OK")));
    bCancel->setText(Translate(QStringLiteral("Cancel")));
    bYes->setText(Translate(QStringLiteral("Yes")));
    bNo->setText(Translate(QStringLiteral("No")));
}

void TfmUpdate::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        Retranslate();
    QDialog::changeEvent(event);
}

void TfmUpdate::StartCheck(const QUrl& url)
{
    FCheck.Start(url);
}

void TfmUpdate::ShowAnswer(const TUpdateCheck::TAnswer& answer)
{
    // Both fields must be set before Retranslate, which reads them through CanDownload to choose
    // the question.
    FOffer = answer.Outcome == TUpdateCheck::ucNewerVersion;
    FAnswer = answer;
    if (FOffer) {
        Retranslate();
        FileVersion = answer.Version;
        StatusText->setText(Translate(QStringLiteral("New version available: ")) + QLatin1Char(' ') +
                            FileVersion);
        ConfirmText->show();
        bOK->hide();
        bYes->show();
        bNo->show();
    } else if (answer.Outcome == TUpdateCheck::ucFailed) {
        // A check that did not get its answer must not pass for "up to date".
        StatusText->setText(Translate(QStringLiteral("Could not check for updates:")) + QLatin1Char(' ') +
                            answer.Error);
    } else {
        StatusText->setText(Translate(QStringLiteral("There are no new updates")));
    }
    // Enabled for every outcome, but with an offer bOK is hidden, so Escape stays without effect
    // until the user picks Yes or No.
    bOK->setEnabled(true);
    emit CheckFinished();
}

void TfmUpdate::SetDownloadFolder(const QString& folder)
{
    downloadFolder() = folder;
}

bool TfmUpdate::CanDownload() const
{
    // Needs an offer, a full digest and a permitted address. SHA-256 is 32 raw bytes, so an empty
    // digest or its 64-character hex form does not pass.
    return FOffer && FAnswer.Sha256.size() == 32 && IsAllowedUpdateUrl(FAnswer.DownloadUrl);
}

void TfmUpdate::bYesClick()
{
    if (!CanDownload()) {
        // No checksum to hold the file against: the user gets it from the product page.
        ShellOpen(GetHomePageURL());
        done(QDialog::Accepted);
        return;
    }
    StatusText->setText(Translate(QStringLiteral("Downloading update ...")));
    StatusText->setStyleSheet(QString());
    ConfirmText->hide();
    bYes->hide();
    bNo->hide();
    bCancel->show();
    bCancel->setEnabled(true);
    DownloadProgress->setRange(0, 100);
    DownloadProgress->setValue(0);
    DownloadProgress->show();
    // Read only now, so a folder set at any time before the click still counts.
    const QString folder = downloadFolder().isEmpty()
                               ? kvn::xdg::dataHome() + QStringLiteral("/Korvane/Updates")
                               : downloadFolder();
    // Returns while the download goes on; its Progress and Finished signals, connected in the
    // constructor, drive the window from here.
    FDownload.Start(FAnswer.DownloadUrl, FAnswer.Sha256, folder);
}

void TfmUpdate::bCancelClick()
{
    if (!IsDownloading()) {
        done(QDialog::Accepted);
        return;
    }
    // Disabled so that a second click cannot ask again while the worker is stopping.
    bCancel->setEnabled(false);
    FDownload.Cancel(); // the window closes once the worker has stopped
}

void TfmUpdate::DownloadDone(const TUpdateDownload::TResult& result)
{
    DownloadProgress->hide();
    bCancel->hide();
    switch (result.Outcome) {
    case TUpdateDownload::udDone:
        StatusText->setText(
            Translate(QStringLiteral("The update was saved. Your package installer opens it:")));
        ConfirmText->setText(result.FileName);
        ConfirmText->setStyleSheet(QString());
        ConfirmText->show();
        // The file name is already on show; if the desktop does not take the file, the same line
        // is replaced by a request to open it by hand, with the name kept.
        if (!ShellOpen(result.FileName)) {
            ConfirmText->setText(Translate(QStringLiteral("Please open it yourself:")) + QLatin1Char(' ') +
                                 result.FileName);
        }
        break;
    case TUpdateDownload::udCancelled:
        // The signal goes out before the window closes, and the return skips the common end below,
        // which would bring bOK back.
        emit DownloadFinished();
        done(QDialog::Accepted);
        return;
    case TUpdateDownload::udFailed:
        StatusText->setText(Translate(QStringLiteral("Error downloading update:")));
        ConfirmText->setText(result.Error);
        ConfirmText->setStyleSheet(QStringLiteral("color: #FF0000"));
        ConfirmText->show();
        break;
    }
    // After success or failure OK returns, and with it Escape and the window manager's close.
    bOK->show();
    bOK->setEnabled(true);
    emit DownloadFinished();
}

void TfmUpdate::chkCheckForUpdatesChange(bool checked)
{
    // Stored at the moment of the click, so the choice holds however the window is left later.
    Settings.CheckForUpdates = checked;
    Settings.SaveSettings(false);
}

bool TfmUpdate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == chkCheckForUpdates && event->type() == QEvent::Enter)
        ShowToolTip(chkCheckForUpdates,
                    Translate(QStringLiteral("Application performs a check for updates on Startup")));
    else if (watched == chkCheckForUpdates && event->type() == QEvent::Leave)
        HideToolTip();
    return QDialog::eventFilter(watched, event);
}

void TfmUpdate::reject()
{
    // Escape and the window manager's close only work once the window can be left with OK.
    if (bOK->isVisible() && bOK->isEnabled())
        done(QDialog::Accepted);
}

void TfmUpdate::closeEvent(QCloseEvent* event)
{
    // A close passes with a result of Accepted or mrNo, or with a usable OK. Otherwise, as during
    // a check or a download, the event is ignored and the window stays.
    if (result() != QDialog::Accepted && result() != mrNo && !(bOK->isVisible() && bOK->isEnabled())) {
        event->ignore();
        return;
    }
    HideToolTip();
    QDialog::closeEvent(event);
}

void ShowUpdateDialog(bool Silent, const QUrl& url)
{
    // An open window serves both kinds of request: it comes to the front and no second check
    // starts.
    if (TfmUpdate* open = TfmUpdate::Instance()) {
        open->raise();
        open->activateWindow();
        return;
    }
    if (!Silent) {
        // Centred over the window the user is in (the main window).
        auto* window = new TfmUpdate(DialogParent());
        window->show();
        window->StartCheck(url);
        return;
    }
    if (gSilentCheck)
        return;
    // There is no window to own this check, so the application does, and the handler below frees
    // it after its answer.
    auto* check = new TUpdateCheck(qApp);
    gSilentCheck = check;
    QObject::connect(check, &TUpdateCheck::Finished, check, [check](const TUpdateCheck::TAnswer& answer) {
        // Deferred, because the object is still sending the signal that runs this code.
        check->deleteLater();
        // A failed check or no news stays silent, and so does an offer when the user has opened
        // the window meanwhile, since that one runs its own check.
        if (answer.Outcome != TUpdateCheck::ucNewerVersion || TfmUpdate::Instance())
            return;
        // The answer is fresh: the window shows it without asking the server a second time.
        auto* window = new TfmUpdate(DialogParent());
        // Filled before it is shown, so the window appears with the offer and not with the
        // checking text.
        window->ShowAnswer(answer);
        window->show();
    });
    check->Start(url);
}

bool IsSilentUpdateCheckRunning()
{
    // Stays true until the deferred deletion has run, shortly after the answer.
    return !gSilentCheck.isNull();
}
