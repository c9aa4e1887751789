#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// The part of the file preview that reads the disk. It runs on a worker thread, so a large, slow
// or never-ending file (a FIFO, a hung network mount) never holds up the windows.

struct TPreviewLoad
{
    enum TKind : quint8
    {
        plMissing,   // the file is gone
        plPicture,   // Image: the decoded picture, turned upright
        plText,      // Text: the start of a text file
        plThumbnail, // Image: the desktop's cached thumbnail
        plIcon       // IconName / GenericIconName: the file type's icon, resolved on the GUI thread
    };
    TKind Kind = plMissing;
    QImage Image;
    QString Text;
    QString IconName;
    QString GenericIconName;
};

// Limits of what one preview reads: a text shows its first 64 KiB (more does not fit the
// preview pane anyway); the orientation marks are looked for in the first 16 MiB, which holds the
// metadata of any picture file that is sensible to decode for a preview.
constexpr qint64 kPreviewTextBytes = 64 * 1024;
constexpr qint64 kOrientationScanBytes = 16 * 1024 * 1024;
// A picture file larger than this is not decoded for the preview: a broken one would make the
// decoder read all of it in search of data, and no sound photo or scan comes near it.
constexpr qint64 kMaxPictureBytes = 512 * 1024 * 1024;

// Picture, then text (when `allowText`), then the cached thumbnail, then the type's icon. Only
// regular files are read: anything else (FIFO, device, socket) goes straight to its icon.
TPreviewLoad LoadPreview(const QString& path, bool allowText);

// The orientation marks some cameras and editors leave as text in the file ("Rotated 90 left",
// or Apple's AngleInfoRoll). Only a file with an "Exif" block counts; the first mark found in
// the table's order decides. Answers the turn in degrees clockwise (0: none).
int OrientationMarkTurn(const QByteArray& fileBytes);
// Turns the picture by that rule.
void ApplyImageOrientation(QImage& image, const QByteArray& fileBytes);

// The desktop's cached thumbnail of a file (freedesktop thumbnail specification): the largest
// one in $XDG_CACHE_HOME/thumbnails whose recorded modification time matches the file. Empty
// when there is none or it is stale.
QString FindSystemThumbnail(const QString& path, qint64 modifiedSeconds);

// Cuts an icon picture to the size its artwork uses: the bottom-right pixel is the background;
// the used width, found from the right edge, is rounded up to the next icon size (16, 24, 32,
// 48, 64, 96, 128, 256) and the top-left square of that size is kept.
QImage CropIconToSizeClass(const QImage& icon);
