#pragma once

#include "platform/Result.h"

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QIODevice>

struct z_stream_s;

// Writes one zlib stream (RFC 1950, level 9) to a device piece by piece, so that a large result
// list is never held twice in memory while it is saved.
class TDeflateWriter
{
public:
    explicit TDeflateWriter(QIODevice& out);
    ~TDeflateWriter();
    TDeflateWriter(const TDeflateWriter&) = delete;
    TDeflateWriter& operator=(const TDeflateWriter&) = delete;

    kvn::Status Write(const QByteArray& data);
    // Ends the stream with its checksum; nothing may be written after it.
    kvn::Status Finish();

private:
    kvn::Status Pump(const QByteArray& data, int flush);

    QIODevice& fOut;
    std::unique_ptr<z_stream_s> fStream;
    bool fReady = false;
};

// A place in a zlib stream from which it can be inflated again without starting over: the
// inflater's whole state there (its window of the last 32 KiB included), the compressed bytes it had
// taken and the inflated bytes it had handed out. Several readers can start from one point.
struct TInflatePoint
{
    std::shared_ptr<const z_stream_s> state;
    qint64 compressed = 0;
    qint64 inflated = 0;
};

// Reads one zlib stream piece by piece from a source of compressed bytes, so that neither the
// compressed data nor what it inflates to need be held whole. The inflated total is capped: a
// stream that inflates beyond `maxBytes` fails as soon as it gets there.
class TInflateReader
{
public:
    // Fills `buffer` with up to `size` compressed bytes; 0 at the end of the data.
    using TSource = std::function<kvn::Result<qint64>(char* buffer, qint64 size)>;

    TInflateReader(TSource source, qint64 maxBytes);
    // Goes on from `from`; `source` hands out the compressed bytes from `from.compressed` on. The
    // cap counts from the start of the stream, as for the reader that made the point.
    TInflateReader(TSource source, qint64 maxBytes, const TInflatePoint& from);
    ~TInflateReader();
    TInflateReader(const TInflateReader&) = delete;
    TInflateReader& operator=(const TInflateReader&) = delete;

    // The next piece of inflated bytes; an empty one once the stream has ended. Fails on data that
    // is not a zlib stream, on a stream cut short, and beyond the cap; after a failure every
    // further call fails the same way.
    kvn::Result<QByteArray> Next();
    // The inflated bytes handed out so far (from the start of the stream).
    qint64 Total() const { return fTotal; }
    // Where the reader stands now, to go on from there later or on another thread; no state once
    // the stream has ended or failed.
    TInflatePoint Point() const;

private:
    kvn::Result<QByteArray> fail(kvn::Error error);

    TSource fSource;
    qint64 fMaxBytes;
    std::unique_ptr<z_stream_s> fStream;
    QByteArray fInput;
    QByteArray fOutput;
    qint64 fTotal = 0;
    bool fReady = false;
    bool fInputEnded = false;
    bool fEnded = false;
    std::optional<kvn::Error> fFailed;
};
