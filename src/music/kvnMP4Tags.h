#pragma once

#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// The movie header, the item list of tags and the sample sizes of an MP4/M4A file.
class TMP4Tags
{
public:
    // IsValid after reading.
    bool ReadFromFile(kvn::fs::BoundedFile& file);

    bool IsValid = false;
    QString Title, Artist, Album, Year, Genre;
    quint32 Track = 0;
    quint32 BitRate = 0; // kbit/s
    double Duration = 0;

private:
    void readItems(kvn::fs::BoundedFile& file, qint64 moov, qint64 moovEnd);
    void readBitRate(kvn::fs::BoundedFile& file, qint64 moov, qint64 moovEnd);
};
