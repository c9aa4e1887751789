#pragma once

#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// The identification header, the comment header and the length of an Ogg Vorbis file.
class TOggVorbis
{
public:
    // True when the identification header was found.
    bool ReadFromFile(kvn::fs::BoundedFile& file);

    bool Valid() const;
    double Duration() const;
    quint32 BitRate() const; // kbit/s

    qint64 FileSize = 0, ID3v2Size = 0;
    quint8 ChannelModeID = 0;
    quint32 SampleRate = 0;
    quint32 BitRateNominal = 0; // kbit/s
    quint64 Samples = 0;
    QString Vendor, Title, Artist, Album, Date, Genre, Comment;
    quint8 Track = 0; // as the file format of old players kept it: the low 8 bits

private:
    void readSamples(kvn::fs::BoundedFile& file);
};
