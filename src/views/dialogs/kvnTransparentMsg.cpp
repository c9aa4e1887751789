/*
 * Lays a dimmed overlay with a message panel over the main window. ExecuteTransparentMsg is the
 * entry: it frees the previous overlay, builds a new one in the main window's size, reveals one of
 * the two messages and shows it modally or not. The constructor builds the widget tree and lets
 * FormCreate draw the pictures and fill in the translated texts, while FormResize keeps panel and
 * arrow in place. Clicks reach the form through eventFilter, since the surfaces are plain labels.
 */
#include "views/dialogs/kvnTransparentMsg.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

// Becomes null by itself when the overlay is deleted, for example together with its parent, the
// main window, so the delete in ExecuteTransparentMsg cannot hit a dead pointer.
QPointer<TfmTransparentMsg> TfmTransparentMsg::fCurrent;

namespace {

constexpr QSize kDesignSize(640, 480);
constexpr QSize kPanelSize(651, 205);
constexpr QRect kCloseRect(623, 12, 15, 15);
// Left, top, right, bottom. Taken off the 651 x 205 panel they leave an area of 483 x 187 at (138,
// 5), to the right of the drawn sign, which ends at x = 108.
constexpr QMargins kContentMargins(138, 5, 30, 13);
constexpr int kMessageWidth = 485;
constexpr QMargins kMessagePadding(25, 18, 50, 0);
constexpr int kMessageSpacing = 10;
constexpr QSize kArrowSize(111, 53);
constexpr int kArrowRightGap = 23;
constexpr int kArrowTop = 29;

const QString kMsgTextFamily = QStringLiteral("HelveticaNeueLT Com 65 Md");
constexpr QRgb kTitleColour = 0xFF505050;
constexpr QRgb kBodyColour = 0xFF575757;
constexpr QRgb kAccent = 0xFF00B5FF;

// The overlay's artwork, drawn rather than shipped.
QPixmap DimmingBackdrop()
{
    // A small tile is enough: it has one colour, black at about half opacity (0x80 of 0xFF), and
    // the backdrop label stretches it to the size of the window.
    QPixmap picture(8, 8);
    picture.fill(QColor(0, 0, 0, 0x80));
    return picture;
}

QPixmap MessagePanel() // "TrnspMsgInf"
{
    QPixmap picture(kPanelSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Drawn one pixel inside the picture, so the smoothed edge is not cut off at its border.
    painter.drawRoundedRect(QRectF(QPointF(0, 0), kPanelSize).adjusted(1, 1, -1, -1), 8, 8);
    // The "i" sign in the free space left of the message.
    const QRectF sign(44, 52, 64, 64);
    painter.setBrush(QColor::fromRgba(kAccent));
    painter.drawEllipse(sign);
    // The pen is set only now, so the disc has no outline. Its round cap turns the single point
    // below into a dot 7 pixels across. The stem runs from y = 80 to 102 and the dot sits at y =
    // 68, all inside the disc, which spans 52 to 116.
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(sign.center().x(), sign.top() + 28),
                     QPointF(sign.center().x(), sign.bottom() - 14));
    painter.drawPoint(QPointF(sign.center().x(), sign.top() + 16));
    return picture;
}

QPixmap SmallClose() // "SmallClose"
{
    QPixmap picture(kCloseRect.size());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kTitleColour), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3, 3), QPointF(12, 12));
    painter.drawLine(QPointF(12, 3), QPointF(3, 12));
    return picture;
}

QPixmap GreenArrow()
{
    QPixmap picture(kArrowSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5C, 0xC8, 0x3A), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A curve from the lower left up to the menu at the upper right, with its head there.
    QPainterPath curve(QPointF(8, 48));
    curve.quadTo(QPointF(40, 8), QPointF(100, 8));
    painter.drawPath(curve);
    // Both strokes of the head start at (100, 8), the end point of the curve; move all three
    // together.
    painter.drawLine(QPointF(100, 8), QPointF(88, 2));
    painter.drawLine(QPointF(100, 8), QPointF(90, 18));
    return picture;
}

QLabel* MessageLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    return label;
}

bool UiLanguageIsEnglish()
{
    return Settings.TranslationLanguageCode == QLatin1String("en");
}

} // namespace

TfmTransparentMsg::TfmTransparentMsg(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmTransparentMsg"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // A hidden widget gets its resize event only when it is shown. That matters here, because
    // FormResize uses labels that are created further down.
    resize(kDesignSize);

    imgBkGroundClik = new QLabel(this);
    imgBkGroundClik->setObjectName(QStringLiteral("imgBkGroundClik"));
    imgBkGroundClik->setScaledContents(true);
    imgBkGroundClik->installEventFilter(this);

    // A child of the backdrop, not of the form: it is drawn above the dimming, and its position is
    // relative to the backdrop, which fills the window from (0, 0).
    imgBackground = new QLabel(imgBkGroundClik);
    imgBackground->setObjectName(QStringLiteral("imgBackground"));
    // A click on the message is no click on the backdrop around it.
    imgBackground->installEventFilter(this);

    imgClose = new QLabel(imgBackground);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    imgClose->setGeometry(kCloseRect);
    imgClose->setCursor(Qt::PointingHandCursor);
    imgClose->installEventFilter(this);

    layContent = new QWidget(imgBackground);
    layContent->setObjectName(QStringLiteral("layContent"));
    layContent->setGeometry(QRect(QPoint(0, 0), kPanelSize).marginsRemoved(kContentMargins));

    // BuildMessage assigns the three label members through its reference parameters, so they may
    // be used only after this call. It leaves the labels unnamed, and the lines below name them.
    layShowMLMsg =
        BuildMessage(QStringLiteral("layShowMLMsg"), labShowML_Title, labShowML_Body1, labShowML_Body2);
    labShowML_Title->setObjectName(QStringLiteral("labShowML_Title"));
    labShowML_Body1->setObjectName(QStringLiteral("labShowML_Body1"));
    labShowML_Body2->setObjectName(QStringLiteral("labShowML_Body2"));
    layDaDDisable = BuildMessage(QStringLiteral("layDaDDisable"), labDaDDisableTitle, labDaDDisable_Body1,
                                 labDaDDisable_Body_2);
    labDaDDisableTitle->setObjectName(QStringLiteral("labDaDDisableTitle"));
    labDaDDisable_Body1->setObjectName(QStringLiteral("labDaDDisable_Body1"));
    labDaDDisable_Body_2->setObjectName(QStringLiteral("labDaDDisable_Body_2"));

    // Created after the backdrop and with the same parent, so it is stacked above it.
    imgGreenArrow = new QLabel(this);
    imgGreenArrow->setObjectName(QStringLiteral("imgGreenArrow"));
    imgGreenArrow->setFixedSize(kArrowSize);
    // Mouse events pass through to the backdrop, so a click on the arrow closes the overlay like a
    // click beside it.
    imgGreenArrow->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Has to be last, as it fills and hides the widgets made above.
    FormCreate();
}

QWidget* TfmTransparentMsg::BuildMessage(const QString& name, QLabel*& title, QLabel*& body1, QLabel*& body2)
{
    auto* message = new QWidget(layContent);
    message->setObjectName(name);
    // Aligned to the right edge of the content area: 483 - 485 puts the left edge at -2. The
    // padding then leaves 485 - 25 - 50 = 410 pixels for the text.
    message->setGeometry(layContent->width() - kMessageWidth, 0, kMessageWidth, layContent->height());
    auto* column = new QVBoxLayout(message);
    column->setContentsMargins(kMessagePadding);
    column->setSpacing(kMessageSpacing);
    title = MessageLabel(message, {});
    body1 = MessageLabel(message, {});
    body2 = MessageLabel(message, {});
    for (QLabel* label : {title, body1, body2})
        column->addWidget(label);
    // Takes up the spare height, so the labels stay together at the top.
    column->addStretch(1);
    return message;
}

void TfmTransparentMsg::FormCreate()
{
    // Without this the window would have an opaque ground, and the half-transparent backdrop would
    // not let the main window show through.
    setAttribute(Qt::WA_TranslucentBackground);
    imgBkGroundClik->setPixmap(DimmingBackdrop());
    imgBackground->setPixmap(MessagePanel());
    imgBackground->setFixedSize(kPanelSize);
    imgClose->setPixmap(SmallClose());
    imgGreenArrow->setPixmap(GreenArrow());
    // Both messages and the arrow start hidden; ExecuteTransparentMsg reveals what its message
    // type needs.
    layShowMLMsg->hide();
    layDaDDisable->hide();
    imgGreenArrow->hide();

    labShowML_Title->setText(Translate(QStringLiteral("Media Library Synchronization Is Enabled")));
    labShowML_Body1->setText(Translate(
        QStringLiteral("Using this option will read the media libraries of iTunes and Rhythmbox. This could "
                       "make the scan take a bit longer.")));
    labShowML_Body2->setText(Translate(
        QStringLiteral("If you don't want to include media libraries in your scan, you can turn off the "
                       "synchronization under Settings/Preferences.")));
    // The scan mode as the main window's mode button names it.
    QString scanMode;
    // Looked up by object name, so renaming that label breaks the link without a compile error. If
    // the window or the label is not found, the mode stays empty and the title is shown without
    // it.
    if (QWidget* main = MainFormWidget())
        if (const auto* caption = main->findChild<QLabel*>(QStringLiteral("lcScanModeCaption")))
            scanMode = caption->text();
    // The placeholder is filled after translating, so the lookup uses the constant text with %s in
    // it. A translation has to keep the %s for the mode to appear.
    labDaDDisableTitle->setText(Translate(QStringLiteral("Oops, you're using the %s Scan Mode."))
                                    .replace(QStringLiteral("%s"), scanMode));
    labDaDDisable_Body1->setText(Translate(
        QStringLiteral("If you want to scan your computer for other types of duplicate files, please "
                       "select a different scan mode and try again.")));
    labDaDDisable_Body_2->setText(Translate(QStringLiteral(
        "To continue using the current scan mode, click on \"Add Folder\" to add the appropriate "
        "folders.")));

    for (QLabel* title : {labShowML_Title, labDaDDisableTitle})
        labShowML_TitleApplyStyleLookup(title);
    for (QLabel* body : {labShowML_Body1, labShowML_Body2, labDaDDisable_Body1, labDaDDisable_Body_2})
        labShowML_Body1ApplyStyleLookup(body);
}

void TfmTransparentMsg::labShowML_TitleApplyStyleLookup(QLabel* label)
{
    if (!label)
        return;
    QFont font(kMsgTextFamily);
    // English gets the larger size, every other language the smaller one; the body texts follow
    // the same rule with 14 and 13.
    font.setPixelSize(UiLanguageIsEnglish() ? 20 : 16);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kTitleColour).name()));
}

void TfmTransparentMsg::labShowML_Body1ApplyStyleLookup(QLabel* label)
{
    if (!label)
        return;
    QFont font(kMsgTextFamily);
    font.setPixelSize(UiLanguageIsEnglish() ? 14 : 13);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kBodyColour).name()));
}

void TfmTransparentMsg::resizeEvent(QResizeEvent* event)
{
    TKvnForm::resizeEvent(event);
    FormResize();
}

// In a 1000 x 700 window the panel goes to (174, 247) and the arrow to (866, 29), since 1000 - 111
// - 23 = 866. In a window smaller than the panel the position turns negative, so the panel stays
// centred and its edges are cut.
void TfmTransparentMsg::FormResize()
{
    imgBkGroundClik->setGeometry(rect());
    imgBackground->move((width() - kPanelSize.width()) / 2, (height() - kPanelSize.height()) / 2);
    imgGreenArrow->move(width() - imgGreenArrow->width() - kArrowRightGap, kArrowTop);
}

bool TfmTransparentMsg::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of the left button only. The event ends here, so it does not travel on
    // to a parent label after the overlay has been closed.
    if ((watched == imgBkGroundClik || watched == imgClose) && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        imgCloseClick();
        return true;
    }
    // A label passes unused mouse events to its parent, so a click on the panel or its texts would
    // reach the backdrop and close the overlay. Swallowing press and release here stops that.
    if (watched == imgBackground &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
        return true;
    return TKvnForm::eventFilter(watched, event);
}

void TfmTransparentMsg::imgCloseClick()
{
    done(mrCancel);
}

TfmTransparentMsg* TfmTransparentMsg::Current()
{
    return fCurrent;
}

// The answer carries a result only for a modal call. Without a main window, and for a non-modal
// overlay that has just been shown, it is mrCancel at once.
int TfmTransparentMsg::ExecuteTransparentMsg(TranspMsgType aTypeMsg, bool aModal)
{
    QWidget* main = MainFormWidget();
    if (!main)
        return mrCancel;
    // Keeps at most one overlay alive; deleting a null pointer does nothing, so the first request
    // needs no check.
    delete fCurrent.data();
    auto* overlay = new TfmTransparentMsg(main);
    fCurrent = overlay;
    // Takes the main window's size first, because centring it there then makes it cover that
    // window.
    overlay->resize(main->size());
    AlignCenterOnMainForm(overlay);
    // Every type other than ShowML gets the scan mode message; the arrow belongs to ShowML alone.
    if (aTypeMsg == ShowML) {
        overlay->layShowMLMsg->show();
        overlay->imgGreenArrow->show();
    } else {
        overlay->layDaDDisable->show();
    }
    // A non-modal overlay outlives this call. It is owned by the main window as its parent, and
    // the next request deletes it through fCurrent.
    if (!aModal) {
        overlay->show();
        return mrCancel;
    }
    // A request made while this one is up frees it; then there is nothing left to free here.
    const QPointer<TfmTransparentMsg> modal(overlay);
    const int answer = overlay->exec();
    // Goes through the local pointer, not fCurrent, which may by now refer to a newer overlay
    // opened while exec() was running.
    delete modal.data();
    return answer;
}
