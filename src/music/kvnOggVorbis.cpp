#include "music/kvnOggVorbis.h"

#include "music/kvnID3v2.h"
#include "music/kvnTagBytes.h"
#include "music/kvnVorbisComment.h"
#include "platform/BoundedFile.h"

#include <cmath>
#include <cstring>

using namespace kvn::tags;

namespace {

constexpr qint64 kPageHeader = 27;
// How far back from the end the last page is looked for: a file whose last page starts further
// back (trailing bytes of another kind) is measured by its nominal bit rate instead.
constexpr qint64 kTailSearch = 50 * 241 + 10;
// A comment header with pictures in it may be large; what lies beyond this is not needed for the
// text fields.
constexpr qint64 kMaxPacket = 4 * 1024 * 1024;

// The first two packets of the stream (identification and comment header), joined across pages.
void readHeaderPackets(kvn::fs::BoundedFile& file, qint64 pos, QByteArray packets[2])
{
    int index = 0;
    while (index < 2) {
        const QByteArray head = file.readAt(pos, kPageHeader + 255);
        if (head.size() < kPageHeader || !head.startsWith("OggS"))
            return;
        const int segments = quint8(head[26]);
        if (head.size() < kPageHeader + segments)
            return;
        qint64 bodySize = 0;
        for (int s = 0; s < segments; ++s)
            bodySize += quint8(head[kPageHeader + s]);
        const qint64 bodyStart = pos + kPageHeader + segments;
        const QByteArray body = file.readAt(bodyStart, bodySize);
        qint64 at = 0;
        for (int s = 0; s < segments && index < 2; ++s) {
            const int lace = quint8(head[kPageHeader + s]);
            if (packets[index].size() < kMaxPacket)
                packets[index] += body.mid(at, lace);
            at += lace;
            if (lace < 255)
                ++index;
        }
        if (body.size() < bodySize)
            return;
        pos = bodyStart + bodySize;
    }
}

} // namespace

bool TOggVorbis::ReadFromFile(kvn::fs::BoundedFile& file)
{
    *this = TOggVorbis();
    FileSize = file.size();
    ID3v2Size = TID3v2::TagSizeOf(file);
    QByteArray packets[2];
    readHeaderPackets(file, ID3v2Size, packets);
    const QByteArray& id = packets[0];
    if (id.size() < 30 || !id.startsWith("\x01vorbis"))
        return false;
    ChannelModeID = quint8(id[11]);
    SampleRate = le32(id, 12);
    BitRateNominal = le32(id, 20) / 1000;
    if (packets[1].startsWith("\x03vorbis")) {
        TVorbisComment comment;
        comment.Parse(packets[1].mid(7));
        Vendor = comment.Vendor;
        QString fields[9];
        static const char* const kNames[9] = {"TITLE", "ARTIST",  "ALBUM",     "TRACKNUMBER", "DATE",
                                              "GENRE", "COMMENT", "PERFORMER", "DESCRIPTION"};
        // A later field of the same name replaces an earlier one.
        for (const auto& [name, value] : comment.Fields)
            for (int i = 0; i < 9; ++i)
                if (name == kNames[i])
                    fields[i] = trimmed(value.left(500));
        Title = fields[0];
        Artist = fields[1].isEmpty() ? fields[7] : fields[1];
        Album = fields[2];
        Track = quint8(leadingNumber(fields[3]) & 0xFF);
        Date = fields[4];
        Genre = fields[5];
        Comment = fields[6].isEmpty() ? fields[8] : fields[6];
    }
    readSamples(file);
    return true;
}

void TOggVorbis::readSamples(kvn::fs::BoundedFile& file)
{
    // The last page lies near the end; its granule position is the stream's sample count. The
    // tail is read in one piece and searched backwards in place for the last page header that
    // lies whole within it.
    const qint64 from = std::max(ID3v2Size, FileSize - kTailSearch);
    if (FileSize - from < kPageHeader)
        return;
    const QByteArray tail = file.readAt(from, FileSize - from);
    const char* data = tail.constData();
    for (qint64 end = tail.size() - kPageHeader + 1; end > 0;) {
        const void* found = memrchr(data, 'O', size_t(end));
        if (!found)
            return;
        const qint64 p = static_cast<const char*>(found) - data;
        if (std::memcmp(data + p, "OggS", 4) == 0) {
            const quint64 granule = le64(tail, p + 6);
            Samples = granule < (quint64(1) << 62) ? granule : 0; // -1: no packet ends on the page
            return;
        }
        end = p;
    }
}

double TOggVorbis::Duration() const
{
    if (Samples > 0 && SampleRate > 0)
        return double(Samples) / SampleRate;
    if (BitRateNominal > 0 && ChannelModeID > 0)
        return double(FileSize - ID3v2Size) / BitRateNominal / ChannelModeID / 125 * 2;
    return 0;
}

quint32 TOggVorbis::BitRate() const
{
    const double duration = Duration();
    if (duration <= 0)
        return 0;
    const double rate = std::nearbyint(double(FileSize - ID3v2Size) / duration / 125);
    return rate > 0 && rate < 1e9 ? quint32(rate) : 0;
}

bool TOggVorbis::Valid() const
{
    return (ChannelModeID == 1 || ChannelModeID == 2 || ChannelModeID == 6) && SampleRate >= 1 &&
           Duration() > 0.1 && BitRate() != 0;
}
