/*
 * Shows one picture file in a window of its own, scaled down where needed, with its size in pixels
 * below. ShowPicturePreview builds the window, lets LoadPicture read the file, and runs the window
 * only if that gave a picture; otherwise an error message appears. The picture is kept at full
 * size in fPicture, and ShowScaledPicture starts from it at each resize, so repeated scaling does
 * not add up to a blur. A left click on the picture closes the window just as the button does.
 */
#include "views/results/kvnPicturePreview.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "views/dialogs/kvnMainFormPlace.h"

#include <initializer_list>
#include <memory>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr QSize kClientSize(600, 400);
// The height of 40 less the padding of 8 above and below leaves 24, the height of the button, so
// these values have to change together.
constexpr int kBottomHeight = 40;
constexpr int kBottomPadding = 8;
constexpr int kInfoPadding = 5;
constexpr QSize kPreviewCloseSize(80, 24);
constexpr int kCloseLeftMargin = 8;

// The %d places of a translated text filled in order; a translation is no format string, so a
// stray % sign in it stays as it is.
QString FillNumbers(QString text, std::initializer_list<int> numbers)
{
    // The search goes on behind the digits just written. With 640 and 480, "Width: %d px" has its
    // place at 7, the next search starts at 10, and the second number lands in the height.
    qsizetype from = 0;
    for (int number : numbers) {
        const qsizetype at = text.indexOf(QStringLiteral("%d"), from);
        // A text with fewer places than numbers drops the remaining numbers; surplus places stay
        // in the text as they are.
        if (at < 0)
            break;
        const QString digits = QString::number(number);
        text.replace(at, 2, digits);
        from = at + digits.size();
    }
    return text;
}

} // namespace

TfmPicturePreview::TfmPicturePreview(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmPicturePreview"));
    setWindowTitle(QStringLiteral("Picture Preview"));
    resize(kClientSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pnlPictureContainer = new QWidget(this);
    pnlPictureContainer->setObjectName(QStringLiteral("pnlPictureContainer"));
    auto* pictureBox = new QVBoxLayout(pnlPictureContainer);
    pictureBox->setContentsMargins(0, 0, 0, 0);
    imgPicture = new QLabel(pnlPictureContainer);
    imgPicture->setObjectName(QStringLiteral("imgPicture"));
    imgPicture->setAlignment(Qt::AlignCenter);
    // The label must be free to shrink below the picture, which is scaled to fit it.
    imgPicture->setMinimumSize(1, 1);
    // With the size hint ignored, a new pixmap cannot push the layout wider, which would otherwise
    // resize the label and start another scaling.
    imgPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // A QLabel has no click signal, so the form watches the label's events for the click and also
    // for its resizing.
    imgPicture->installEventFilter(this);
    pictureBox->addWidget(imgPicture);
    // The stretch of 1 gives all spare height to the picture, while the bar below keeps its fixed
    // height.
    column->addWidget(pnlPictureContainer, 1);

    pnlBottomControlsContainer = new QWidget(this);
    pnlBottomControlsContainer->setObjectName(QStringLiteral("pnlBottomControlsContainer"));
    pnlBottomControlsContainer->setFixedHeight(kBottomHeight);
    auto* bottom = new QHBoxLayout(pnlBottomControlsContainer);
    bottom->setContentsMargins(kBottomPadding, kBottomPadding, kBottomPadding, kBottomPadding);
    bottom->setSpacing(0);
    lPictureInfo = new QLabel(pnlBottomControlsContainer);
    lPictureInfo->setObjectName(QStringLiteral("lPictureInfo"));
    lPictureInfo->setWordWrap(false);
    lPictureInfo->setContentsMargins(kInfoPadding, 0, kInfoPadding, 0);
    bottom->addWidget(lPictureInfo, 1);
    bottom->addSpacing(kCloseLeftMargin);
    btnClose = new QPushButton(Translate(QStringLiteral("OK")), pnlBottomControlsContainer);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(kPreviewCloseSize);
    QFont bold = btnClose->font();
    bold.setBold(true);
    btnClose->setFont(bold);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &TfmPicturePreview::btnCloseClick);
    bottom->addWidget(btnClose);
    column->addWidget(pnlBottomControlsContainer);

    // Comes last, when the window has its starting size and all its controls.
    FormCreate();
}

void TfmPicturePreview::FormCreate()
{
    AlignCenterOnMainForm(this);
}

// A file that cannot be read gives a null image and so a pixmap of 0 by 0: the result is false,
// the label is cleared, and a picture loaded earlier is gone too.
bool TfmPicturePreview::LoadPicture(const QString& AFileName)
{
    QImageReader reader(AFileName);
    // The file's own orientation is how its owner sees it.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    fPicture = QPixmap::fromImage(image);
    ShowScaledPicture();
    return fPicture.width() != 0 || fPicture.height() != 0;
}

// Runs after loading and on each resize. At loading time the window may not have been laid out
// yet, and the resize that follows then corrects the scale.
void TfmPicturePreview::ShowScaledPicture()
{
    if (fPicture.isNull()) {
        imgPicture->clear();
        return;
    }
    // Fitted to the window, never enlarged beyond the picture's own size.
    const QSize room = imgPicture->size();
    // At the starting size the label has 600 by 360 pixels: a picture of 300 by 200 is shown as it
    // is, and one of 1200 by 900 becomes 480 by 360.
    const bool fits = fPicture.width() <= room.width() && fPicture.height() <= room.height();
    imgPicture->setPixmap(fits ? fPicture
                               : fPicture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfmPicturePreview::resizeEvent(QResizeEvent* event)
{
    TKvnForm::resizeEvent(event);
    ShowScaledPicture();
}

bool TfmPicturePreview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgPicture) {
        // Other mouse buttons and events pass on to the base class; the left release ends here and
        // does not reach the label.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            imgPictureClick();
            return true;
        }
        // The layout may size the label after the window's own resizeEvent has run, and the
        // scaling done there would then have used the old size. The event is not consumed, so the
        // label still handles it.
        if (event->type() == QEvent::Resize)
            ShowScaledPicture();
    }
    return TKvnForm::eventFilter(watched, event);
}

void TfmPicturePreview::btnCloseClick()
{
    close();
}

void TfmPicturePreview::imgPictureClick()
{
    close();
}

void ShowPicturePreview(const QString& AFileName)
{
    // Freed on every way out, an exception of the loading included.
    auto window = std::make_unique<TfmPicturePreview>(MainFormWidget());
    // Replaces the untranslated title that the constructor set.
    window->setWindowTitle(Translate(QStringLiteral("Picture preview")));
    if (window->LoadPicture(AFileName)) {
        // The text has to be in place before exec(), which returns only once the window is closed.
        window->lPictureInfo->setText(
            FillNumbers(Translate(QStringLiteral("Width: %d px; Height: %d px")),
                        {window->PictureSize().width(), window->PictureSize().height()}));
        window->exec();
    } else {
        TDialog::Message(
            Translate(QStringLiteral("Error when reading the specified picture file.\r\nThis is not "
                                     "a valid image file or its format is not currently supported.")),
            mtError, {mbOK});
    }
}
