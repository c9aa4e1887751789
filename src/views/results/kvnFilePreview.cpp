#include "views/results/kvnFilePreview.h"

#include "core/ui/kvnModalForms.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QThreadPool>

namespace {

// The icon is drawn at the largest of the icon sizes, then cut to the size its artwork uses.
constexpr int kPreviewIconSize = 256;

QPointer<TFilePreview> gPreview;

} // namespace

TFilePreview& TFilePreview::Instance()
{
    if (!gPreview)
        gPreview = new TFilePreview(qApp);
    return *gPreview;
}

TFilePreview::TFilePreview(QObject* parent) : QObject(parent), FPool(new QThreadPool(this))
{
    // A file on a hung mount can hold a worker for long; two let the next file through meanwhile.
    FPool->setMaxThreadCount(2);
}

void TFilePreview::ShowFilePreview(const QString& AFileName, QLabel* AImage, QLabel* ACaption)
{
    if (AFileName == FCurrentFile)
        return;
    ClearFilePreview(AImage, ACaption, false);
    FCurrentFile = AFileName;
    FImage = AImage;
    FCaption = ACaption;
    if (ACaption)
        ACaption->setText(kvn::platform::displayFileName(AFileName.section(QLatin1Char('/'), -1)));
    // While a dialog is open nothing is laid over the main window; the file is forgotten so that
    // the next request, once the dialog is gone, builds the full preview.
    const bool allowText = GetModalFormCount() == 0;
    if (!allowText) {
        FCurrentFile.clear();
        FForgottenForDialog = AFileName;
    }
    const quint64 generation = ++FGeneration;
    FPool->start([this, generation, AFileName, allowText] {
        TPreviewLoad load = LoadPreview(AFileName, allowText);
        QMetaObject::invokeMethod(
            this, [this, generation, load = std::move(load)] { LoadFinished(generation, load); },
            Qt::QueuedConnection);
    });
}

void TFilePreview::LoadFinished(quint64 generation, const TPreviewLoad& load)
{
    if (generation != FGeneration)
        return; // the user has moved on
    switch (load.Kind) {
    case TPreviewLoad::plMissing:
        if (FCaption)
            FCaption->clear();
        FState = psNone;
        break;
    case TPreviewLoad::plPicture:
        ShowImage(load.Image);
        FState = psPicture;
        break;
    case TPreviewLoad::plText:
        ShowText(load.Text);
        FState = psHandler;
        break;
    case TPreviewLoad::plThumbnail:
        ShowImage(load.Image);
        FState = psThumbnail;
        break;
    case TPreviewLoad::plIcon:
        ShowImage(IconImage(load));
        FState = psIcon;
        break;
    }
    emit PreviewShown(FState);
}

QImage TFilePreview::IconImage(const TPreviewLoad& load) const
{
    QIcon icon = QIcon::fromTheme(load.IconName, QIcon::fromTheme(load.GenericIconName));
    if (icon.isNull()) {
        // Without an icon theme the style's own file icon stands in.
        const QStyle* style = FImage ? FImage->style() : QApplication::style();
        icon = style->standardIcon(load.GenericIconName == QLatin1String("folder") ? QStyle::SP_DirIcon
                                                                                   : QStyle::SP_FileIcon);
    }
    QImage image(kPreviewIconSize, kPreviewIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect(), Qt::AlignLeft | Qt::AlignTop);
    painter.end();
    return CropIconToSizeClass(image);
}

void TFilePreview::ShowImage(const QImage& image)
{
    FShownImage = image;
    if (!FImage)
        return;
    QPixmap pixmap = QPixmap::fromImage(image);
    const QSize room = FImage->contentsRect().size();
    if (!room.isEmpty() && (pixmap.width() > room.width() || pixmap.height() > room.height()))
        pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    FImage->setPixmap(pixmap);
    FImage->update();
}

void TFilePreview::ShowText(const QString& text)
{
    if (FImage)
        FImage->clear();
    FShownImage = QImage();
    if (!FImage || !FImage->parentWidget())
        return;
    UnloadTextWindow();
    FTextWindow = new QPlainTextEdit(FImage->parentWidget());
    FTextWindow->setObjectName(QStringLiteral("PreviewTextWindow"));
    FTextWindow->setReadOnly(true);
    FTextWindow->setLineWrapMode(QPlainTextEdit::NoWrap);
    FTextWindow->setPlainText(text);
    FLastRect = QRect();
    UpdatePreviewWindowBounds();
    FTextWindow->setGeometry(FImage->geometry());
    if (GetModalFormCount() == 0)
        FTextWindow->show();
    FTextWindow->raise();
}

void TFilePreview::SetPreviewBitmap(const QImage* ABitmap, QLabel* AImage)
{
    if (!AImage)
        return;
    ++FGeneration; // a file still loading must not cover this picture
    FImage = AImage;
    AImage->clear();
    FShownImage = QImage();
    if (ABitmap)
        ShowImage(*ABitmap);
    FState = psPicture;
}

void TFilePreview::ClearFilePreview(QLabel* AImage, QLabel* ACaption, bool aForce)
{
    ++FGeneration;
    if (AImage)
        AImage->clear();
    if (ACaption)
        ACaption->clear();
    FShownImage = QImage();
    FCurrentFile.clear();
    FForgottenForDialog.clear();
    if (FState != psNone || aForce)
        UnloadTextWindow();
    FState = psNone;
}

void TFilePreview::UnloadTextWindow()
{
    // The preview is cleared from inside event handlers (a hint shown as the pointer enters a
    // button, while the text window still gets its leave event): the window is hidden and
    // unnamed now and goes when control is back in the event loop.
    if (QPlainTextEdit* window = FTextWindow.data()) {
        FTextWindow = nullptr;
        window->hide();
        window->setObjectName(QString());
        window->deleteLater();
    }
}

QString TFilePreview::GetPreviewFileName() const
{
    return kvn::fs::exists(FCurrentFile) ? FCurrentFile : QString();
}

void TFilePreview::HidePreviewWindow()
{
    if (FTextWindow)
        FTextWindow->hide();
}

void TFilePreview::UpdatePreviewWindowBounds()
{
    if (DialogOpenFlag() || !FTextWindow || !FImage)
        return;
    const QRect rect = FImage->geometry();
    if (rect == FLastRect)
        return;
    FLastRect = rect;
    FTextWindow->setGeometry(rect);
}

void TFilePreview::UpdatePreview()
{
    if (FState == psHandler && FTextWindow) {
        FTextWindow->show();
        FTextWindow->raise();
    } else if (!FForgottenForDialog.isEmpty() && FImage && GetModalFormCount() == 0) {
        const QString file = FForgottenForDialog; // a copy: showing clears the member
        ShowFilePreview(file, FImage, FCaption);
    }
}

void InstallFilePreviewHooks()
{
    TModalFormHooks hooks;
    hooks.HidePreviewWindow = [] { TFilePreview::Instance().HidePreviewWindow(); };
    hooks.UpdatePreview = [] { TFilePreview::Instance().UpdatePreview(); };
    SetModalFormHooks(std::move(hooks));
}
