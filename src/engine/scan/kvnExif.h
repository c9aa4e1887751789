#pragma once

#include "engine/scan/kvnHash.h"

#include <functional>
#include <QByteArrayView>
#include <QString>
#include <QVector>

// Whether two JPEG files are the same picture apart from their EXIF metadata: the APP1 segments
// of each file are blanked and the rest of the first block is compared by digest. Runs on the scan
// thread; every routine is bounded on hostile input (no read past the data, no endless walk).

// One APP1 segment: the offset of the 0xFF byte that starts it and its length from that byte,
// marker and length field included.
struct TEXIFOffset
{
    qint64 Offset = 0;
    quint32 Len = 0;
};
using TEXIFLocation = QVector<TEXIFOffset>;

// Called for every marker segment up to the start of scan: its marker code, its length as above
// (up to 0x10001 for a declared length of 0xFFFF) and its offset.
using TJpegSegmentProc = std::function<void(quint8 AMarker, quint32 ASize, qint64 AOffset)>;

// Walks the segments of a JPEG file. A file that does not start with SOI reports nothing; a read
// error or a corrupt segment ends the walk quietly, the segments already reported stand.
void ScanJpegSegments(const QString& FileName, const TJpegSegmentProc& Proc);
// The same walk over bytes in memory.
void ScanJpegSegments(QByteArrayView Data, const TJpegSegmentProc& Proc);

// The APP1 segments of a file, in file order; true when there is at least one.
bool GetExifLocation(TEXIFLocation& Location, const QString& FileName);

// The Full digest of the file's first block with the located segments blanked. When the file
// cannot be opened or read, Hash is left as it was and the error is returned: an unreadable
// picture must not get the digest of no data and so match another unreadable one.
kvn::Status HashWithoutExif(const QString& FileName, const TEXIFLocation& Location, TKvnHash& Hash);
// The blanking and digest of HashWithoutExif over a first block already in memory.
void HashBlockWithoutExif(QByteArray Block, const TEXIFLocation& Location, TKvnHash& Hash);

// True when both files have APP1 segments and their blanked first blocks have equal digests.
bool SameImageIgnoringExif(const QString& FileName1, const QString& FileName2);
