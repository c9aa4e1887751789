#pragma once

#include "music/kvnID3v2.h"

// The stream information and the Vorbis comment of a FLAC file.
class TFLACfile
{
public:
    // Valid after reading.
    bool ReadFromFile(kvn::fs::BoundedFile& file);

    bool Valid() const;
    double Duration() const;

    quint8 Channels = 0, BitsPerSample = 0;
    quint32 SampleRate = 0;
    quint64 Samples = 0;
    quint32 Bitrate = 0; // kbit/s
    qint64 AudioOffset = 0;
    bool Exists = false; // the Vorbis comment holds at least one field
    bool Marker = false;
    QString Vendor, Title, Artist, Album, TrackString, Year, Genre;
    TID3v2 ID3v2;
};
