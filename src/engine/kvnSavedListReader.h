#pragma once

#include "engine/kvnSavedList.h"
#include "engine/kvnSavedListZ.h"

#include <QString>

// The lines of a ".dup" list's text while it inflates: the UTF-16LE text is decoded piece by piece
// and handed out one line at a time, so that a list is never held whole, compressed or inflated,
// and a hostile file is refused as soon as it shows itself: text beyond `maxTextBytes`, or a line
// longer than any item line can be.
class TSavedListReader
{
public:
    TSavedListReader(TInflateReader::TSource source, qint64 maxTextBytes = KvnSavedList::kMaxTextBytes,
                     qsizetype maxLineChars = KvnSavedList::kMaxLineChars);

    // The next line without its CR LF into `line`; false at the end of the text. Text after the
    // last CR LF is no line. Fails on a broken stream, an odd number of text bytes or a cap passed.
    kvn::Result<bool> NextLine(QString& line);
    // The inflated bytes read so far.
    qint64 InflatedBytes() const { return fInflate.Total(); }

private:
    // Decodes the next inflated piece onto fPending; false at the end of the stream.
    kvn::Result<bool> fetch();

    TInflateReader fInflate;
    qsizetype fMaxLineChars;
    QString fPending;        // decoded text not yet handed out, from fStart on
    qsizetype fStart = 0;    // where the next line begins in fPending
    qsizetype fSearched = 0; // where the search for the next CR LF goes on
    QByteArray fOddByte;     // the first byte of a character split between two pieces
};
