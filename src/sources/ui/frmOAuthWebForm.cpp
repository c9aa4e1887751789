/*
 * Blocks the caller until a browser sign-in ends. InstallSignInWindow gives the REST client a
 * callback that builds a new window for each sign-in and runs ShowWithURL on it. There the
 * listener's finished signal accepts the dialog, while any other way of closing it rejects it and
 * cancels the listener.
 */
#include "sources/ui/frmOAuthWebForm.h"

#include "core/kvnLanguages.h"
#include "sources/Scanner.Clouds.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

Tfrm_OAuthWebForm::Tfrm_OAuthWebForm(QWidget* AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("frm_OAuthWebForm"));
    setWindowTitle(Translate(QStringLiteral("Authorization")));
    auto* layout = new QVBoxLayout(this);
    lbText = new QLabel(Translate(QStringLiteral("Waiting for the browser: please sign in on the page that "
                                                 "opened in your web browser. This window closes by itself "
                                                 "when you are signed in.")),
                        this);
    lbText->setWordWrap(true);
    layout->addWidget(lbText);
    lbAddressHint =
        new QLabel(Translate(QStringLiteral("If no browser opened, open this address yourself:")), this);
    lbAddressHint->setWordWrap(true);
    layout->addWidget(lbAddressHint);
    // A field, not a label: the address is one long word that no label can wrap.
    edAddress = new QLineEdit(this);
    edAddress->setReadOnly(true);
    layout->addWidget(edAddress);
    AniIndicator1 = new QProgressBar(this);
    AniIndicator1->setRange(0, 0); // busy, no figure
    AniIndicator1->setTextVisible(false);
    layout->addWidget(AniIndicator1);
    auto* buttons = new QDialogButtonBox(this);
    btn_Close = buttons->addButton(QDialogButtonBox::Cancel);
    btn_Close->setText(Translate(QStringLiteral("Cancel")));
    layout->addWidget(buttons);
    connect(btn_Close, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(480);
}

void Tfrm_OAuthWebForm::ShowWithURL(const QUrl& AURL, TOAuthLoopback& AListener)
{
    const QString address = AURL.toString(QUrl::FullyEncoded);
    edAddress->setText(address);
    // setText leaves the cursor at the end, where a long address would show its tail instead of
    // its host.
    edAddress->setCursorPosition(0);
    // Connected before the browser starts, so that an early finish is not missed.
    connect(&AListener, &TOAuthLoopback::finished, this, &QDialog::accept);
    // A failure here does not end the sign-in: the listener goes on waiting and the user can paste
    // the address.
    FBrowserOpened = QDesktopServices::openUrl(AURL);
    if (!FBrowserOpened)
        lbText->setText(
            Translate(QStringLiteral("No web browser could be started. Open the address below "
                                     "in a browser and sign in there; this window closes by itself "
                                     "when you are signed in.")));
    adjustSize();
    AlignCenterOnMainForm(this);
    // A listener that has finished by now sends no further signal, so exec would wait for nothing
    // and is skipped. Escape and the close box reject just as the button does.
    if (!AListener.IsFinished() && exec() != QDialog::Accepted)
        AListener.Cancel(Translate(QStringLiteral("The sign-in was cancelled.")));
}

void InstallSignInWindow()
{
    TRESTClient::SetSignInPresenter([](const QUrl& AURL, TOAuthLoopback& AListener) {
        Tfrm_OAuthWebForm form(MainFormWidget());
        form.ShowWithURL(AURL, AListener);
    });
}
