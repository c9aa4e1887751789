#include "engine/kvnSavedListReader.h"

#include <cerrno>
#include <QtEndian>

TSavedListReader::TSavedListReader(TInflateReader::TSource source, qint64 maxTextBytes,
                                   qsizetype maxLineChars)
    : fInflate(std::move(source), maxTextBytes), fMaxLineChars(maxLineChars)
{}

kvn::Result<bool> TSavedListReader::fetch()
{
    auto piece = fInflate.Next();
    if (!piece)
        return piece.error();
    if (piece->isEmpty()) {
        if (!fOddByte.isEmpty())
            return kvn::Error{EIO, QStringLiteral("the list's text has an odd number of bytes")};
        return false;
    }
    QByteArray bytes = fOddByte + *piece;
    fOddByte = bytes.size() % 2 ? bytes.right(1) : QByteArray();
    const qsizetype chars = bytes.size() / 2;
    // Drop what was handed out before the text grows again.
    if (fStart > 0) {
        fPending.remove(0, fStart);
        fSearched -= fStart;
        fStart = 0;
    }
    const qsizetype at = fPending.size();
    fPending.resize(at + chars);
    qFromLittleEndian<quint16>(bytes.constData(), chars, fPending.data() + at);
    return true;
}

kvn::Result<bool> TSavedListReader::NextLine(QString& line)
{
    const QLatin1String lineEnd("\r\n");
    for (;;) {
        const qsizetype end = fPending.indexOf(lineEnd, fSearched);
        if (end >= 0) {
            line = fPending.mid(fStart, end - fStart);
            fStart = end + lineEnd.size();
            fSearched = fStart;
            return true;
        }
        if (fPending.size() - fStart > fMaxLineChars)
            return kvn::Error{
                EFBIG, QStringLiteral("a line runs beyond %1 characters without ending").arg(fMaxLineChars)};
        // A CR at the very end may be the first half of a line end.
        fSearched = std::max(fStart, fPending.size() - 1);
        auto more = fetch();
        if (!more)
            return more.error();
        if (!*more)
            return false;
    }
}
