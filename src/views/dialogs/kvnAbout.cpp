/*
 * Builds and runs a modal window with the version, the release date, links and the product facts.
 * The constructor creates the widgets and sets the version, the date and the host name once;
 * Retranslate sets the texts that follow the language, and changeEvent runs it again when the
 * language changes. The window also filters the events of its OK button to fade it under the
 * mouse. ProductInfo needs no window, and the copy link puts its text on the clipboard.
 */
#include "views/dialogs/kvnAbout.h"

#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "views/dialogs/kvnLinkButton.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {
// The links' text size (points), smaller than the window's headings.
constexpr int kLinkFontSize = 13;
} // namespace

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmAbout"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(QStringLiteral("Korvane"), this);
    QFont big = product->font();
    big.setPointSize(big.pointSize() * 2);
    product->setFont(big);
    layout->addWidget(product);
    txtVersion = new QLabel(this);
    txtReleaseDate = new QLabel(this);
    layout->addWidget(txtVersion);
    layout->addWidget(txtReleaseDate);

    lbURL = new TLinkButton(this);
    lbHelp = new TLinkButton(this);
    lbEula = new TLinkButton(this);
    lCopyToClipboard = new TLinkButton(this);
    for (QPushButton* link : {lbURL, lbHelp, lbEula, lCopyToClipboard}) {
        layout->addWidget(link);
        if (link != lbURL) {
            QFont f = link->font();
            f.setPointSize(kLinkFontSize);
            link->setFont(f);
        }
    }
    // Each address is asked for at the click, not while the window is being built.
    connect(lbURL, &QPushButton::clicked, this, [] { ShellOpen(GetHomePageURL()); });
    connect(lbHelp, &QPushButton::clicked, this, [] { ShellOpen(GetHelpURL()); });
    connect(lbEula, &QPushButton::clicked, this, [] { ShellOpen(GetEulaURL()); });
    connect(lCopyToClipboard, &QPushButton::clicked, this, &TfmAbout::lCopyToClipboardClick);

    imButton = new QPushButton(this);
    // The button owns the effect from here on, so nothing deletes it by hand. eventFilter casts it
    // back without a check: the button must keep an effect of this very type.
    imButton->setGraphicsEffect(new QGraphicsOpacityEffect(imButton));
    imButton->installEventFilter(this);
    connect(imButton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(imButton, 0, Qt::AlignRight);

    txtVersion->setText(Translate(QStringLiteral("Version")) + QLatin1Char(' ') + GetAppFileVersion());
    txtReleaseDate->setText(GetReleaseDate().toString(GetDateTimeFormatString(false)));
    lbURL->setText(GetWebSiteHost());
    // Writes to the links and the OK button, so it can run only after all of them exist.
    Retranslate();
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

TfmAbout::~TfmAbout()
{
    HideToolTip();
}

// The window lives on the stack: exec returns once it is closed, and the window is destroyed on
// the way out.
int TfmAbout::Execute()
{
    TfmAbout window(DialogParent());
    return window.exec();
}

void TfmAbout::Retranslate()
{
    setWindowTitle(Translate(QStringLiteral("About")));
    lbHelp->setText(Translate(QStringLiteral("Need Help?")));
    lbEula->setText(Translate(QStringLiteral("End User Licensing Agreement")));
    lCopyToClipboard->setText(Translate(QStringLiteral("Copy Product Info to Clipboard")));
    imButton->setText(Translate(QStringLiteral("OK")));
}

void TfmAbout::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        Retranslate();
    QDialog::changeEvent(event);
}

// Only Enter and Leave of the OK button change the opacity, to 0.8 and back to 1.0. The event is
// passed on in either case, so the button still handles it.
bool TfmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imButton && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        auto* effect = static_cast<QGraphicsOpacityEffect*>(imButton->graphicsEffect());
        effect->setOpacity(event->type() == QEvent::Enter ? 0.8 : 1.0);
    }
    return QDialog::eventFilter(watched, event);
}

// The three system values go into the pattern in a single arg call, so a "%1" inside one of them
// would stay as it is instead of being replaced.
QString TfmAbout::ProductInfo()
{
    // The system line names the distribution and the kernel, what a support request needs here.
    return QStringLiteral("Product: Korvane\r\nBuild: ") + GetAppFileVersion() + QStringLiteral("\r\n") +
           QStringLiteral("%1 %2 (%3)")
               .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::prettyProductName()) +
           QStringLiteral("\r\n");
}

void TfmAbout::lCopyToClipboardClick()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(ProductInfo());
}
