#include "engine/lists/kvnSavedListReader.h"

#include "core/kvnLanguages.h"

#include <cerrno>
#include <cstring>
#include <QtEndian>

TSavedListReader::TSavedListReader(TInflateReader::TSource source, qint64 maxTextBytes,
                                   qsizetype maxLineChars)
    : fInflate(std::move(source), maxTextBytes), fMaxLineChars(maxLineChars)
{}

TSavedListReader::TSavedListReader(TInflateReader::TSource source, const TInflatePoint& from,
                                   qint64 maxTextBytes, qsizetype maxLineChars)
    : fInflate(std::move(source), maxTextBytes, from), fMaxLineChars(maxLineChars),
      fSkipByte(from.inflated % 2 != 0), fBase(FirstCharAt(from))
{}

kvn::Result<bool> TSavedListReader::fetch()
{
    auto piece = fInflate.Next();
    if (!piece)
        return piece.error();
    if (piece->isEmpty()) {
        if (!fOddByte.isEmpty())
            return kvn::Error{EILSEQ, Translate(QStringLiteral("the list's text has an odd number of bytes"))};
        return false;
    }
    if (fPointEvery > 0 && fInflate.Total() >= fNextPoint) {
        fPoints.push_back(fInflate.Point());
        fNextPoint = fInflate.Total() + fPointEvery;
    }
    QByteArray bytes = fOddByte.isEmpty() ? std::move(*piece) : fOddByte + *piece;
    if (fSkipByte) {
        bytes.remove(0, 1);
        fSkipByte = false;
    }
    fOddByte = bytes.size() % 2 ? bytes.right(1) : QByteArray();
    const qsizetype chars = bytes.size() / 2;
    // Drop what was handed out before the text grows again, moving the rest to the front of the
    // same buffer: it keeps its size from piece to piece instead of being made anew.
    if (fStart > 0) {
        fBase += fStart;
        const qsizetype rest = fPending.size() - fStart;
        QChar* text = fPending.data();
        std::memmove(text, text + fStart, size_t(rest) * sizeof(QChar));
        fPending.truncate(rest);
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
    QStringView view;
    auto read = NextLine(view);
    if (read && *read)
        line = view.toString();
    return read;
}

kvn::Result<bool> TSavedListReader::NextLine(QStringView& line)
{
    for (;;) {
        // A search for the CR alone runs on the library's vector search; a CR not followed by
        // an LF (a name may hold one) is passed over.
        const QStringView pending(fPending);
        qsizetype end = pending.indexOf(u'\r', fSearched);
        while (end >= 0 && end + 1 < pending.size() && pending[end + 1] != u'\n')
            end = pending.indexOf(u'\r', end + 1);
        if (end >= 0 && end + 1 < pending.size()) {
            line = pending.mid(fStart, end - fStart);
            fLineStart = fBase + fStart;
            fStart = end + 2;
            fSearched = fStart;
            return true;
        }
        if (fPending.size() - fStart > fMaxLineChars)
            return kvn::Error{EFBIG,
                              Translate(QStringLiteral("a line runs beyond %1 characters without ending"))
                                  .arg(fMaxLineChars)};
        // A CR at the very end may be the first half of a line end.
        fSearched = std::max(fStart, fPending.size() - 1);
        auto more = fetch();
        if (!more)
            return more.error();
        if (!*more)
            return false;
    }
}
