#pragma once

#include <QByteArray>
#include <QString>

// A Linux file name is any byte string. Every path the program holds is a QString in which each
// byte that is not part of valid UTF-8 is carried as one code unit U+DC80..U+DCFF ("surrogate
// escape"), so that a file that can be scanned can also be acted on and restored.
namespace kvn::platform {

// Bytes from the file system to the program's text form. Never fails; round-trips exactly.
QString decodeFileName(const QByteArray& bytes);
QString decodeFileName(const char* bytes, qsizetype length);
// The same text, added to the end of `out`; it takes at most `length` code units.
void appendDecodedFileName(QString& out, const char* bytes, qsizetype length);

// The program's text form back to the exact bytes for a system call.
QByteArray encodeFileName(const QString& name);
// The same bytes, added to the end of `out`.
void appendEncodedFileName(QByteArray& out, QStringView name);

// For display: escaped bytes become U+FFFD replacement marks.
QString displayFileName(const QString& name);

// True when the name carries escaped bytes (it is not valid UTF-8 on disk).
bool hasEscapedBytes(const QString& name);

} // namespace kvn::platform
