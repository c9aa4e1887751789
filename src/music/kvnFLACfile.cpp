/*
 * Reads a FLAC file's audio properties and song tags from its metadata blocks, without decoding
 * audio. The fixed-size head after any ID3v2 tag gives the stream information, then a walk from
 * block to block looks for the Vorbis comment. Where the walk stops is taken as the start of the
 * audio, from which the bitrate follows.
 */
#include "music/kvnFLACfile.h"

#include "music/kvnTagBytes.h"
#include "music/kvnVorbisComment.h"
#include "platform/BoundedFile.h"

#include <cmath>

using namespace kvn::tags;

bool TFLACfile::ReadFromFile(kvn::fs::BoundedFile& file)
{
    *this = TFLACfile();
    ID3v2.ReadFromFile(file);
    const qint64 start = ID3v2.Exists ? ID3v2.Size : 0;
    QByteArray head;
    if (!file.readExact(start, 42, head) || !head.startsWith("fLaC"))
        return false;
    Marker = true;
    // Skips the 4-byte marker and the 4-byte block header, so offsets into info count from the
    // block's body.
    const QByteArray info = head.mid(8);
    // 20 bits across three bytes: 0A C4 42 gives 40960 + 3136 + 4 = 44100 Hz.
    SampleRate = byteAt(info, 10) << 12 | byteAt(info, 11) << 4 | byteAt(info, 12) >> 4;
    Channels = quint8(((byteAt(info, 12) >> 1) & 7) + 1);
    BitsPerSample = quint8(((byteAt(info, 12) & 1) << 4 | byteAt(info, 13) >> 4) + 1);
    // The 36-bit sample count, all of it.
    Samples = quint64(byteAt(info, 13) & 0x0F) << 32 | be32(info, 14);
    qint64 pos = start + 8 + be24(head, 5);
    bool last = byteAt(head, 4) & 0x80;
    bool commentSeen = false;
    // Every block moves on by its 4 header bytes at least. Pictures and blocks of types this reader
    // does not know are passed over; type 127 is forbidden and marks a broken stream.
    while (!last) {
        QByteArray block;
        if (!file.readExact(pos, 4, block))
            break;
        const quint32 type = byteAt(block, 0) & 0x7F;
        const quint32 size = be24(block, 1);
        last = byteAt(block, 0) & 0x80;
        if (size < 1)
            break;
        if (type == 127) {
            // Without samples Valid() fails, so the read returns false though tags already found
            // stay set.
            Samples = 0;
            break;
        }
        if (type == 4 && !commentSeen) {
            commentSeen = true;
            TVorbisComment comment;
            comment.Parse(file.readAt(pos + 4, size));
            Vendor = comment.Vendor;
            Exists = comment.Count > 0;
            const std::pair<const char*, QString*> known[] = {{"TRACKNUMBER", &TrackString},
                                                              {"ARTIST", &Artist},
                                                              {"ALBUM", &Album},
                                                              {"TITLE", &Title},
                                                              {"DATE", &Year},
                                                              {"GENRE", &Genre}};
            // When a field repeats, its first non-empty value wins.
            for (const auto& [name, value] : comment.Fields)
                for (const auto& [wanted, field] : known)
                    if (name == wanted && field->isEmpty())
                        *field = value;
        }
        pos += 4 + qint64(size);
    }
    if (Valid()) {
        AudioOffset = pos;
        // Bytes to kbit/s: 30,000,000 bytes over 240 s give 1000. Valid() above ensures a non-zero
        // duration.
        const double rate = std::nearbyint(double(file.size() - AudioOffset) / 1000 * 8 / Duration());
        Bitrate = rate > 0 && rate < 1e9 ? quint32(rate) : 0;
    }
    return Valid();
}

bool TFLACfile::Valid() const
{
    // A sample count of 0, which FLAC uses for an unknown length, also fails here.
    return Marker && Channels > 0 && SampleRate > 0 && BitsPerSample > 0 && Samples > 0;
}

double TFLACfile::Duration() const
{
    return Valid() ? double(Samples) / SampleRate : 0;
}
