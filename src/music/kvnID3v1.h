#pragma once

#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// The ID3v1 tag in the last 128 bytes of a file, with a Lyrics3 version 2 block in front of it (or at
// the very end when there is no ID3v1 tag), whose extended title, artist and album replace the
// ID3v1 values.
class TID3v1
{
public:
    // False only when the file could not be read; whether a tag was found is Exists.
    bool ReadFromFile(kvn::fs::BoundedFile& file);
    void ResetData() { *this = TID3v1(); }

    bool Exists = false;
    quint8 VersionID = 1; // 2 for ID3v1.1 (with a track number)
    QString Title, Artist, Album, Year, Comment;
    quint8 Track = 0;
    quint8 GenreID = 255;
    bool ExistsLyrics2 = false;
    qint64 FLyrics2Size = 0; // the size the Lyrics3 footer announces; 0 without a block
    QString Writer, Lyrics;
    QByteArray FIMG;

    QString Genre() const;
    qint64 Lyrics2Size() const { return FLyrics2Size > 0 ? FLyrics2Size + 15 : 0; }
    qint64 TagSize() const { return Lyrics2Size() + (Exists ? 128 : 0); }

private:
    void readLyrics3(kvn::fs::BoundedFile& file);
};
