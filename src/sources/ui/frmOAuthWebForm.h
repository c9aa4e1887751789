#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TOAuthLoopback;

// The window that stands while the user signs in in the web browser: it opens the provider's
// sign-in page in the system browser, shows its address for copying (for desktops without a
// default browser), and closes by itself when the loopback listener has the redirect. Cancel gives
// up the sign-in.
class Tfrm_OAuthWebForm : public QDialog
{
    Q_OBJECT
public:
    explicit Tfrm_OAuthWebForm(QWidget* AParent = nullptr);

    // Opens AURL in the browser and waits, modal, until AListener is done or the user cancels.
    void ShowWithURL(const QUrl& AURL, TOAuthLoopback& AListener);
    QPushButton* CancelButton() const { return btn_Close; }
    bool BrowserOpened() const { return FBrowserOpened; }

private:
    QLabel* lbText;
    QLabel* lbAddressHint;
    QLineEdit* edAddress;
    QProgressBar* AniIndicator1;
    QPushButton* btn_Close;
    bool FBrowserOpened = false;
};

// Makes the sign-in of the cloud sources show this window.
void InstallSignInWindow();
