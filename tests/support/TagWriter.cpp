/*
 * Builds the bytes of tagged audio files in memory; the functions keep no state and return
 * finished arrays. Small integer writers such as be32, le32 and syncsafe fix the byte order, and
 * the format builders join their results with ids and payloads. Callers nest builders from the
 * inside out, so a size is computed from a payload that is already complete: frames go into
 * id3v2Tag, items into mp4Udta and then mp4File, objects into asfHeader.
 */
#include "support/TagWriter.h"

namespace kvntest::tagwriter {

namespace {

QByteArray bytes(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

} // namespace

// Builders that need a 24-bit size drop the first byte with mid(1): 300 becomes 00 01 2C.
QByteArray be32(quint32 v)
{
    return bytes({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
}

QByteArray le32(quint32 v)
{
    return bytes({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
}

QByteArray le16(quint32 v)
{
    return bytes({char(v), char(v >> 8)});
}

// Seven bits go into each byte and the top bit stays clear: 300 = 2 * 128 + 44 becomes 00 00 02
// 2C.
QByteArray syncsafe(quint32 v)
{
    return bytes({char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)});
}

QByteArray id3v2Frame(int version, const QByteArray& id, const QByteArray& data, quint16 flags)
{
    const quint32 n = quint32(data.size());
    if (version == 2)
        return id + be32(n).mid(1) + data;
    // The size leaves out the 10-byte frame header. For 200 data bytes version 4 writes 00 00 01
    // 48, version 3 writes 00 00 00 C8.
    return id + (version == 4 ? syncsafe(n) : be32(n)) + bytes({char(flags >> 8), char(flags)}) + data;
}

// Encodings other than 0, 1 and 3 come out as big-endian UTF-16 without a byte-order mark. No
// terminator is added.
QByteArray id3v2Text(int encoding, const QString& text)
{
    QByteArray out(1, char(encoding));
    if (encoding == 0) {
        out += text.toLatin1();
    } else if (encoding == 3) {
        out += text.toUtf8();
    } else {
        if (encoding == 1)
            out += "\xFF\xFE";
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            out += encoding == 1 ? bytes({char(u), char(u >> 8)}) : bytes({char(u >> 8), char(u)});
        }
    }
    return out;
}

// The size field covers body and padding but not the 10-byte header in front of them.
QByteArray id3v2Tag(int version, const QByteArray& body, quint8 flags, int padding)
{
    const QByteArray all = body + QByteArray(padding, '\0');
    return QByteArray("ID3") + char(version) + char(0) + char(flags) + syncsafe(quint32(all.size())) + all;
}

QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                 const QByteArray& year, quint8 track, quint8 genre)
{
    auto field = [](const QByteArray& s, int n) {
        return s.left(n) + QByteArray(n - std::min<int>(n, s.size()), '\0');
    };
    QByteArray out = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4);
    // 3 + 30 + 30 + 30 + 4 + 30 + 1 gives 128 bytes. With a track, the comment gives up two bytes
    // for a zero marker and the track number.
    out += field("comment", track ? 28 : 30);
    if (track)
        out += QByteArray(1, '\0') + char(track);
    out += char(genre);
    return out;
}

// Lengths are zero-padded decimal text, 12 becoming 00012. The closing six digits count
// LYRICSBEGIN and the fields but not themselves, so an empty list gives 000011.
QByteArray lyrics3(const QList<QPair<QByteArray, QByteArray>>& fields)
{
    QByteArray block = "LYRICSBEGIN";
    for (const auto& [id, data] : fields)
        block += id + QByteArray::number(data.size()).rightJustified(5, '0') + data;
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

QByteArray apeTag(const QList<QPair<QByteArray, QByteArray>>& items, quint32 version)
{
    QByteArray body;
    for (const auto& [key, value] : items)
        body += le32(quint32(value.size())) + le32(0) + key + '\0' + value;
    // The footer takes 8 + 4 * 4 + 8 = 32 bytes, and its size field counts the items plus itself.
    return body + "APETAGEX" + le32(version) + le32(quint32(body.size() + 32)) +
           le32(quint32(items.size())) + le32(0) + QByteArray(8, '\0');
}

QByteArray mpegFrames(int count)
{
    QByteArray frame(417, '\x55');
    frame[0] = '\xFF';
    frame[1] = '\xFB'; // MPEG 1, Layer III, no CRC
    frame[2] = '\x90'; // 128 kbit/s, 44.1 kHz, no padding
    frame[3] = '\x00'; // stereo
    return frame.repeated(count);
}

QByteArray xingStream(quint32 frames, quint32 bytes, int count)
{
    QByteArray first = mpegFrames(1);
    // Offset 36 is the 4-byte frame header plus 32 bytes of stereo side information. Sixteen bytes
    // replace sixteen, so the frame stays 417 bytes long. `bytes` is the parameter here and hides
    // the helper of that name.
    first.replace(36, 16, "Xing" + be32(15) + be32(frames) + be32(bytes));
    return first + mpegFrames(count);
}

QByteArray flacStream(quint32 rate, int channels, quint64 samples,
                      const QList<QPair<int, QByteArray>>& blocks, int audio)
{
    QByteArray info(34, '\0');
    // Bytes 10 to 17 pack a 20-bit rate, channels - 1, sample bits - 1 and a 36-bit sample count.
    // For 44100 Hz (0x0AC44) and two channels, bytes 10 to 12 are 0A C4 42.
    info[10] = char(rate >> 12);
    info[11] = char(rate >> 4);
    info[12] = char((rate & 0x0F) << 4 | (channels - 1) << 1 | 0); // 16 bits: (15 >> 4) = 0
    info[13] = char(0xF0 | ((samples >> 32) & 0x0F));              // low bits of bits-1 = 15
    info.replace(14, 4, be32(quint32(samples)));
    QByteArray out = "fLaC";
    out += char(blocks.isEmpty() ? 0x80 : 0x00) + be32(34).mid(1) + info;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const bool last = i + 1 == blocks.size();
        out += char(blocks[i].first | (last ? 0x80 : 0)) + be32(quint32(blocks[i].second.size())).mid(1) +
               blocks[i].second;
    }
    return out + QByteArray(audio, '\x7A');
}

// Lengths count UTF-8 bytes, not characters. The framing byte that Ogg Vorbis needs is added by
// oggStream, because a FLAC block has none.
QByteArray vorbisComment(const QStringList& fields)
{
    const QByteArray vendor = "Korvane test writer";
    QByteArray out = le32(quint32(vendor.size())) + vendor + le32(quint32(fields.size()));
    for (const QString& f : fields) {
        const QByteArray bytes = f.toUtf8();
        out += le32(quint32(bytes.size())) + bytes;
    }
    return out;
}

namespace {

// A body that ends its packet gets a final lace below 255, which may be 0: 510 bytes give FF FF
// 00. With `ends` false the body must be a multiple of 255, or the remainder is missing from the
// laces.
QByteArray oggPage(const QByteArray& body, quint64 granule, quint32 number, bool continued, bool ends)
{
    QByteArray laces;
    qsizetype left = body.size();
    while (left >= 255) {
        laces += '\xFF';
        left -= 255;
    }
    if (ends)
        laces += char(left);
    QByteArray page = "OggS";
    page += char(0);
    page += char(continued ? 1 : 0);
    page += le32(quint32(granule)) + le32(quint32(granule >> 32)) + le32(0x4B56) + le32(number) + le32(0);
    page += char(laces.size());
    return page + laces + body;
}

} // namespace

QByteArray oggStream(int channels, quint32 rate, quint32 nominal, const QStringList& comments,
                     quint64 samples, int pageBody, int audio)
{
    QByteArray id = "\x01vorbis" + le32(0);
    id += char(channels);
    id += le32(rate) + le32(0) + le32(nominal) + le32(0) + bytes({char(0xB8), char(1)});
    QByteArray out = oggPage(id, 0, 0, false, true);
    const QByteArray packet = "\x03vorbis" + vorbisComment(comments) + char(1);
    quint32 number = 1;
    // Page bodies of whole 255-byte segments until the rest fits one page.
    const qsizetype chunk = std::max(255, pageBody / 255 * 255);
    qsizetype pos = 0;
    while (packet.size() - pos > chunk) {
        out += oggPage(packet.mid(pos, chunk), 0, number++, pos > 0, false);
        pos += chunk;
    }
    out += oggPage(packet.mid(pos), 0, number++, pos > 0, true);
    for (int left = audio; left > 0; left -= 200)
        out += oggPage(QByteArray(std::min(200, left), '\x33'), 0, number++, false, true);
    return out + oggPage(QByteArray(100, '\x33'), samples, number, false, true);
}

// The size includes the 8-byte header: a 400-byte payload is announced as 408.
QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    return be32(quint32(payload.size() + 8)) + type + payload;
}

QByteArray mp4Item(const QByteArray& type, const QByteArray& value)
{
    return box(type, box("data", be32(1) + be32(0) + value));
}

QByteArray mp4File(int mvhdVersion, quint32 scale, quint64 duration, const QByteArray& more)
{
    QByteArray mvhd = QByteArray(1, char(mvhdVersion)) + QByteArray(3, '\0');
    // Version 1 holds 64-bit times and duration. Version 0 holds 32-bit ones, so a larger duration
    // loses its upper half.
    if (mvhdVersion == 1)
        mvhd += QByteArray(16, '\0') + be32(scale) + be32(quint32(duration >> 32)) + be32(quint32(duration));
    else
        mvhd += QByteArray(8, '\0') + be32(scale) + be32(quint32(duration));
    mvhd += QByteArray(80, '\0');
    return box("ftyp", "M4A " + be32(0) + "isom") + box("free", QByteArray(8, '\0')) +
           box("mdat", QByteArray(400, '\x21')) + box("moov", box("mvhd", mvhd) + more);
}

QByteArray mp4Udta(const QByteArray& items, const QByteArray& extraUdtaBox)
{
    const QByteArray hdlr = box("hdlr", QByteArray(8, '\0') + "mdirappl" + QByteArray(9, '\0'));
    // Four bytes of version and flags precede the children of meta. The extra box becomes a
    // sibling of meta, not a child.
    return box("udta", box("meta", be32(0) + hdlr + box("ilst", items)) + extraUdtaBox);
}

QByteArray mp4SoundTrack(quint32 sampleSize, quint32 count, const QList<quint32>& entries)
{
    QByteArray stsz = be32(0) + be32(sampleSize) + be32(count);
    for (const quint32 e : entries)
        stsz += be32(e);
    const QByteArray hdlr = box("hdlr", QByteArray(8, '\0') + "soun" + QByteArray(12, '\0'));
    return box("trak", box("tkhd", QByteArray(84, '\0')) +
                           box("mdia", box("mdhd", QByteArray(24, '\0')) + hdlr +
                                           box("minf", box("stbl", box("stsd", QByteArray(8, '\0')) +
                                                                       box("stsz", stsz)))));
}

namespace {

// The first three GUID groups are stored little-endian, the rest as written: 75B22630-668E-11CF
// starts 30 26 B2 75 8E 66 CF 11. The text must hold 32 hex digits.
QByteArray guidBytes(const char* text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace('-', ""));
    QByteArray out;
    for (const int i : {3, 2, 1, 0, 5, 4, 7, 6})
        out += b[i];
    return out + b.mid(8);
}

QByteArray le64(quint64 v)
{
    return le32(quint32(v)) + le32(quint32(v >> 32));
}

} // namespace

// The appended zero unit is a terminator and counts in lengths taken from the result: "ab" gives 6
// bytes.
QByteArray utf16le(const QString& text)
{
    QByteArray out;
    for (const QChar c : text + QChar(0))
        out += le16(c.unicode());
    return out;
}

QByteArray asfObject(const char* guid, const QByteArray& payload)
{
    return guidBytes(guid) + le64(quint64(payload.size()) + 24) + payload;
}

QByteArray asfHeader(const QList<QByteArray>& objects)
{
    QByteArray body = le32(quint32(objects.size())) + bytes({1, 2});
    for (const QByteArray& o : objects)
        body += o;
    // The size ends with the last object and leaves out the 2000 filler bytes.
    return guidBytes("75B22630-668E-11CF-A6D9-00AA0062CE6C") + le64(quint64(body.size()) + 24) + body +
           QByteArray(2000, '\x44'); // a stand-in for the data object
}

QByteArray asfFileProperties(quint32 maxBitRate)
{
    QByteArray p(80, '\0');
    p.replace(76, 4, le32(maxBitRate)); // at 100 counted from the object's start
    return asfObject("8CABDCA1-A947-11CF-8EE4-00C00C205365", p);
}

QByteArray asfStreamProperties(quint16 channels, quint32 rate, quint32 byteRate)
{
    // Zeros fill the 54 bytes in front of the audio format. byteRate is in bytes per second, so
    // 128 kbit/s is passed as 16000.
    QByteArray p(54, '\0');
    p += le16(0x161) + le16(channels) + le32(rate) + le32(byteRate) + QByteArray(8, '\0');
    return asfObject("B7DC0791-A9B7-11CF-8EE6-00C00C205365", p);
}

QByteArray asfContentDescription(const QString& title, const QString& author)
{
    const QByteArray t = utf16le(title), a = utf16le(author);
    return asfObject("75B22633-668E-11CF-A6D9-00AA0062CE6C", le16(quint32(t.size())) +
                                                                 le16(quint32(a.size())) + le16(0) +
                                                                 le16(0) + le16(0) + t + a);
}

QByteArray asfExtended(const QList<std::tuple<QString, int, QByteArray>>& attributes)
{
    QByteArray p = le16(quint32(attributes.size()));
    for (const auto& [name, type, value] : attributes) {
        const QByteArray n = utf16le(name);
        p += le16(quint32(n.size())) + n + le16(quint32(type)) + le16(quint32(value.size())) + value;
    }
    return asfObject("D2D0A440-E307-11D2-97F0-00A0C95EA850", p);
}

QByteArray realMedia(const QList<QPair<QByteArray, QByteArray>>& chunks)
{
    auto be16 = [](quint32 v) { return bytes({char(v >> 8), char(v)}); };
    // This header is 4 + 4 + 2 + 4 + 4 = 18 bytes long. Chunk sizes likewise include their own
    // 10-byte prefix.
    QByteArray out = ".RMF" + be32(18) + be16(0) + be32(0) + be32(quint32(chunks.size()));
    for (const auto& [id, body] : chunks)
        out += id + be32(quint32(body.size() + 10)) + be16(0) + body;
    return out;
}

// Each text follows a 16-bit big-endian length and has no terminator; the empty last one is just
// 00 00.
QByteArray rmContent(const QByteArray& title, const QByteArray& author)
{
    auto text = [](const QByteArray& s) { return bytes({char(s.size() >> 8), char(s.size())}) + s; };
    return text(title) + text(author) + text("(c)") + text("");
}

} // namespace kvntest::tagwriter
