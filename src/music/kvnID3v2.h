#pragma once

#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// The ID3v2 tag (versions 2.2, 2.3 and 2.4) at the start of a file: the text fields the tag key
// uses, and the tag's size, which tells where the audio starts.
class TID3v2
{
public:
    // False only when the first 10 bytes cannot be read; whether a tag exists is Exists.
    bool ReadFromFile(kvn::fs::BoundedFile& file);
    void ResetData() { *this = TID3v2(); }
    // The whole size of a tag at the start of the file, header and footer included; 0 when there is
    // none or it would reach past the end of the file.
    static qint64 TagSizeOf(kvn::fs::BoundedFile& file);

    bool Exists = false;
    quint8 VersionID = 0;
    qint64 Size = 0;
    QString Title, Artist, Album, TrackString, Year, Genre;
    quint16 Track = 0;

private:
    void readFrames(kvn::fs::BoundedFile& source, qint64 pos, qint64 end, bool tagUnsynchronised);
};
