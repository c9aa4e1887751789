#pragma once

#include "platform/Result.h"

#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A whole text file's bytes as text: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides;
// without one the system code page, which is UTF-8 here, and Latin-1 for bytes that are not.
QString KvnDecodeText(const QByteArray& bytes);

// What makes a file no INI file that this program, an older version or the user's editor wrote: the
// line it was found on (from 1, as an editor counts; 0 for the file as a whole) and what it is.
struct TIniDamage
{
    qsizetype line = 0;
    QString what;
    // "line 12: a NUL byte", or the fault alone for the whole file.
    QString Text() const;
};

// An INI file held in memory, written back whole. Unlike QSettings it keeps the sections, keys,
// unknown entries and comment lines in the order in which the file holds them, and it writes the
// format the settings file has always had: UTF-8 with a byte-order mark, CR LF after every line,
// one empty line after each section. Section and key names compare without regard to letter case;
// the first of repeated sections or keys is the one read and written.
//
// Not thread-safe: the settings lock guards the one instance of the program.
class TMemIniFile
{
public:
    // An empty object for the file; Load() reads it.
    explicit TMemIniFile(const QString& fileName = {});

    // Reads the whole file. A missing file gives an empty object and succeeds; a file that exists
    // but cannot be read, is not a regular file (a FIFO, a device, a folder) or is larger than any
    // settings file can be fails at once and leaves the object empty.
    kvn::Status Load();
    // The first fault of the bytes Load() read (FindDamage); none for a sound file or a missing one.
    const std::optional<TIniDamage>& Damage() const { return m_damage; }
    // The first fault of an INI file's bytes, or none. Damaged are: an empty file; text that does
    // not decode in the encoding its byte-order mark names; a NUL or another control character;
    // a line beyond kMaxLineChars; a line that is neither "[section]", "key=value", a comment nor
    // blank; and a last line without its line ending (the file was cut short: every writer of
    // these files ends each line). Text without a mark that is not UTF-8 is read as Latin-1, as
    // Load() does: files of older single-byte programs are sound.
    static std::optional<TIniDamage> FindDamage(const QByteArray& bytes);
    // The longest line a sound file has. The longest value written is the permanent exclusion
    // list, two hexadecimal digits a byte: 16 Mi characters hold some 80,000 paths of 100 bytes,
    // far more than anyone excludes by hand, while a line of tens of megabytes is no settings line.
    static constexpr qsizetype kMaxLineChars = qsizetype(16) << 20;

    // Writes the whole object atomically: the old file stays as it was when writing fails.
    kvn::Status UpdateFile() const;

    // The text of the file (byte-order mark honoured; without one, UTF-8 when valid, else Latin-1).
    void SetText(const QByteArray& bytes);
    // The bytes UpdateFile writes.
    QByteArray GetBytes() const;

    QString FileName() const { return m_fileName; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    // The keys of a section in file order.
    QStringList ReadSection(const QString& section) const;
    // The "key=value" entries of a section in file order.
    QStringList ReadSectionValues(const QString& section) const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, "$" or "0x" hexadecimal, 32-bit signed; anything else gives `def`.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Any integer: non-zero is true; anything else gives `def`.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // "." or "," as the decimal separator; anything else gives `def`.
    double ReadFloat(const QString& section, const QString& key, double def) const;
    // Pairs of hexadecimal digits; decoding stops at the first pair that is not one.
    QByteArray ReadBinaryStream(const QString& section, const QString& key) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint64 value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteFloat(const QString& section, const QString& key, double value);
    // Two upper-case hexadecimal digits per byte.
    void WriteBinaryStream(const QString& section, const QString& key, const QByteArray& bytes);

    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    void Clear() { m_sections.clear(); }

private:
    struct Line
    {
        QString key;   // empty for a comment or a line without "="
        QString value; // the whole line for those
        bool isEntry = false;
    };
    struct Section
    {
        QString name;
        QVector<Line> lines;
        bool headerless = false; // the comments before the first section
    };

    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    Section& sectionForWrite(const QString& name);
    const Line* findEntry(const QString& section, const QString& key) const;

    QString m_fileName;
    QVector<Section> m_sections;
    std::optional<TIniDamage> m_damage;
};
