#pragma once

#include "platform/Result.h"

#include <atomic>
#include <functional>
#include <QByteArray>
#include <QString>

// An mbox file as the desktop mail program keeps its local folders: messages one after another, each
// behind a "From " line that follows an empty line (or starts the file); ">From " lines inside a
// message carry one ">" more (mboxrd). The file is read by offsets in blocks, never whole.
namespace kvn::mail {

struct TMboxMessage
{
    qint64 Offset = 0;     // of the "From " line
    qint64 End = 0;        // one past the message's last byte (the empty line before the next is left out)
    QByteArray FromLine;   // without its line end
    QByteArray Text;       // the message without its "From " line, unquoted; empty when over the limit
    bool TooLarge = false; // longer than the limit: Text was not read
};

// The status flags the mail program writes into each message (X-Mozilla-Status, four hex digits).
constexpr quint32 kMozillaExpunged = 0x0008;

class TMboxFile
{
public:
    explicit TMboxFile(QString path) : m_path(std::move(path)) {}
    const QString& Path() const { return m_path; }

    // True for an empty file and for one that starts with a "From " line.
    bool LooksLikeMbox() const;
    // Calls `each` for every message in file order; `each` answers false to stop. Messages longer
    // than maxBytes are reported with TooLarge and without text.
    Status ForEach(qint64 maxBytes, const std::function<bool(TMboxMessage&&)>& each,
                   const std::atomic<bool>* stop = nullptr) const;
    // The message at a "From " offset, read afresh (to check it is still what was scanned).
    Result<TMboxMessage> ReadAt(qint64 offset, qint64 maxBytes) const;

    // Appends a message (without "From " line) behind a new "From " line, quoting it (mboxrd).
    Status Append(const QByteArray& fromLine, const QByteArray& text) const;
    // Sets flags in the message's X-Mozilla-Status in place, the file's length unchanged. Fails when
    // the header is missing or its value is not four hex digits.
    Status SetStatusFlagInPlace(const TMboxMessage& message, quint32 flags) const;
    // Writes the file anew without the message [Offset, End) and the empty line after it.
    Status RemoveByRewrite(const TMboxMessage& message) const;

    // The X-Mozilla-Status value of a message's header section; nullopt-like -1 when absent or bad.
    static qint64 MozillaStatus(const QByteArray& text);
    static QByteArray Quote(const QByteArray& text);
    static QByteArray Unquote(const QByteArray& text);

private:
    QString m_path;
};

} // namespace kvn::mail
