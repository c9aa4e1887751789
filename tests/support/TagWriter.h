#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <tuple>

// Builders of tagged audio bytes that the encoders do not write: odd ID3v2 versions and flags,
// Lyrics3 blocks, APE tags, FLAC block sequences and Ogg pages, for the tag reader tests.
namespace kvntest::tagwriter {

QByteArray be32(quint32 v);
QByteArray le32(quint32 v);
QByteArray le16(quint32 v);
QByteArray syncsafe(quint32 v);

// An ID3v2 frame: version 2 has 3-letter names and 3-byte sizes; version 4 stores syncsafe sizes.
QByteArray id3v2Frame(int version, const QByteArray& id, const QByteArray& data, quint16 flags = 0);
// A text frame's data: an encoding byte and the text in that encoding (1 with a little-endian
// byte-order mark).
QByteArray id3v2Text(int encoding, const QString& text);
// A tag header with `flags` in front of `body`, padded with `padding` zero bytes.
QByteArray id3v2Tag(int version, const QByteArray& body, quint8 flags = 0, int padding = 0);
// The 128-byte ID3v1 tag; track > 0 makes it version 1.1.
QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                 const QByteArray& year, quint8 track, quint8 genre);
// A Lyrics3 version 2 block of (identifier, data) fields with its size footer.
QByteArray lyrics3(const QList<QPair<QByteArray, QByteArray>>& fields);
// An APE tag (items then footer) of (key, value) items.
QByteArray apeTag(const QList<QPair<QByteArray, QByteArray>>& items, quint32 version = 2000);
// `count` MPEG 1 Layer III frames at 128 kbit/s, 44.1 kHz, stereo, no padding (417 bytes each).
QByteArray mpegFrames(int count);
// A first frame holding a Xing header that announces `frames` frames and `bytes` bytes, then
// `count` plain frames.
QByteArray xingStream(quint32 frames, quint32 bytes, int count);
// A FLAC stream: STREAMINFO (rate, channels, samples), then the given blocks (type, data), the last
// one flagged last, then `audio` bytes of frames.
QByteArray flacStream(quint32 rate, int channels, quint64 samples,
                      const QList<QPair<int, QByteArray>>& blocks, int audio = 1000);
// The data of a Vorbis comment block ("NAME=value" texts).
QByteArray vorbisComment(const QStringList& fields);
// An Ogg Vorbis stream: id header page, comment packet (split over pages of at most `pageBody`
// bytes), and a last page whose granule position is `samples`, after `audio` bytes of filler pages.
QByteArray oggStream(int channels, quint32 rate, quint32 nominal, const QStringList& comments,
                     quint64 samples, int pageBody = 65025, int audio = 4000);

// An MP4 box of `type` around `payload`.
QByteArray box(const QByteArray& type, const QByteArray& payload);
// An iTunes item (e.g. "\xA9nam") holding one data box with `value`.
QByteArray mp4Item(const QByteArray& type, const QByteArray& value);
// moov/mvhd (version 0 or 1) with the time scale and duration, then `more` boxes inside moov.
QByteArray mp4File(int mvhdVersion, quint32 scale, quint64 duration, const QByteArray& more);
// moov/udta/meta/ilst with the items.
QByteArray mp4Udta(const QByteArray& items, const QByteArray& extraUdtaBox = {});
// An audio trak whose stsz has a constant sample size, or the given entries when it is 0.
QByteArray mp4SoundTrack(quint32 sampleSize, quint32 count, const QList<quint32>& entries = {});

// An ASF object: GUID text ("75B22633-668E-...") and payload after the 24-byte object header.
QByteArray asfObject(const char* guid, const QByteArray& payload);
// An ASF header object around the objects; count is their number.
QByteArray asfHeader(const QList<QByteArray>& objects);
QByteArray asfFileProperties(quint32 maxBitRate);
QByteArray asfStreamProperties(quint16 channels, quint32 rate, quint32 byteRate);
QByteArray asfContentDescription(const QString& title, const QString& author);
// Extended content attributes: (name, type, value bytes).
QByteArray asfExtended(const QList<std::tuple<QString, int, QByteArray>>& attributes);
QByteArray utf16le(const QString& text);

// A RealMedia file: .RMF, then the chunks (identifier, body).
QByteArray realMedia(const QList<QPair<QByteArray, QByteArray>>& chunks);
QByteArray rmContent(const QByteArray& title, const QByteArray& author);

} // namespace kvntest::tagwriter
