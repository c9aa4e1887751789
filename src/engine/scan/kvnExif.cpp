#include "engine/scan/kvnExif.h"

#include "platform/PosixFs.h"

#include <unistd.h>

namespace {

constexpr quint8 kMarkerPrefix = 0xFF;
constexpr quint8 kSOI = 0xD8;
constexpr quint8 kSOS = 0xDA;
constexpr quint8 kAPP1 = 0xE1;

// Bounds against hostile files. Encoders write a handful of segments before the start of scan
// (a split ICC profile, the largest case, has at most 255 chunks) and at most a few fill bytes
// before a marker; past these limits the file is not a picture worth comparing.
constexpr int kMaxSegments = 4096;
constexpr int kMaxFillBytes = 65536;

// ISO/IEC 10918-1: TEM, RSTn, SOI, EOI and the reserved 0x01 stand alone without a length.
bool hasNoLength(quint8 marker)
{
    return marker < 0x02 || (marker >= 0xD0 && marker <= 0xD9);
}

class BufferSource
{
public:
    explicit BufferSource(QByteArrayView data) : m_data(data) {}

    bool readByte(quint8& b)
    {
        if (m_pos >= m_data.size())
            return false;
        b = quint8(m_data[m_pos++]);
        return true;
    }
    void skip(qint64 n) { m_pos += n; }
    qint64 pos() const { return m_pos; }

private:
    QByteArrayView m_data;
    qint64 m_pos = 0;
};

// Reads the file through a small window and skips segment bodies with a seek, so only the
// segment headers are read.
class FileSource
{
public:
    explicit FileSource(kvn::fs::FileHandle& file) : m_file(file) {}

    bool readByte(quint8& b)
    {
        if (m_pos < m_windowStart || m_pos >= m_windowStart + m_windowSize) {
            if (::lseek(m_file.fd(), m_pos, SEEK_SET) != m_pos)
                return false;
            auto n = m_file.read(m_window, sizeof m_window);
            if (!n || *n <= 0)
                return false;
            m_windowStart = m_pos;
            m_windowSize = *n;
        }
        b = quint8(m_window[m_pos - m_windowStart]);
        ++m_pos;
        return true;
    }
    void skip(qint64 n) { m_pos += n; }
    qint64 pos() const { return m_pos; }

private:
    kvn::fs::FileHandle& m_file;
    char m_window[4096];
    qint64 m_windowStart = 0;
    qint64 m_windowSize = 0;
    qint64 m_pos = 0;
};

template <typename Source> void walkSegments(Source& src, const TJpegSegmentProc& proc)
{
    quint8 b0 = 0, b1 = 0;
    if (!src.readByte(b0) || !src.readByte(b1) || b0 != kMarkerPrefix || b1 != kSOI)
        return;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        quint8 marker = 0;
        int fill = 0;
        do {
            if (!src.readByte(marker) || ++fill > kMaxFillBytes)
                return;
        } while (marker == kMarkerPrefix);
        const qint64 start = src.pos() - 2;
        quint16 length = 0;
        if (!hasNoLength(marker)) {
            quint8 hi = 0, lo = 0;
            if (!src.readByte(hi) || !src.readByte(lo))
                return;
            length = quint16((hi << 8) | lo);
            // The length counts its own two bytes; less than that would step backwards and
            // walk the same bytes forever.
            if (length < 2)
                return;
            src.skip(length - 2);
        }
        proc(marker, quint32(length) + 2, start);
        if (marker == kSOS)
            return;
    }
}

// One block from the start of the file; an error when it cannot be opened or read.
kvn::Result<QByteArray> readFirstBlock(const QString& fileName)
{
    auto file = kvn::fs::FileHandle::openRead(fileName);
    if (!file)
        return file.error();
    QByteArray block(TKvnHash::kShortBlock, Qt::Uninitialized);
    auto n = file->readFully(block.data(), block.size());
    if (!n)
        return n.error();
    block.truncate(*n);
    return block;
}

} // namespace

void ScanJpegSegments(const QString& FileName, const TJpegSegmentProc& Proc)
{
    auto file = kvn::fs::FileHandle::openRead(FileName);
    if (!file)
        return;
    FileSource src(*file);
    walkSegments(src, Proc);
}

void ScanJpegSegments(QByteArrayView Data, const TJpegSegmentProc& Proc)
{
    BufferSource src(Data);
    walkSegments(src, Proc);
}

bool GetExifLocation(TEXIFLocation& Location, const QString& FileName)
{
    TEXIFLocation found;
    ScanJpegSegments(FileName, [&found](quint8 marker, quint32 size, qint64 offset) {
        if (marker == kAPP1 && size != 0)
            found.append({offset, size});
    });
    Location = found;
    return !Location.isEmpty();
}

void HashBlockWithoutExif(QByteArray Block, const TEXIFLocation& Location, TKvnHash& Hash)
{
    const qint64 n = Block.size();
    for (const TEXIFOffset& seg : Location) {
        if (seg.Offset < 0 || seg.Offset >= n)
            continue;
        const qint64 end = qMin(n, seg.Offset + qint64(seg.Len));
        std::fill(Block.begin() + seg.Offset, Block.begin() + end, '\0');
    }
    Hash.BeginCalc(TKvnHash::TType::Full);
    Hash.Calc(Block.constData(), Block.size());
    Hash.EndCalc(TKvnHash::TType::Full);
}

kvn::Status HashWithoutExif(const QString& FileName, const TEXIFLocation& Location, TKvnHash& Hash)
{
    auto block = readFirstBlock(FileName);
    if (!block)
        return block.error();
    HashBlockWithoutExif(std::move(*block), Location, Hash);
    return {};
}

bool SameImageIgnoringExif(const QString& FileName1, const QString& FileName2)
{
    TEXIFLocation loc1, loc2;
    if (!GetExifLocation(loc1, FileName1) || !GetExifLocation(loc2, FileName2))
        return false;
    TKvnHash h1, h2;
    if (!HashWithoutExif(FileName2, loc2, h2) || !HashWithoutExif(FileName1, loc1, h1))
        return false;
    return TKvnHash::EqualAndKnown(h1, h2, TKvnHash::TType::Full);
}
