/*
 * Locates the first MPEG audio frame behind an ID3v2 tag and works out bit rate and duration from
 * it. ReadFromFile reads the tags first, because the frame search starts where the ID3v2 tag ends.
 * A candidate header counts only when a matching second header stands exactly one frame length
 * later. BitRate and Duration then use the frame totals of a Xing or VBRI block if one was found,
 * and otherwise the header's own rate and the byte span of the audio.
 */
#include "music/kvnMPEGaudio.h"

#include "music/kvnTagBytes.h"
#include "platform/BoundedFile.h"

#include <cmath>

using namespace kvn::tags;

namespace {

constexpr qint64 kBlock = 3458;
constexpr qint64 kSearch = kBlock / 2;

// The raw two version bits of a header, also the row index of kSampleRates. The value 1 is
// reserved, so its row there is all zeros.
enum Version : quint8
{
    kMpeg25 = 0,
    kMpeg2 = 2,
    kMpeg1 = 3
};
// The raw layer bits count down from layer I, hence the 3 - layer in lookups of kBitRates.
enum Layer : quint8
{
    kLayer3 = 1,
    kLayer2 = 2,
    kLayer1 = 3
};

// kbit/s by [MPEG 1 ? 0 : 1][layer I, II, III][index].
constexpr quint16 kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr quint32 kSampleRates[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// Reads four bytes, so the caller checks that i + 4 fits. Besides the sync bits it refuses the
// reserved version, layer, sample rate and emphasis, and bit rate indexes 0 and 15; an accepted
// header therefore has nonzero table entries.
bool isHeader(const QByteArray& b, qsizetype i)
{
    const quint8 b1 = quint8(b[i + 1]), b2 = quint8(b[i + 2]), b3 = quint8(b[i + 3]);
    return quint8(b[i]) == 0xFF && b1 >= 0xE0 && ((b1 >> 3) & 3) != 1 && ((b1 >> 1) & 3) != 0 && b2 < 0xF0 &&
           b2 > 0x0F && ((b2 >> 2) & 3) != 3 && (b3 & 3) != 2;
}

TMPEGaudio::TFrame decode(const QByteArray& b, qsizetype i)
{
    TMPEGaudio::TFrame f;
    f.VersionID = (quint8(b[i + 1]) >> 3) & 3;
    f.LayerID = (quint8(b[i + 1]) >> 1) & 3;
    f.BitRateID = quint8(b[i + 2]) >> 4;
    f.SampleRateID = (quint8(b[i + 2]) >> 2) & 3;
    f.PaddingBit = (quint8(b[i + 2]) >> 1) & 1;
    f.ModeID = quint8(b[i + 3]) >> 6;
    return f;
}

quint32 bitRateOf(const TMPEGaudio::TFrame& f)
{
    return kBitRates[f.VersionID == kMpeg1 ? 0 : 1][3 - f.LayerID][f.BitRateID];
}

quint32 coefficientOf(const TMPEGaudio::TFrame& f)
{
    if (f.VersionID == kMpeg1)
        return f.LayerID == kLayer1 ? 48 : 144;
    return f.LayerID == kLayer1 ? 24 : f.LayerID == kLayer2 ? 144 : 72;
}

// Whole bytes from one header to the next: MPEG 1 layer III at 128 kbit/s and 44,100 Hz gives 144
// * 128000 / 44100 = 417, or 418 with padding.
quint32 frameLength(const TMPEGaudio::TFrame& f)
{
    const quint32 rate = kSampleRates[f.VersionID][f.SampleRateID];
    const quint32 padding = f.PaddingBit ? (f.LayerID == kLayer1 ? 4 : 1) : 0;
    return rate ? quint32(quint64(coefficientOf(f)) * bitRateOf(f) * 1000 / rate) + padding : 0;
}

} // namespace

quint32 MpegSampleRate(quint8 version, quint8 index)
{
    return version < 4 && index < 4 ? kSampleRates[version][index] : 0;
}

quint32 MpegBitRate(quint8 version, quint8 layer, quint8 index)
{
    return version < 4 && layer >= 1 && layer <= 3 && index < 16
               ? kBitRates[version == kMpeg1 ? 0 : 1][3 - layer][index]
               : 0;
}

void TMPEGaudio::ResetData()
{
    FileLength = MPEGStart = MPEGEnd = 0;
    Frame = {};
    VBR = {};
    ID3v1.ResetData();
    ID3v2.ResetData();
    APEtag.ResetData();
}

quint32 TMPEGaudio::sampleRate() const
{
    return kSampleRates[Frame.VersionID][Frame.SampleRateID];
}

quint32 TMPEGaudio::coefficient() const
{
    return coefficientOf(Frame);
}

quint32 TMPEGaudio::paddingSize() const
{
    return Frame.PaddingBit ? (Frame.LayerID == kLayer1 ? 4 : 1) : 0;
}

// False means that reading failed. A readable file without a frame gives true with the data reset,
// so callers need Valid to tell the two apart.
bool TMPEGaudio::ReadFromFile(kvn::fs::BoundedFile& file)
{
    ResetData();
    if (!ID3v2.ReadFromFile(file) || !ID3v1.ReadFromFile(file)) {
        ResetData();
        return !file.failed();
    }
    APEtag.ReadFromFile(file);
    FileLength = file.size();
    findFrame(file);
    if (!Frame.Found || file.failed()) {
        const bool failed = file.failed();
        ResetData();
        return !failed;
    }
    MPEGStart = Frame.Position;
    // Keeps the ID3v1 tag at the end out of the constant-rate duration.
    MPEGEnd = FileLength - ID3v1.TagSize();
    return true;
}

void TMPEGaudio::findFrame(kvn::fs::BoundedFile& file)
{
    const qint64 start = ID3v2.Size;
    // A stream of another kind is not searched: its compressed data holds chance frame pairs, and
    // the search would read all of it.
    const QByteArray magic = file.readAt(start, 16);
    static const QByteArray asf = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
    if (magic.startsWith("fLaC") || magic.startsWith("OggS") || magic.startsWith(".RMF") || magic == asf)
        return;
    for (qint64 offset = start; offset < start + kSearchLimit; offset += kBlock) {
        const QByteArray block = file.readAt(offset, kBlock);
        for (qsizetype i = 0; i <= kSearch && i + 4 <= block.size(); ++i) {
            if (!isHeader(block, i))
                continue;
            const TFrame first = decode(block, i);
            const qint64 length = frameLength(first);
            // The following header must lie in the same block to be checked.
            if (length < 4 || i + length + 4 > block.size() || !isHeader(block, i + length))
                continue;
            // The frame that follows belongs to the same stream: the same version, layer and rate.
            const TFrame second = decode(block, i + length);
            if (second.VersionID != first.VersionID || second.LayerID != first.LayerID ||
                second.SampleRateID != first.SampleRateID)
                continue;
            Frame = first;
            Frame.Found = true;
            Frame.Position = offset + i;
            Frame.Size = quint32(length);
            const bool mono = Frame.ModeID == 3;
            // The tag follows the 4 header bytes and the layer III side information: 32 bytes for
            // MPEG 1 stereo, 17 for MPEG 1 mono or lower-rate stereo, 9 for lower-rate mono.
            const qint64 at = i + (Frame.VersionID == kMpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21));
            const QByteArray tag = block.mid(at, 128);
            if (tag.startsWith("Xing") && tag.size() >= 16) {
                VBR.Found = true;
                VBR.ID = "Xing";
                VBR.Frames = be32(tag, 8);
                VBR.Bytes = be32(tag, 12);
                // The block's end can cut the tag short of this byte.
                VBR.Scale = tag.size() > 119 ? quint8(tag[119]) : 0;
            } else if (tag.startsWith("VBRI") && tag.size() >= 18) {
                VBR.Found = true;
                VBR.ID = "VBRI";
                VBR.Scale = quint8(tag[9]);
                VBR.Bytes = be32(tag, 10);
                VBR.Frames = be32(tag, 14);
            }
            return;
        }
        if (block.size() < kBlock)
            return;
    }
}

quint32 TMPEGaudio::BitRate() const
{
    if (!Frame.Found)
        return 0;
    if (VBR.Found && VBR.Frames > 0) {
        const double perFrame = double(VBR.Bytes) / VBR.Frames - paddingSize();
        // Inverts the frame length formula: an average of 417 bytes at 44,100 Hz gives 127.7,
        // rounded to 128.
        const double rate = std::nearbyint(perFrame * sampleRate() / coefficient() / 1000);
        return rate > 0 && rate < 1e6 ? quint32(rate) : 0;
    }
    return bitRateOf(Frame);
}

double TMPEGaudio::Duration() const
{
    if (!Frame.Found || sampleRate() == 0)
        return 0;
    // Coefficient times 8 is samples per frame: 1000 frames of 1152 at 44,100 Hz last 26.1
    // seconds.
    if (VBR.Found && VBR.Frames > 0)
        return double(VBR.Frames) * coefficient() * 8 / sampleRate();
    const quint32 rate = BitRate();
    return rate ? double(MPEGEnd - MPEGStart) * 8 / (double(rate) * 1000) : 0;
}

bool TMPEGaudio::Valid() const
{
    // Table rates already span 8 to 448, so these limits matter for rates computed from a Xing or
    // VBRI block.
    const quint32 rate = BitRate();
    return Frame.Found && rate >= 8 && rate <= 448 && Duration() >= 0.1;
}
