#pragma once

#include "platform/Result.h"

#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// The pieces of the ".dup" result-list format that the engine's SaveToFile and LoadFromFile share
// and that tests build sample files from. The file is one zlib stream of UTF-16LE text: the line
// "[Version 8]", then one line per item of 28 fields, each followed by "[,]", lines ended by
// CR LF.
namespace KvnSavedList {

inline constexpr char kHeader[] = "[Version 8]";
inline constexpr char kSeparator[] = "[,]";
inline constexpr int kFieldCount = 28;
// A list larger than this once inflated is refused. An item line takes some 400 to 700 bytes of
// text, so 1 GiB holds well over a million items.
inline constexpr qint64 kMaxTextBytes = qint64(1) << 30;
// No item line comes near this many characters: a name, a path, eight tags and the mail fields.
// A stream that runs this long without a line end is refused there, not gathered to the cap.
inline constexpr qsizetype kMaxLineChars = qsizetype(1) << 20;

// A free-text field (name, path, tags, mail fields) that holds the separator, a line break or
// starts with the escape mark U+0001 is written as U+0001 followed by the text with "%", "[",
// CR, LF and U+0001 percent-encoded. Every other text is written exactly as it is.
QString EscapeField(const QString& text);
QString UnescapeField(const QString& text);

// Dates are written in one fixed form, "yyyy-MM-dd HH:mm:ss" in local time, the time left out at
// exactly midnight, so that a list reads back the same whatever the locale. Reading also takes
// the forms that common locales give "short date, a blank, long time".
QString FormatDate(const QDateTime& value);
std::optional<QDateTime> ParseDate(const QString& text);
// A date as the nanoseconds since 1970 that an item's modification time holds. They reach from
// the year 1677 to April 2262; a date beyond is kept as the nearest time they hold, so that a list
// naming a file with a far-off date (as broken clocks and some archives set) still loads.
qint64 ModifiedFromDate(const QDateTime& value);

// ParseDate then ModifiedFromDate, for the dates of one list read in a row. The system's local-time
// conversion reads the time-zone file again on every call; a local hour keeps one offset from UTC
// unless the clock changes within it, so one conversion per hour serves every date in it, and
// only the hours of a clock change are converted date by date.
class TModifiedDates
{
public:
    std::optional<qint64> FromText(QStringView text);

private:
    QHash<qint64, qint64> fOffsets; // local hour (seconds since 1970 as if UTC, / 3600) -> its offset
};

// zlib (RFC 1950) at level 9, and back with a bound on the inflated size; a truncated or
// corrupt stream fails.
kvn::Result<QByteArray> Compress(const QByteArray& data);
kvn::Result<QByteArray> Inflate(const QByteArray& data, qint64 maxBytes = kMaxTextBytes);

// UTF-16LE bytes of a text and back (an odd byte count fails).
QByteArray ToUtf16Le(const QString& text);
kvn::Result<QString> FromUtf16Le(const QByteArray& bytes);

// What kept a list from loading, told by LoadFromFile's error and the file as it is now: the file
// could not be read (gone, no permission, not a regular file), holds nothing, ends before its
// compressed data does, is no compressed list text at all, or is a list of a structure this
// version does not read (another header, a field it cannot take, a list too large).
enum class TLoadFault
{
    Unreadable,
    Empty,
    CutShort,
    NotAList,
    Unsupported
};
TLoadFault LoadFaultOf(const QString& fileName, const kvn::Error& error);

} // namespace KvnSavedList

// Reads the list file whole as the engine of `mode` would load it, and keeps nothing: the reason
// when it cannot be loaded (what TScanEngine::LoadFromFile would answer), else success. A saved
// scan checks its list so before it changes any setting. Nothing is read in a plug-in's mode.
kvn::Status CheckSavedListFile(const QString& fileName, quint8 mode);
