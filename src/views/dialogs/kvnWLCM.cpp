/*
 * Shows a welcome window at start and, if the user asks, the tips after it. The constructor lays
 * out empty controls and Retranslate fills in their texts, then and after each language change.
 * The ways out all pass through done(), which stores the startup option and settles the result.
 * ShowWelcomeAtStartup reads that same option to decide whether the window appears, and reacts to
 * mrTips.
 */
#include "views/dialogs/kvnWLCM.h"

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "views/dialogs/kvnLinkButton.h"
#include "views/dialogs/kvnTips.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

TfmWLCM::TfmWLCM(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
    setObjectName(QStringLiteral("fmWLCM"));
    setFixedSize(560, 268);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    Label2 = new QLabel(this);
    QFont heading = Label2->font();
    // Multiplied before the whole division, so a size of 10 becomes 15 and 9 becomes 13.
    heading.setPointSize(heading.pointSize() * 3 / 2);
    heading.setBold(true);
    Label2->setFont(heading);
    imgClose = new QPushButton(QStringLiteral("×"), this);
    imgClose->setFlat(true);
    imgClose->setFixedSize(24, 24);
    top->addWidget(Label2, 1);
    top->addWidget(imgClose, 0, Qt::AlignTop);
    layout->addLayout(top);

    lblText = new QLabel(this);
    lblText->setWordWrap(true);
    layout->addWidget(lblText, 1);

    // The option on a row of its own, the link and the button under it: each has the width of
    // the window for the longer words of a translation.
    auto* option = new QHBoxLayout;
    chkShowWLCM = new QCheckBox(this);
    chkShowWLCM->setChecked(Settings.ShowWLCM);
    txtShowWLCM = new QLabel(this);
    // A plain label has no click signal, so its mouse events are watched in eventFilter.
    txtShowWLCM->installEventFilter(this);
    option->addWidget(chkShowWLCM);
    option->addWidget(txtShowWLCM, 1);
    layout->addLayout(option);
    auto* bottom = new QHBoxLayout;
    lbSeeTips = new TLinkButton(this);
    bottom->addWidget(lbSeeTips);
    bottom->addStretch(1);
    imgGetStarted = new QPushButton(this);
    imgGetStarted->setDefault(true);
    bottom->addWidget(imgGetStarted);
    layout->addLayout(bottom);

    // The cross and "Get Started" give the same answer; only the link differs, with mrTips.
    connect(imgClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(imgGetStarted, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(lbSeeTips, &QPushButton::clicked, this, [this] { done(mrTips); });
    // The controls made above have no texts until this call, apart from the cross.
    Retranslate();
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

void TfmWLCM::Retranslate()
{
    Label2->setText(Translate(QStringLiteral("Welcome to $APP_NAME$!")));
    lblText->setText(Translate(QStringLiteral(
        "Welcome to $APP_NAME$! You're just a few steps away from deleting annoying duplicates and "
        "recovering "
        "disk space. Find and delete duplicate documents, songs, photos, videos, emails and more!")));
    imgGetStarted->setText(Translate(QStringLiteral("Get Started")));
    txtShowWLCM->setText(Translate(QStringLiteral("Show Welcome Screen on Startup")));
    lbSeeTips->setText(Translate(QStringLiteral("See Tips on Using $APP_NAME$")));
}

void TfmWLCM::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        Retranslate();
    QDialog::changeEvent(event);
}

bool TfmWLCM::eventFilter(QObject* watched, QEvent* event)
{
    // The option's text is part of the option: a click on it turns the box over.
    if (watched == txtShowWLCM && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        chkShowWLCM->toggle();
    return QDialog::eventFilter(watched, event);
}

void TfmWLCM::keyPressEvent(QKeyEvent* event)
{
    // Caught before QDialog handles them, so either Enter key or Escape, once it reaches the
    // window, gives the same answer as "Get Started".
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)
        done(mrCancel);
    else
        QDialog::keyPressEvent(event);
}

// Saving here rather than in each button's handler means a new button that ends in done() keeps
// the option too.
void TfmWLCM::done(int result)
{
    // However the window is left, the option is kept, and written at once.
    Settings.ShowWLCM = chkShowWLCM->isChecked();
    Settings.SaveSettings(false);
    // QDialog's own reject() arrives with Rejected, which is 0; it is turned into mrCancel so that
    // callers need not know a further value for "closed".
    QDialog::done(result == QDialog::Rejected ? mrCancel : result);
}

int ShowWelcomeDialog(QWidget* parent)
{
    TfmWLCM window(parent ? parent : DialogParent());
    // Without a window manager nothing keeps a dialog above its parent: once shown, it goes on top.
    QTimer::singleShot(0, &window, [&window] { window.raise(); });
    return window.exec();
}

bool ShowWelcomeAtStartup(QWidget* mainWindow)
{
    // False means that no welcome window was shown, true that one was, whether or not the tips
    // followed.
    if (!Settings.ShowWLCM)
        return false;
    // The welcome window has already closed and saved its option when the tips open, so the two
    // are not on screen together.
    if (ShowWelcomeDialog(mainWindow) == TfmWLCM::mrTips)
        ShowTipsDialog(mainWindow);
    return true;
}
