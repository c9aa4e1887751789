#pragma once

#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// The header objects of an ASF file (Windows Media Audio): stream figures and tags.
class TWMAfile
{
public:
    // True for any readable file longer than 15 bytes; whether it is WMA is Valid.
    bool ReadFromFile(kvn::fs::BoundedFile& file);

    bool Valid = false;
    quint16 Channels = 0;
    quint32 SampleRate = 0, MaxBitRate = 0, ByteRate = 0;
    double Duration = 0;
    quint32 BitRate = 0; // kbit/s
    QString Title, Artist, Album, Year, Genre, Comment;
    quint32 Track = 0;

private:
    void readObject(const QByteArray& id, const QByteArray& object, QString tags[7]);
};
