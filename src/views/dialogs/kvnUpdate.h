#pragma once

#include "core/kvnUpdateCheck.h"
#include "core/kvnUpdateDownload.h"

#include <QDialog>
#include <QUrl>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

// "Automatic Update": tells whether a newer release exists and, when the user agrees, fetches
// the installer the update list offers (only with its SHA-256), keeps it in the data folder and
// hands it to the desktop, whose package installer asks the user. A list without a checksum
// leads to the product page instead. The program never starts an installer itself.
class TfmUpdate : public QDialog
{
    Q_OBJECT
public:
    // Modal results besides QDialog::Accepted (1), as the window's buttons give them.
    static constexpr int mrNo = 7;

    explicit TfmUpdate(QWidget* parent = nullptr);
    ~TfmUpdate() override;

    // The window while it exists, else null.
    static TfmUpdate* Instance();

    // Asks the server (the install settings' address when `url` is empty) and shows the outcome.
    void StartCheck(const QUrl& url = {});
    // Shows an answer already at hand (the silent check's).
    void ShowAnswer(const TUpdateCheck::TAnswer& answer);
    bool IsChecking() const { return FCheck.IsRunning(); }
    bool IsDownloading() const { return FDownload.IsRunning(); }
    // Where the installer is kept (the data folder when empty).
    static void SetDownloadFolder(const QString& folder);

    QLabel* StatusText = nullptr;
    QLabel* ConfirmText = nullptr;
    QCheckBox* chkCheckForUpdates = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bYes = nullptr;
    QPushButton* bNo = nullptr;
    QPushButton* bCancel = nullptr;
    QProgressBar* DownloadProgress = nullptr;

signals:
    void CheckFinished();
    void DownloadFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Retranslate();
    void bYesClick();
    void bCancelClick();
    void DownloadDone(const TUpdateDownload::TResult& result);
    bool CanDownload() const;
    void chkCheckForUpdatesChange(bool checked);

    TUpdateCheck FCheck;
    TUpdateDownload FDownload;
    TUpdateCheck::TAnswer FAnswer;
    QString FileVersion; // the version the server announced
    bool FOffer = false; // a newer version is offered
};

// The main window's two ways in: at start when CheckForUpdates is on (Silent: a window only when
// a newer version exists) and from its menu (the window at once, checking). Neither blocks: the
// window is application-modal and frees itself when closed.
void ShowUpdateDialog(bool Silent, const QUrl& url = {});
// A silent check has not given its answer yet.
bool IsSilentUpdateCheckRunning();
