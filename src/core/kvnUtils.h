#pragma once

#include "core/kvnPaths.h"
#include "platform/Result.h"
#include "platform/SeenFolder.h"

#include <functional>
#include <optional>
#include <QDate>
#include <QLocale>
#include <QString>
#include <sys/types.h>
#include <utility>

// Helpers that the windows, the engine and the scan sources share: empty folders, sizes, times and
// numbers as text, small text tools, processes and symbolic links.

// Removes (with `del`) or probes (without) a folder that holds nothing but ignorable files: zero-byte
// files when soRemoveZero is set, empty "*.tmp", "desktop.ini" and "Thumbs.db". Sub-folders are not
// searched. The probe answers true for a folder that holds only sub-folders; the removal answers
// whether the folder is really gone. A missing folder is true.
bool kvnDeleteEmptyFolder(const QString& folder, bool del);
// The probe alone, keeping what it saw: the folder and its ignorable files (a missing folder gives
// an empty record). Nullopt when the folder is not empty, with the reason.
std::optional<kvn::fs::SeenFolder> kvnProbeEmptyFolder(const QString& folder, QString* reason = nullptr);
// Removes exactly what the probe saw: each ignorable file only while it is still that file, then
// the folder, which fails when anything else is in it now. What stays is logged and in `reason`.
bool kvnRemoveSeenEmptyFolder(const kvn::fs::SeenFolder& seen, QString* reason = nullptr);

qint64 GetFileSizeOf(const QString& path);    // 0 when the size cannot be read
QString GetFileSizeText(const QString& path); // FormatFileSize, or "Unknown"

// The unit texts " B", " KB", " MB", " GB" go through the program's translation (Translate),
// unless a translation is set here (tests; an empty function restores the program's).
void SetSizeUnitTranslator(std::function<QString(const QString&)> translate);
QString FormatFileSize(qint64 size);
// (unit text, number text)
std::pair<QString, QString> FormatFileSizeParts(qint64 size);
QString FormatDuration(double seconds);   // h:mm:ss, or m:ss without hours
QString FormatSecondsHMS(qint32 seconds); // hh:mm:ss, hours may have more digits; 00:00:00 for <= 0
QString FormatNumberGrouped(qint64 value);
// The locale that numbers, sizes and dates on screen follow: the program language's ("3.063" in
// German), the system's own while the language is English. What goes into files the program reads
// back (lists, settings) never uses it.
QLocale DisplayLocale();
// The program's date format (Qt tokens) from the locale's short format, always with a four-digit year.
QString GetDateTimeFormatString(bool withTime);
// Year, month and day from characters 1-4, 6-7 and 9-10; the separators are not examined.
std::optional<QDate> ParseIsoDate(const QString& text);

// The release day of this build (the compiler's build date); today when that cannot be had.
QDate GetReleaseDate();
// The rule behind it: a day number counted from 30 December 1899 (43808 is 9 December 2019) as
// decimal text; a day after `today`, a year before 2012 or a text that is no number gives `today`.
QDate ReleaseDateFromDayNumber(const QString& dayText, const QDate& today);

QString PadBlanks(const QString& text, int n);
// From the 1-based position up to the next delimiter or the end; position moves past the delimiter.
QString ExtractToken(int& position, const QString& text, QChar delimiter);
QString ExpandExponentText(const QString& text);
// A text holding one byte per character, decoded as UTF-8 (up to three-byte sequences); decoding
// stops at the first broken sequence, keeping what came before.
QString DecodeUtf8Chars(const QString& text);
// Reverses the byte order of a 2- or 4-byte value; other sizes are left alone.
void ByteSwap(void* value, int size);

// Asks every process of that executable name to end, and ends it after 500 ms. The program's own
// process is never closed. True when every match is gone (and when there was none).
bool CloseProcessesByName(const QString& imageName);

bool HasSymbolicLinkPrivilege();
// The failure carries the system's reason (errno text), never an advice to run as administrator.
kvn::Status MakeSymbolicLink(const QString& linkName, const QString& targetName);

bool RegisterShellContextMenu();
bool UnregisterShellContextMenu();
