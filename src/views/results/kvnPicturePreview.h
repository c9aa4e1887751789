#pragma once

#include "core/ui/kvnFormBase.h"

#include <QPixmap>

class QLabel;
class QPushButton;
class QWidget;

// One picture file at a glance, with its pixel size; modal.
class TfmPicturePreview : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmPicturePreview(QWidget* parent = nullptr);

    // Puts the picture into imgPicture; false when the file gives no picture with a size.
    bool LoadPicture(const QString& AFileName);
    // The loaded picture's own size, before any fitting to the window.
    QSize PictureSize() const { return fPicture.size(); }

    QWidget* pnlPictureContainer = nullptr;
    QLabel* imgPicture = nullptr;
    QWidget* pnlBottomControlsContainer = nullptr;
    QLabel* lPictureInfo = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void ShowScaledPicture();
    void btnCloseClick();
    void imgPictureClick();

    QPixmap fPicture;
};

// Shows the picture file in the preview window; a file that is no readable picture gives an
// error message instead.
void ShowPicturePreview(const QString& AFileName);
