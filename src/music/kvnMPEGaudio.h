#pragma once

#include "music/kvnAPETag.h"
#include "music/kvnID3v1.h"
#include "music/kvnID3v2.h"

// An MPEG audio stream (MPEG 1, 2 and 2.5, Layers I to III): its first frame, a Xing or VBRI header
// when there is one, the bit rate and the duration; and the three tags an MP3 file may carry.
class TMPEGaudio
{
public:
    struct TFrame
    {
        bool Found = false;
        qint64 Position = 0;
        quint32 Size = 0;
        quint8 VersionID = 0, LayerID = 0, BitRateID = 0, SampleRateID = 0, ModeID = 0;
        bool PaddingBit = false;
    };
    struct TVBR
    {
        bool Found = false;
        QByteArray ID;
        quint32 Frames = 0, Bytes = 0;
        quint8 Scale = 0;
    };

    // How far past the ID3v2 tag the first frame is looked for. Real streams start at once or after
    // a few kilobytes of junk; a file of another kind is not read to its end.
    static constexpr qint64 kSearchLimit = 1024 * 1024;

    // False only when an error stopped the reading.
    bool ReadFromFile(kvn::fs::BoundedFile& file);
    void ResetData();

    bool Valid() const;
    quint32 BitRate() const; // kbit/s
    double Duration() const; // seconds

    qint64 FileLength = 0;
    qint64 MPEGStart = 0, MPEGEnd = 0;
    TFrame Frame;
    TVBR VBR;
    TID3v1 ID3v1;
    TID3v2 ID3v2;
    TAPETag APEtag;

private:
    quint32 sampleRate() const;
    quint32 coefficient() const;
    quint32 paddingSize() const;
    void findFrame(kvn::fs::BoundedFile& file);
};

// What the fields of an MPEG audio frame header name, as the header holds them (version 0-3, layer
// 1-3 for III-I, rate and bit-rate indexes): the sample rate in Hz and the bit rate in kbit/s; 0 for
// the reserved values and for a free-format bit rate.
quint32 MpegSampleRate(quint8 version, quint8 index);
quint32 MpegBitRate(quint8 version, quint8 layer, quint8 index);
