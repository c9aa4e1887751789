#include "views/results/kvnPreviewLoad.h"

#include "core/kvnXdg.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QStringDecoder>
#include <QUrl>

namespace {

struct TMark
{
    const char* text;
    int turn;
};
// Searched in this order; the first one present decides.
constexpr TMark kMarks[] = {
    {"Rotated 180", 180},     {"<apple-fi:AngleInfoRoll>180</apple-fi:AngleInfoRoll>", 180},
    {"Rotated 90 left", -90}, {"<apple-fi:AngleInfoRoll>90</apple-fi:AngleInfoRoll>", -90},
    {"Rotated 90 right", 90}, {"<apple-fi:AngleInfoRoll>270</apple-fi:AngleInfoRoll>", 90},
};

// Thumbnails are at most 1024 pixels square; a larger file is no thumbnail.
constexpr qint64 kMaxThumbnailBytes = 8 * 1024 * 1024;

QByteArray ReadHead(kvn::fs::FileHandle& file, qint64 limit)
{
    QByteArray bytes(limit, Qt::Uninitialized);
    const auto got = file.readFully(bytes.data(), limit);
    bytes.resize(got ? *got : 0);
    return bytes;
}

// A picture the toolkit can decode. A tag of the standard EXIF orientation turns it as the tag
// says; without one, the text marks do (never both: that would turn it twice).
bool DecodePicture(kvn::fs::FileHandle& file, const QByteArray& head, QImage& image)
{
    QFile device;
    if (!device.open(file.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !device.seek(0))
        return false;
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    reader.setAutoTransform(true);
    const bool tagged = reader.transformation() != QImageIOHandler::TransformationNone;
    if (!reader.read(&image) || image.isNull())
        return false;
    if (!tagged)
        ApplyImageOrientation(image, head);
    return true;
}

bool LooksLikeText(const QMimeType& type)
{
    return type.inherits(QStringLiteral("text/plain"));
}

QString DecodeText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(bytes);
    // A cut in the middle of a character at the 64 KiB mark is no reason to fall back.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// The text chunks of a PNG before its image data. (Qt's reader folds a key holding ":" into
// another one, and the thumbnail keys all do.)
QHash<QByteArray, QByteArray> PngTexts(const QByteArray& png)
{
    QHash<QByteArray, QByteArray> texts;
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return texts;
    qsizetype at = 8;
    while (at + 8 <= png.size()) {
        const auto* p = reinterpret_cast<const uchar*>(png.constData() + at);
        const qint64 length = (qint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IDAT" || length > png.size() - at - 12)
            break;
        if (type == "tEXt") {
            const QByteArray body = png.mid(at + 8, length);
            const qsizetype zero = body.indexOf('\0');
            if (zero > 0 && !texts.contains(body.left(zero)))
                texts.insert(body.left(zero), body.mid(zero + 1));
        }
        at += 12 + length;
    }
    return texts;
}

} // namespace

int OrientationMarkTurn(const QByteArray& fileBytes)
{
    if (!fileBytes.contains("Exif"))
        return 0;
    for (const TMark& mark : kMarks)
        if (fileBytes.contains(mark.text))
            return mark.turn;
    return 0;
}

void ApplyImageOrientation(QImage& image, const QByteArray& fileBytes)
{
    if (const int turn = OrientationMarkTurn(fileBytes))
        image = image.transformed(QTransform().rotate(turn));
}

QString FindSystemThumbnail(const QString& path, qint64 modifiedSeconds)
{
    // The key is the MD5 of the file's URI as the desktop's libraries write it: every byte of
    // the path kept, escaped except for RFC 2396's unreserved marks and the path's own "/&=:@+$,".
    const QByteArray encoded =
        "file://" + kvn::platform::encodeFileName(path).toPercentEncoding("/&=:@+$,!*'()");
    const QByteArray name =
        QCryptographicHash::hash(encoded, QCryptographicHash::Md5).toHex() + QByteArrayLiteral(".png");
    const QString base = kvn::xdg::cacheHome() + QStringLiteral("/thumbnails/");
    for (const char* size : {"xx-large", "x-large", "large", "normal"}) {
        const QString candidate = base + QLatin1String(size) + QLatin1Char('/') + QString::fromLatin1(name);
        const auto png = kvn::fs::readSmallFile(candidate, kMaxThumbnailBytes);
        if (!png)
            continue;
        // The thumbnail records which file state it shows; an edited file makes it stale.
        const QHash<QByteArray, QByteArray> texts = PngTexts(*png);
        if (texts.value("Thumb::URI") == encoded && !texts.value("Thumb::MTime").isEmpty() &&
            texts.value("Thumb::MTime").toLongLong() == modifiedSeconds)
            return candidate;
    }
    return {};
}

QImage CropIconToSizeClass(const QImage& icon)
{
    if (icon.isNull())
        return icon;
    const QRgb background = icon.pixel(icon.width() - 1, icon.height() - 1);
    int used = icon.width();
    bool done = false;
    for (int x = icon.width() - 1; x >= 0 && !done; --x) {
        for (int y = icon.height() - 1; y >= 0; --y) {
            if (icon.pixel(x, y) != background) {
                done = true;
                break;
            }
            used = x;
        }
    }
    for (const int size : {16, 24, 32, 48, 64, 96, 128, 256}) {
        if (used <= size) {
            used = size;
            break;
        }
    }
    QImage cut(used, used, QImage::Format_ARGB32_Premultiplied);
    cut.fill(Qt::transparent);
    QPainter painter(&cut);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, icon, 0, 0, std::min(used, icon.width()), std::min(used, icon.height()));
    return cut;
}

TPreviewLoad LoadPreview(const QString& path, bool allowText)
{
    TPreviewLoad load;
    const auto st = kvn::fs::statPath(path);
    if (!st)
        return load; // gone
    const QString name = path.section(QLatin1Char('/'), -1);
    QMimeDatabase mimes;
    QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (st->isRegular()) {
        // Opened without blocking; never a FIFO here, since only regular files get this far.
        auto file = kvn::fs::FileHandle::openRead(path);
        if (file) {
            const QByteArray head = ReadHead(*file, std::min<qint64>(st->size, kOrientationScanBytes));
            if (st->size <= kMaxPictureBytes && DecodePicture(*file, head, load.Image)) {
                load.Kind = TPreviewLoad::plPicture;
                return load;
            }
            type = mimes.mimeTypeForFileNameAndData(name, head.left(kPreviewTextBytes));
            if (allowText && LooksLikeText(type)) {
                load.Kind = TPreviewLoad::plText;
                load.Text = DecodeText(head.left(kPreviewTextBytes));
                return load;
            }
        }
        const QString thumbnail = FindSystemThumbnail(path, st->modifiedSeconds());
        if (!thumbnail.isEmpty() && load.Image.load(thumbnail, "png")) {
            load.Kind = TPreviewLoad::plThumbnail;
            return load;
        }
    } else if (st->isDirectory()) {
        type = mimes.mimeTypeForName(QStringLiteral("inode/directory"));
    }
    load.Kind = TPreviewLoad::plIcon;
    load.Image = QImage();
    load.IconName = type.iconName();
    load.GenericIconName = type.genericIconName();
    return load;
}
