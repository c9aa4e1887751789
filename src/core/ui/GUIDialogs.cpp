/*
 * Shows the program's questions as modal widget windows and hands back the chosen button and the
 * check box state. A request enters through the service's ask, which moves to the GUI thread if
 * needed, builds a form from the request, runs it and reads the answer once it has closed. The
 * form creates its widgets in the constructor and then places them by hand from font metrics,
 * without Qt layouts. The dialog font lives in one shared record that a form reads while it is
 * being built, so a change reaches only forms created afterwards.
 */
#include "core/ui/GUIDialogs.h"
#include "core/ui/kvnFormBase.h"

#include "core/kvnLanguages.h"

#include <cmath>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QUrl>

namespace {

struct DialogFont
{
    bool set = false;
    QFont font;
    QColor color = Qt::black;
};

// Built on first use rather than at program start, so the QFont inside does not exist before
// something asks for it.
DialogFont& sharedFont()
{
    static DialogFont f;
    return f;
}

// Left-to-right order on screen, and also the order in which the buttons are created and so tabbed
// through.
constexpr TMsgDlgBtn kButtonOrder[] = {mbYes,    mbNo,  mbOK,      mbCancel,   mbAbort, mbRetry,
                                       mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp,  mbClose};

int modalResultOf(TMsgDlgBtn kind)
{
    switch (kind) {
    case mbYes:
        return mrYes;
    case mbNo:
        return mrNo;
    case mbOK:
        return mrOk;
    case mbCancel:
        return mrCancel;
    case mbAbort:
        return mrAbort;
    case mbRetry:
        return mrRetry;
    case mbIgnore:
        return mrIgnore;
    case mbAll:
        return mrAll;
    case mbNoToAll:
        return mrNoToAll;
    case mbYesToAll:
        return mrYesToAll;
    case mbClose:
        return mrClose;
    case mbHelp:
        break;
    }
    return mrNone;
}

QStyle::StandardPixmap iconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case mtError:
        return QStyle::SP_MessageBoxCritical;
    case mtInformation:
        return QStyle::SP_MessageBoxInformation;
    case mtConfirmation:
        return QStyle::SP_MessageBoxQuestion;
    case mtCustom:
        break;
    }
    return QStyle::SP_CustomBase;
}

// Removes one mark only: "&Yes" becomes "Yes", while a second ampersand in the text stays.
QString withoutFirstAmpersand(QString text)
{
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp >= 0)
        text.remove(amp, 1);
    return text;
}

// The widget service: one modal window per question, always on the GUI thread.
class TWidgetDialogService : public IDialogService
{
public:
    TDialogAnswer ask(const TDialogRequest& request) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread()) {
            // A worker that asks anyway waits for the GUI thread; it must hold no lock (the
            // program's workers hand their questions over themselves).
            TDialogAnswer answer;
            // The lambda may capture locals by reference because this thread blocks until it has
            // run. The nested ask runs on the GUI thread and so skips this branch; a blocking call
            // from the GUI thread to itself would deadlock.
            QMetaObject::invokeMethod(
                app, [&] { answer = ask(request); }, Qt::BlockingQueuedConnection);
            return answer;
        }
        TDialogForm form(request, DialogParent());
        RaiseOnceShown(&form); // over its window also where no window manager stacks it there
        form.exec();
        if (QWidget* owner = form.parentWidget())
            RaiseOnceShown(owner->window());
        return form.answer();
    }
};

} // namespace

QString TDialogForm::CaptionOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return Translate(QStringLiteral("Warning"));
    case mtError:
        return Translate(QStringLiteral("Error"));
    case mtInformation:
        return Translate(QStringLiteral("Information"));
    case mtConfirmation:
        return Translate(QStringLiteral("Confirm"));
    case mtCustom:
        break;
    }
    return QStringLiteral("Korvane");
}

// The enum value is the index into the captions, so their order must follow the declaration of
// TMsgDlgBtn. The object names in the constructor depend on the same order.
QString TDialogForm::ButtonCaption(TMsgDlgBtn kind)
{
    static const char* const kCaptions[] = {"Yes",       "No",         "OK",     "Cancel",
                                            "Abort",     "Retry",      "Ignore", "All",
                                            "No to All", "Yes to All", "Help",   "Re-Run as Administrator"};
    // A translation may carry an accelerator mark of the old toolkit; the buttons show none.
    return withoutFirstAmpersand(Translate(QString::fromLatin1(kCaptions[kind])));
}

TDialogForm::TDialogForm(const TDialogRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_request(request)
{
    setObjectName(QStringLiteral("TDialog"));
    setModal(true);
    setLayoutDirection(QApplication::layoutDirection());
    setWindowTitle(CaptionOf(request.type));
    if (sharedFont().set)
        setFont(sharedFont().font);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    if (request.type != mtCustom)
        imgIcon->setPixmap(style()->standardIcon(iconOf(request.type), nullptr, this).pixmap(48, 48));
    else
        imgIcon->hide();

    lbMsg = new QLabel(this);
    lbMsg->setObjectName(QStringLiteral("lbMsg"));
    lbMsg->setWordWrap(true);
    // Plain text keeps markup characters in a message, such as those in a file name, from being
    // read as HTML.
    lbMsg->setTextFormat(Qt::PlainText);
    lbMsg->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbMsg->setText(Translate(request.message));
    if (sharedFont().set) {
        QPalette p = lbMsg->palette();
        p.setColor(QPalette::WindowText, sharedFont().color);
        lbMsg->setPalette(p);
    }

    lbMsgEx = new QLabel(this);
    lbMsgEx->setObjectName(QStringLiteral("lbMsgEx"));
    lbMsgEx->setWordWrap(true);
    // Hidden explicitly, because layOut and answer ask isHidden(), which reports a widget's own
    // flag even while the window itself is not on screen.
    lbMsgEx->hide();

    cbCheck = new QCheckBox(this);
    cbCheck->setObjectName(QStringLiteral("cbCheck"));
    cbCheck->hide();

    for (TMsgDlgBtn kind : kButtonOrder) {
        if (!request.buttons.contains(kind))
            continue;
        auto* b = new QPushButton(ButtonCaption(kind), this);
        b->setObjectName(
            QString::fromLatin1(std::array{"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All",
                                           "NoToAll", "YesToAll", "Help", "Close"}[kind]));
        // With auto-default off, Enter on a focused button that is not the default still goes to
        // the dialog's default button.
        b->setAutoDefault(false);
        if (kind == mbClose)
            b->setIcon(style()->standardIcon(QStyle::SP_VistaShield, nullptr, this));
        const int result = modalResultOf(kind);
        if (kind != mbHelp)
            connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        m_buttons[kind] = b;
    }
    // A negative value means no default. Any other value must name a button created above, since
    // operator[] would insert a null pointer for a missing one.
    const int def = TDialog::DefaultButton(request.buttons);
    if (def >= 0) {
        m_buttons[TMsgDlgBtn(def)]->setDefault(true);
        m_buttons[TMsgDlgBtn(def)]->setFocus();
    }

    switch (request.variant) {
    case TDialogRequest::Variant::Check:
        // Without a caption the box stays hidden, and answer() returns the request's own checked
        // value.
        if (!request.checkCaption.isEmpty()) {
            cbCheck->setText(Translate(request.checkCaption));
            cbCheck->setChecked(request.checked);
            cbCheck->show();
        }
        break;
    case TDialogRequest::Variant::Info: {
        lbMsgEx->setText(Translate(request.extraText));
        QPalette p = lbMsgEx->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(request.infoColor));
        lbMsgEx->setPalette(p);
        lbMsgEx->show();
        break;
    }
    case TDialogRequest::Variant::Link:
    case TDialogRequest::Variant::OpenLog: {
        lbMsgEx->setTextFormat(Qt::RichText);
        // The text is escaped because this label is rich text. The "#" target only makes the label
        // emit linkActivated; the action comes from the handler connected below.
        lbMsgEx->setText(
            QStringLiteral("<a href=\"#\" style=\"color:#0000ff; text-decoration:underline\">%1</a>")
                .arg(Translate(request.extraText).toHtmlEscaped()));
        lbMsgEx->setCursor(Qt::PointingHandCursor);
        lbMsgEx->show();
        // Copied because the click handler runs after the constructor has returned and must not
        // depend on the request reference.
        TOnLink onLink = request.onLink;
        if (request.variant == TDialogRequest::Variant::OpenLog)
            onLink = [] { QDesktopServices::openUrl(QUrl::fromLocalFile(TDialog::OpenLogTarget())); };
        // A click runs the action and leaves the window open.
        connect(lbMsgEx, &QLabel::linkActivated, this, [onLink] {
            if (onLink)
                onLink();
        });
        break;
    }
    case TDialogRequest::Variant::Plain:
        break;
    }
    layOut();
}

// Computes every size and position once, so it must run after all texts, fonts and hidden flags
// are set. Distances are multiples of the letter width X and text height Y: with X = 7 and Y = 16
// the button row takes 28 + 32 = 60 pixels.
void TDialogForm::layOut()
{
    const QFontMetricsF fm(lbMsg->font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    FUnits = QPointF(fm.horizontalAdvance(letters) / 52.0, fm.height());
    const double X = FUnits.x(), Y = FUnits.y();

    const QRect screen =
        (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    const double marginX = 2 * X, marginY = 1 * Y, contentLeft = 2.5 * X, contentBottom = 2.5 * X;
    const double buttonRowH = 1.75 * Y + 2 * marginY;
    const double checkRowH = cbCheck->isHidden() ? 0 : 1 * Y + 2 * marginY;

    // The message box: narrowed step by step until its shape settles, it is no longer much wider
    // than high, or it gets too narrow to read.
    const QString text = lbMsg->text();
    if (text.isEmpty()) {
        lbMsg->hide();
        FTextSize = QSizeF(0, 0);
    } else {
        // Example on a 1920 x 1080 area, where the limit is about 14.2: a 900 x 16 line has ratio
        // 56 in the first 1280-pixel box, so it is narrowed to 600. There it wraps to about 590 x
        // 32, ratio 18, and is narrowed to 393. At about 390 x 48 the ratio is 8 and the loop
        // stops.
        QSizeF box(screen.width(), screen.height() / 2.0);
        const double limit = 8.0 * screen.width() / screen.height();
        long previousRatio = -1;
        for (int pass = 0; pass < 50; ++pass) {
            box.setWidth(box.width() / 1.5);
            const QRectF r = fm.boundingRect(QRectF(0, 0, box.width(), 1e6), Qt::TextWordWrap, text);
            box = r.size();
            if (box.height() <= 0)
                break;
            const double ratio = box.width() / box.height();
            const long rounded = std::lround(100 * ratio);
            // An equal ratio means narrowing no longer changes the shape, as with one long word
            // that cannot be wrapped.
            if (rounded == previousRatio || ratio < limit || box.width() < 300)
                break;
            previousRatio = rounded;
        }
        // The extra pixel makes up for the later cut to int: a width of 390.6 becomes 391, so the
        // label is not narrower than the text measured.
        FTextSize = QSizeF(box.width() + 1, box.height() + 10);
    }

    // One common button width: room for the widest caption.
    FButtonWidth = 12.5 * X;
    const QList<QPushButton*> buttons = buttonsInOrder();
    for (QPushButton* b : buttons)
        FButtonWidth = std::max(FButtonWidth, QFontMetricsF(b->font()).horizontalAdvance(b->text()) + 8);
    const int n = int(buttons.size());
    // There is one gap fewer than there are buttons; the max keeps an empty row from getting a
    // negative width.
    const double buttonRowW = n * FButtonWidth + std::max(0, n - 1) * X;

    const double iconColumn = imgIcon->isHidden() ? 0 : 48 + X;
    const double extraH =
        lbMsgEx->isHidden() ? 0 : lbMsgEx->heightForWidth(int(FTextSize.width())) + marginY;
    // The wider of message plus icon and button row decides. With X = 7, a 391-pixel text and a
    // 55-pixel icon column give 35 + 446 + 28 = 509; small dialogs stay at 380.
    const int clientW =
        std::max(380, int(std::lround(2 * contentLeft +
                                      std::max(FTextSize.width() + iconColumn, buttonRowW) + 2 * marginX)));
    const int clientH = std::max(110, int(std::lround(FTextSize.height() + extraH + buttonRowH + checkRowH +
                                                      2 * marginY + contentBottom)));
    setFixedSize(clientW, clientH);

    const int left = int(marginX + contentLeft);
    imgIcon->setGeometry(left, int(marginY), 48, 48);
    const int textLeft = left + int(iconColumn);
    lbMsg->setGeometry(textLeft, int(marginY), int(FTextSize.width()), int(FTextSize.height()));
    if (!lbMsgEx->isHidden())
        lbMsgEx->setGeometry(textLeft, int(marginY + FTextSize.height()), clientW - textLeft - int(marginX),
                             int(extraH));
    // Placed upwards from the bottom edge, directly above the button row.
    if (!cbCheck->isHidden())
        cbCheck->setGeometry(left, int(clientH - buttonRowH - checkRowH + marginY), clientW - 2 * left,
                             int(Y + 4));

    // Right-aligned row: the last button ends 40 pixels and one unit before the right edge.
    double right = clientW - 40 - X;
    const int buttonH = int(1.75 * Y);
    // Walks backwards because positions are counted from the right edge; each step moves left by
    // the button's own width and one X.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        QPushButton* b = *it;
        // The button with the shield icon gets more room beside its caption than the others.
        const double extra = b == button(mbClose) ? 18 : 10;
        const double w =
            std::max(FButtonWidth, QFontMetricsF(b->font()).horizontalAdvance(b->text()) + extra);
        b->setGeometry(int(right - w), int(clientH - marginY - buttonH), int(w), buttonH);
        right -= w + X;
    }
    // Centring uses rect(), so it has to come after setFixedSize.
    if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    else
        move(screen.center() - rect().center());
}

// Returns null for a kind the request did not ask for.
QPushButton* TDialogForm::button(TMsgDlgBtn kind) const
{
    const auto it = m_buttons.find(kind);
    return it == m_buttons.end() ? nullptr : it->second;
}

// Follows kButtonOrder rather than the map, which is sorted by enum value, so the display order
// does not depend on the enum.
QList<QPushButton*> TDialogForm::buttonsInOrder() const
{
    QList<QPushButton*> list;
    for (TMsgDlgBtn kind : kButtonOrder) {
        if (QPushButton* b = button(kind))
            list << b;
    }
    return list;
}

// QDialog sends Escape and the title bar's close here. Its own version would finish with
// QDialog::Rejected instead of the result the Cancel button gives.
void TDialogForm::reject()
{
    done(mrCancel);
}

TDialogAnswer TDialogForm::answer() const
{
    TDialogAnswer a;
    a.modalResult = result();
    // isHidden() still tells whether the box was offered after the window has closed, when
    // isVisible() would be false for every child.
    a.checked = cbCheck->isHidden() ? m_request.checked : cbCheck->isChecked();
    return a;
}

// The system message box does not go through TDialogForm, so it depends on neither the shared font
// nor the form's layout.
void InstallWidgetDialogService()
{
    TDialog::installService(std::make_shared<TWidgetDialogService>());
    TDialog::InstallSystemMessageBox(
        [](const QString& text) { QMessageBox::critical(DialogParent(), QStringLiteral("Korvane"), text); });
}

// The font applies to the whole dialog, buttons included, and so changes the units layOut measures
// with; the colour applies to the main message only.
void SetDialogFont(const QString& family, const QColor& color, QFont::Style style, int pointSize)
{
    DialogFont& f = sharedFont();
    f.font = QFont(family, pointSize);
    f.font.setStyle(style);
    f.color = color;
    f.set = true;
}
