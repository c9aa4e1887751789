#pragma once

#include "views/results/kvnPreviewLoad.h"

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
class QThreadPool;

// What the preview area shows, in the order the attempts are made (highest first).
enum TPreviewState : quint8
{
    psNone = 0,
    psIcon = 1,      // the file type's icon
    psThumbnail = 2, // the desktop's cached thumbnail
    psHandler = 3,   // the text of the file, in a window laid over the picture
    psPicture = 4    // a decoded picture (or one handed over by SetPreviewBitmap)
};

// The preview of the selected result item in the main window: its picture label and caption.
// The file is read on a worker; the answer for a file the user has already moved past is
// dropped. One per process, like the preview area it serves. GUI thread only.
class TFilePreview : public QObject
{
    Q_OBJECT
public:
    static TFilePreview& Instance();

    // Shows a file. Asking again for the file shown does nothing, so a timer may call it freely.
    // The caption shows the name at once; the picture follows when the worker has read it.
    void ShowFilePreview(const QString& AFileName, QLabel* AImage, QLabel* ACaption);
    // A picture from elsewhere (a cloud source): without AImage nothing happens.
    void SetPreviewBitmap(const QImage* ABitmap, QLabel* AImage);
    // Empties picture, caption and current file; the text window goes when anything was shown
    // or aForce is set.
    void ClearFilePreview(QLabel* AImage, QLabel* ACaption, bool aForce);
    TPreviewState GetPreviewState() const { return FState; }
    // The file shown when it still exists, else empty.
    QString GetPreviewFileName() const;
    // Before a modal window: the text window steps aside (its text is kept).
    void HidePreviewWindow();
    // After a layout change: the text window follows the picture label.
    void UpdatePreviewWindowBounds();
    // After a modal window has closed: what it hid comes back, or what it kept from loading.
    void UpdatePreview();

    // The picture shown, at full size (before it was fitted to the label).
    QImage ShownImage() const { return FShownImage; }
    QPlainTextEdit* TextWindow() const { return FTextWindow; }

signals:
    // A preview that the worker read has been shown (the state it reached).
    void PreviewShown(TPreviewState state);

private:
    explicit TFilePreview(QObject* parent);
    void LoadFinished(quint64 generation, const TPreviewLoad& load);
    void ShowImage(const QImage& image);
    void ShowText(const QString& text);
    QImage IconImage(const TPreviewLoad& load) const;
    void UnloadTextWindow();

    QThreadPool* FPool = nullptr;
    TPreviewState FState = psNone;
    QString FCurrentFile;
    QString FForgottenForDialog; // asked for while a modal window was open
    quint64 FGeneration = 0;
    QPointer<QLabel> FImage;
    QPointer<QLabel> FCaption;
    QPointer<QPlainTextEdit> FTextWindow;
    QRect FLastRect;
    QImage FShownImage;
};

// The preview's part in modal windows (hide before, refresh after); start-up runs it once.
void InstallFilePreviewHooks();
