#include "core/ui/kvnModalForms.h"
#include "support/EventWait.h"
#include "support/FakeMainWindow.h"
#include "support/WriteFile.h"
#include "views/results/kvnFilePreview.h"

#include <gtest/gtest.h>
#include <functional>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QImageWriter>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// A 40 x 20 picture, red on the left half and blue on the right: after a quarter turn the colour
// at the top says which way it went.
QImage TwoColours()
{
    QImage image(40, 20, QImage::Format_RGB32);
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 20; ++y)
            image.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// An EXIF block (big-endian TIFF) with an orientation tag, or with no entry at all for 0.
QByteArray ExifBlock(int orientation)
{
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    if (orientation == 0) {
        tiff += QByteArray(6, '\0'); // no entries, no next directory
    } else {
        tiff += QByteArray("\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00", 11) + char(orientation) +
                QByteArray(2, '\0') + QByteArray(4, '\0');
    }
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray Segment(char marker, const QByteArray& payload)
{
    const int length = int(payload.size()) + 2;
    return QByteArray("\xff", 1) + marker + char(length >> 8) + char(length & 0xff) + payload;
}

// A JPEG of TwoColours with optional segments right after the start marker and bytes after the end.
QByteArray Jpeg(const QByteArray& segments, const QByteArray& trailer = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(TwoColours()));
    QByteArray data = buffer.data();
    return data.left(2) + segments + data.mid(2) + trailer;
}

// A PNG with text chunks as the desktop's thumbnailers write them (Qt's own writer cannot
// write a key holding "::").
QByteArray PngWithText(const QImage& image, const QList<QPair<QByteArray, QByteArray>>& texts)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "png"));
    const QByteArray png = buffer.data();
    const qsizetype afterHeader = 8 + 8 + 13 + 4; // signature, then the IHDR chunk
    QByteArray chunks;
    for (const auto& [key, value] : texts) {
        const QByteArray body = "tEXt" + key + '\0' + value;
        const quint32 length = quint32(body.size() - 4);
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
        // Big-endian length, type and data, big-endian CRC of type and data.
        chunks += QByteArray(1, char(length >> 24)) + char(length >> 16) + char(length >> 8) + char(length);
        chunks += body;
        chunks += QByteArray(1, char(crc >> 24)) + char(crc >> 16) + char(crc >> 8) + char(crc);
    }
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

bool Reddish(QRgb c)
{
    return qRed(c) > 150 && qBlue(c) < 100;
}

class FilePreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
        auto* layout = new QVBoxLayout(&area);
        layout->addWidget(&caption);
        layout->addWidget(&image);
        image.setMinimumSize(200, 200);
        area.resize(220, 260);
        area.show();
        QObject::connect(&preview(), &TFilePreview::PreviewShown, &area,
                         [this](TPreviewState s) { shown << s; });
    }
    void TearDown() override
    {
        preview().ClearFilePreview(&image, &caption, true);
        qputenv("XDG_CACHE_HOME", savedCache);
    }
    static TFilePreview& preview() { return TFilePreview::Instance(); }
    QString file(const QString& name, const QByteArray& data)
    {
        return kvntest::WriteFile(dir.filePath(name), data);
    }
    // Shows a file and waits for its preview; the answer is the state it reached.
    TPreviewState show(const QString& path)
    {
        const qsizetype before = shown.size();
        preview().ShowFilePreview(path, &image, &caption);
        EXPECT_TRUE(waitUntil([&] { return shown.size() > before; })) << path.toStdString();
        return preview().GetPreviewState();
    }

    QTemporaryDir dir;
    QByteArray savedCache;
    QWidget area;
    QLabel caption;
    QLabel image;
    QList<TPreviewState> shown;
};

TEST_F(FilePreviewTest, Pictures_turnedUprightByTagOrMark)
{
    enum Top
    {
        RedTop,
        BlueTop,
        RedLeft,
        BlueLeft
    };
    const struct
    {
        const char* name;
        QByteArray segments;
        QByteArray trailer;
        QSize size;
        Top expect;
    } cases[] = {
        {"no orientation", {}, {}, {40, 20}, RedLeft},
        {"tag 6: quarter turn clockwise", Segment('\xe1', ExifBlock(6)), {}, {20, 40}, RedTop},
        {"tag 8: quarter turn back", Segment('\xe1', ExifBlock(8)), {}, {20, 40}, BlueTop},
        {"tag 3: half turn", Segment('\xe1', ExifBlock(3)), {}, {40, 20}, BlueLeft},
        {"mark Rotated 90 left",
         Segment('\xe1', ExifBlock(0)) + Segment('\xfe', "Rotated 90 left"),
         {},
         {20, 40},
         BlueTop},
        {"mark Rotated 90 right",
         Segment('\xe1', ExifBlock(0)) + Segment('\xfe', "Rotated 90 right"),
         {},
         {20, 40},
         RedTop},
        {"Apple roll 180",
         Segment('\xe1', ExifBlock(0)) +
             Segment('\xfe', "<apple-fi:AngleInfoRoll>180</apple-fi:AngleInfoRoll>"),
         {},
         {40, 20},
         BlueLeft},
        {"mark without Exif stays", Segment('\xfe', "Rotated 90 left"), {}, {40, 20}, RedLeft},
        {"mark in the last bytes", {}, "Exif Rotated 180", {40, 20}, BlueLeft},
        {"tag wins over a mark, never both",
         Segment('\xe1', ExifBlock(6)) + Segment('\xfe', "Rotated 180"),
         {},
         {20, 40},
         RedTop},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("p%1.jpg").arg(n++), Jpeg(c.segments, c.trailer));
        ASSERT_EQ(show(path), psPicture);
        const QImage shownImage = preview().ShownImage();
        ASSERT_EQ(shownImage.size(), c.size);
        const QRgb topLeft = shownImage.pixel(2, 2);
        const bool red = Reddish(topLeft);
        EXPECT_EQ(red, c.expect == RedTop || c.expect == RedLeft) << std::hex << topLeft;
        ASSERT_FALSE(image.pixmap().isNull());
        EXPECT_EQ(caption.text(), path.section(QLatin1Char('/'), -1));
    }
}

TEST_F(FilePreviewTest, TextFile_shownInAWindowOverThePicture)
{
    const QString path = file(QStringLiteral("notes.txt"), "first line\nsecond line\n");
    ASSERT_EQ(show(path), psHandler);
    QPlainTextEdit* text = preview().TextWindow();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->toPlainText(), QStringLiteral("first line\nsecond line\n"));
    EXPECT_EQ(text->geometry(), image.geometry());
    EXPECT_EQ(preview().GetPreviewFileName(), path);

    // A large text shows its start only.
    const QString big = file(QStringLiteral("big.log"), QByteArray(kPreviewTextBytes * 4, 'a'));
    ASSERT_EQ(show(big), psHandler);
    EXPECT_EQ(preview().TextWindow()->toPlainText().size(), kPreviewTextBytes);

    // Anything else in its place takes the text window away.
    ASSERT_EQ(show(file(QStringLiteral("x.jpg"), Jpeg({}))), psPicture);
    EXPECT_EQ(preview().TextWindow(), nullptr);
}

// The preview is cleared from event handlers, some of which run while the text window is still
// handling an event of its own (its leave event as the pointer enters a button with a hint).
TEST_F(FilePreviewTest, TextWindow_clearedInsideItsOwnEvent_goesOnceTheEventIsDone)
{
    ASSERT_EQ(show(file(QStringLiteral("notes.txt"), "a few words\n")), psHandler);
    QPointer<QPlainTextEdit> text = preview().TextWindow();
    ASSERT_FALSE(text.isNull());
    bool aliveAfterClear = false;
    struct TClearOnLeave : QObject
    {
        std::function<void()> onLeave;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Leave)
                onLeave();
            return false;
        }
    } filter;
    filter.onLeave = [&] {
        preview().ClearFilePreview(&image, &caption, true);
        aliveAfterClear = !text.isNull();
    };
    text->installEventFilter(&filter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(text.data(), &leave);
    EXPECT_TRUE(aliveAfterClear) << "deleted while its own event was being delivered";
    EXPECT_EQ(preview().TextWindow(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return text.isNull(); }));
}

TEST_F(FilePreviewTest, FifoAndHugeFile_neverHoldUpTheWindow)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge.jpg"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xff\xd8\xff", 3); // a JPEG start, then 64 GiB of nothing (sparse)
        ASSERT_TRUE(f.resize(qint64(64) << 30));
    }
    for (const QString& path : {fifo, huge}) {
        SCOPED_TRACE(path.toStdString());
        preview().ShowFilePreview(path, &image, &caption);
        // The call came back before the file was looked at: the work is on a worker.
        EXPECT_EQ(preview().GetPreviewState(), psNone);
        EXPECT_EQ(caption.text(), path.section(QLatin1Char('/'), -1));
        const qsizetype before = shown.size();
        ASSERT_TRUE(waitUntil([&] { return shown.size() > before; }));
        EXPECT_EQ(preview().GetPreviewState(), psIcon);
        EXPECT_FALSE(preview().ShownImage().isNull()); // the style's icon, no theme needed
    }
}

TEST_F(FilePreviewTest, SystemThumbnail_usedWhileItMatchesTheFile)
{
    const QString path = file(QStringLiteral("a b é.bin"), QByteArray("\x00\x01\x02\x03 binary", 11));
    struct stat st;
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    // The key as the desktop writes it: the MD5 of the file's URI.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    ASSERT_TRUE(uri.contains("a%20b%20%C3%A9.bin"));
    const QString folder = dir.filePath(QStringLiteral("cache/thumbnails/large"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString thumb =
        folder + QLatin1Char('/') +
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    auto writeThumb = [&](qint64 mtime) {
        QImage green(128, 64, QImage::Format_RGB32);
        green.fill(qRgb(0, 200, 0));
        kvntest::WriteFile(
            thumb, PngWithText(green, {{"Thumb::URI", uri}, {"Thumb::MTime", QByteArray::number(mtime)}}));
    };

    writeThumb(st.st_mtime);
    ASSERT_EQ(show(path), psThumbnail);
    EXPECT_EQ(preview().ShownImage().pixel(5, 5), qRgb(0, 200, 0));

    // The file changed after the thumbnail was made: the thumbnail no longer counts.
    writeThumb(st.st_mtime - 100);
    preview().ClearFilePreview(&image, &caption, false);
    EXPECT_EQ(show(path), psIcon);
}

TEST_F(FilePreviewTest, SameFileTwice_loadedOnceUntilCleared)
{
    const QString path = file(QStringLiteral("one.txt"), "one");
    ASSERT_EQ(show(path), psHandler);
    preview().ShowFilePreview(path, &image, &caption);
    runEventsFor(200);
    EXPECT_EQ(shown.size(), 1);
    preview().ClearFilePreview(&image, &caption, false);
    EXPECT_EQ(preview().GetPreviewState(), psNone);
    EXPECT_TRUE(caption.text().isEmpty());
    EXPECT_EQ(preview().TextWindow(), nullptr);
    EXPECT_EQ(show(path), psHandler);
}

TEST_F(FilePreviewTest, VanishedFile_clearsTheCaption)
{
    const QString path = file(QStringLiteral("gone.txt"), "x");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(show(path), psNone);
    EXPECT_TRUE(caption.text().isEmpty());
    EXPECT_TRUE(preview().GetPreviewFileName().isEmpty());
}

TEST_F(FilePreviewTest, WithADialogOpen_nothingIsLaidOverTheMainWindow)
{
    kvntest::FakeMainWindow main;
    InstallModalFormWatch();
    InstallFilePreviewHooks();
    const QString text = file(QStringLiteral("t.txt"), "text");

    // A text shown before the dialog steps aside while it is open and comes back after.
    ASSERT_EQ(show(text), psHandler);
    {
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        ASSERT_TRUE(waitUntil([] { return GetModalFormCount() > 0; }));
        EXPECT_FALSE(preview().TextWindow()->isVisible());
        dialog.close();
    }
    EXPECT_TRUE(waitUntil([] { return preview().TextWindow() && preview().TextWindow()->isVisible(); }));

    // Asked for while the dialog is open: the icon, and the text once the dialog has gone.
    preview().ClearFilePreview(&image, &caption, false);
    {
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        ASSERT_TRUE(waitUntil([] { return GetModalFormCount() > 0; }));
        EXPECT_EQ(show(text), psIcon);
        EXPECT_TRUE(preview().GetPreviewFileName().isEmpty());
        dialog.close();
    }
    EXPECT_TRUE(waitUntil([] { return preview().GetPreviewState() == psHandler; }));
    SetModalFormHooks({});
    RemoveModalFormWatch();
}

TEST(PreviewIcon, CutToTheSizeClassOfItsArtwork)
{
    const struct
    {
        const char* name;
        int artwork; // width of the opaque square in the top-left corner of a 256 slot
        int expected;
    } cases[] = {
        {"48 in 256", 48, 48},
        {"20 rounds up to 24", 20, 24},
        {"100 rounds up to 128", 100, 128},
        {"fills the slot", 256, 256},
        // Nothing but background: the smallest size, as the rule gives.
        {"background only", 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage slot(256, 256, QImage::Format_ARGB32);
        slot.fill(Qt::transparent);
        for (int x = 0; x < c.artwork; ++x)
            for (int y = 0; y < c.artwork; ++y)
                slot.setPixel(x, y, qRgba(x, 20, 30, 255)); // no column like its neighbour
        const QImage cut = CropIconToSizeClass(slot);
        EXPECT_EQ(cut.size(), QSize(c.expected, c.expected));
        if (c.artwork > 0) {
            EXPECT_EQ(cut.pixel(0, 0), qRgba(0, 20, 30, 255));
        }
    }
}

} // namespace
