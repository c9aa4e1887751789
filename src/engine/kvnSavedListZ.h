#pragma once

#include "platform/Result.h"

#include <memory>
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
