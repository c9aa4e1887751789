#pragma once

#include "core/kvnSettings.h"
#include "core/kvnText.h"

#include <QString>
#include <QStringList>

// The tests that decide which folders the walk enters and which files become result items, as
// plain functions of what the walk knows about an entry.

// The reason texts of the skip lines in the log.
namespace KvnSkipReason {
inline constexpr char ExcludePaths[] = KVN_TEXT("Exclude paths check");
inline constexpr char ProtectFolders[] = KVN_TEXT("Protect System and Application folders check");
inline constexpr char IncludeHidden[] = KVN_TEXT("Include Hidden objects check");
inline constexpr char Junction[] = KVN_TEXT("Skip NTFS junction check");
inline constexpr char Temporary[] = KVN_TEXT("Skip temporary files check");
inline constexpr char Recycler[] = KVN_TEXT("Do NOT scan Trash check");
inline constexpr char Container[] = KVN_TEXT("Container folder check");
inline constexpr char IncludeMasks[] = KVN_TEXT("Include masks check");
inline constexpr char ExcludeMasks[] = KVN_TEXT("Exclude masks check");
inline constexpr char ZeroSized[] = KVN_TEXT("Skip Zero-sized files check");
inline constexpr char MinSize[] = KVN_TEXT("Min. file size check");
inline constexpr char MaxSize[] = KVN_TEXT("Max. file size check");
inline constexpr char Compressed[] = KVN_TEXT("Skip Compressed files check");
inline constexpr char ProtectFiles[] = KVN_TEXT("Protect system files check");
inline constexpr char SymbolicLink[] = KVN_TEXT("Symbolic link check");
inline constexpr char HardLink[] = KVN_TEXT("Skip NTFS hard link check");
inline constexpr char AudioTagsEmpty[] = KVN_TEXT("AudioTags empty check");
inline constexpr char CustomFilter[] = KVN_TEXT("Custom filter check");
inline constexpr char Error[] = KVN_TEXT("Error:");
// Not translated: the boot-file skip writes this as its whole data.
inline constexpr char SystemCritical[] = "[System Critical]";
} // namespace KvnSkipReason

// The path-mask rule of the exclude list: "*.*" matches everything; otherwise the mask with a
// "*" appended is matched ("*" any run, "?" one character, other characters equal after the
// letters A to Z are lower-cased), so a mask matches every text that begins with a text it matches.
bool MatchPathMask(const QString& AMask, const QString& AText);

// Whole-name wildcard match of a file name, ignoring letter case ("*" any run, "?" one character).
// "*.*" matches every name, with or without a dot.
bool MatchFileMask(const QString& mask, const QString& name);

// A mask list prepared for matching many names.
class TFileMaskList
{
public:
    TFileMaskList() = default;
    explicit TFileMaskList(const QStringList& masks);
    bool MatchesAny(const QString& name) const;

private:
    QStringList m_masks;
    bool m_matchesAll = false;
};

// True when a folder (without trailing "/") is excluded by an entry of the exclude list: an entry
// with "*" or "?" is a path mask matched with letter case ignored; any other entry excludes itself
// and every folder below it, by whole components.
bool IsExcludedFolder(const QStringList& excludePaths, const QString& folder);

// What the walk knows of a file when it judges it.
struct TFileFacts
{
    QString name;
    qint64 size = 0;
    quint64 linkCount = 1;
    bool symbolicLink = false; // the entry is a symbolic link (to a file, or broken)
    bool compressed = false;   // the file system keeps it compressed
    bool systemFolder = false; // its folder is a system or application folder (IsSystemFilePath)
};

struct TFileFilterOptions
{
    TKvnScanOptions options;
    TFileMaskList includeMasks;
    TFileMaskList excludeMasks;
    qint64 sizeMin = 0; // 0 or less: no limit
    qint64 sizeMax = 0;
};

// Names of the temporary-file rule ("*.tmp", "*.~*") and of the boot files that are never taken.
bool IsTemporaryFileName(const QString& name);
bool IsBootFileName(const QString& name);
// A system file is one the system's own folders hold (/usr, /etc, /boot, /lib*, /opt, /var/lib,
// /run but not /run/media, ...), whatever its name: ".dll" or ".dat" is just a name here.
bool IsSystemFilePath(const QString& path);

// The per-file tests in their fixed order: masks, sizes, compressed, hidden, temporary, system
// files, boot files, links, hard links. Returns the reason text of the first test that leaves the
// file out (KvnSkipReason::SystemCritical is the whole log data, the others go in brackets), or
// nullptr when the file passes.
const char* FileSkipReason(const TFileFilterOptions& filter, const TFileFacts& file);
