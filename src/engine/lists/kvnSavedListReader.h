#pragma once

#include "engine/lists/kvnSavedList.h"
#include "engine/lists/kvnSavedListZ.h"

#include <QString>
#include <vector>

// The lines of a ".dup" list's text while it inflates: the UTF-16LE text is decoded piece by piece
// and handed out one line at a time, so that a list is never held whole, compressed or inflated,
// and a hostile file is refused as soon as it shows itself: text beyond `maxTextBytes`, or a line
// longer than any item line can be.
class TSavedListReader
{
public:
    TSavedListReader(TInflateReader::TSource source, qint64 maxTextBytes = KvnSavedList::kMaxTextBytes,
                     qsizetype maxLineChars = KvnSavedList::kMaxLineChars);
    // Reads on from a point that another reader kept (see KeepPointsEvery); `source` hands out the
    // compressed bytes from the point on. The text starts at the first whole character after the
    // point, which need not be the start of a line.
    TSavedListReader(TInflateReader::TSource source, const TInflatePoint& from,
                     qint64 maxTextBytes = KvnSavedList::kMaxTextBytes,
                     qsizetype maxLineChars = KvnSavedList::kMaxLineChars);

    // The next line without its CR LF into `line`; false at the end of the text. Text after the
    // last CR LF is no line. Fails on a broken stream, an odd number of text bytes or a cap passed.
    kvn::Result<bool> NextLine(QString& line);
    // The same without a copy: `line` stays valid until the next call.
    kvn::Result<bool> NextLine(QStringView& line);
    // Where the line NextLine gave last begins, in characters from the start of the whole text.
    qint64 LineStart() const { return fLineStart; }
    // The inflated bytes read so far.
    qint64 InflatedBytes() const { return fInflate.Total(); }

    // Keeps a point to read on from each time another `bytes` of text have been inflated, so that
    // a second pass over the text can be shared among threads.
    void KeepPointsEvery(qint64 bytes)
    {
        fPointEvery = bytes;
        fNextPoint = bytes;
    }
    const std::vector<TInflatePoint>& Points() const { return fPoints; }

    // The first character of the text that a reader starting at `point` hands out.
    static qint64 FirstCharAt(const TInflatePoint& point) { return (point.inflated + 1) / 2; }

private:
    // Decodes the next inflated piece onto fPending; false at the end of the stream.
    kvn::Result<bool> fetch();

    TInflateReader fInflate;
    qsizetype fMaxLineChars;
    QString fPending;        // decoded text not yet handed out, from fStart on
    qsizetype fStart = 0;    // where the next line begins in fPending
    qsizetype fSearched = 0; // where the search for the next CR LF goes on
    QByteArray fOddByte;     // the first byte of a character split between two pieces
    bool fSkipByte = false;  // the text starts in the middle of a character: drop its second byte
    qint64 fBase = 0;        // fPending[0] in characters from the start of the whole text
    qint64 fLineStart = 0;
    qint64 fPointEvery = 0;
    qint64 fNextPoint = 0;
    std::vector<TInflatePoint> fPoints;
};
