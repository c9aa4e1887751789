/*
 * Keeps an ini file in memory as an ordered list of sections, each an ordered list of lines, so
 * that comments and unknown lines survive a load and a save. Load reads the bytes once and uses
 * them twice: SetText parses them leniently, and FindDamage checks them strictly and notes the
 * first fault. The Read methods look names up without regard to letter case. The Write, Erase and
 * Delete methods change memory only; UpdateFile puts the result of GetBytes on disk.
 */
#include "core/kvnIniFile.h"

#include "platform/WholeFile.h"

#include <cerrno>
#include <cmath>
#include <QSaveFile>
#include <QStringDecoder>
#include <variant>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QString kIniCrLf = QStringLiteral("\r\n");
// The settings file and saved scans hold a few kilobytes; even folder lists of a hundred thousand
// long paths stay far below this. Anything larger is no file of ours and is not read into memory.
constexpr qint64 kMaxIniBytes = qint64(64) << 20;

} // namespace

// The mark is cut off, or it would become the first character of the first line and hide a section
// header there. Only text without a mark falls back to Latin-1.
QString KvnDecodeText(const QByteArray& bytes)
{
    if (bytes.startsWith(kUtf8Bom))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    // No mark: the system's code page, which is UTF-8 here; a file written by an older
    // single-byte program still loads, byte for character.
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    // One bad sequence makes the whole text Latin-1, not just the bad bytes: a lone E9 byte
    // between ASCII letters reads as é.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Both $1F and 0x1F give 31. When the text is no number, *out keeps its value.
bool parseInteger(const QString& text, qint64* out)
{
    bool ok = false;
    qint64 v = 0;
    if (text.startsWith(QLatin1Char('$')))
        v = text.mid(1).toLongLong(&ok, 16);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    if (!ok)
        return false;
    *out = v;
    return true;
}

} // namespace

TMemIniFile::TMemIniFile(const QString& fileName) : m_fileName(fileName) {}

// The old content is dropped before the read, so a failed load leaves no sections. Damage does not
// fail the load: the status stays good, and what could be parsed is there beside m_damage.
kvn::Status TMemIniFile::Load()
{
    m_sections.clear();
    m_damage.reset();
    auto bytes = kvn::fs::readRegularFile(m_fileName, kMaxIniBytes);
    // A file that does not exist yet counts as an empty one; other read errors go to the caller.
    if (!bytes)
        return bytes.error().code == ENOENT ? kvn::Status() : kvn::Status(bytes.error());
    SetText(*bytes);
    m_damage = FindDamage(*bytes);
    return {};
}

QString TIniDamage::Text() const
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(what) : what;
}

namespace {

// The line (from 1) of a position in text whose lines end with CR LF, LF or CR.
qsizetype lineAt(const QString& text, qsizetype position)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < position && i < text.size(); ++i)
        if (text[i] == QLatin1Char('\n') ||
            (text[i] == QLatin1Char('\r') && (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n'))))
            ++line;
    return line;
}

// The text of bytes in the encoding their mark names; a fault when they do not decode in it.
std::variant<QString, TIniDamage> decodeMarked(const QByteArray& bytes)
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype mark = 0;
    if (bytes.startsWith(kUtf8Bom)) {
        mark = 3;
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        encoding = bytes[0] == '\xFF' ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        mark = 2;
    } else {
        return KvnDecodeText(bytes); // no mark: UTF-8, else Latin-1; every byte is a character
    }
    const bool utf16 = encoding != QStringConverter::Utf8;
    // Tested before decoding so that a cut file gets its own message: 7 bytes with a mark of 2
    // leave 5, which is half a unit too many.
    if (utf16 && (bytes.size() - mark) % 2 != 0)
        return TIniDamage{
            0, QStringLiteral("the file ends in the middle of a UTF-16 character: it was cut short")};
    // Stateless: a sequence cut at the end is an error, not a state kept for more input.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes.mid(mark));
    if (!decoder.hasError())
        return text;
    const qsizetype bad = text.indexOf(QChar::ReplacementCharacter);
    const QString what =
        utf16 ? QStringLiteral("text that is not valid UTF-16")
              : QStringLiteral("bytes that are not valid UTF-8, though the file is marked as UTF-8");
    return TIniDamage{bad < 0 ? 0 : lineAt(text, bad), what};
}

} // namespace

// Stops at the first fault; nullopt means none was found. It walks the decoded text with its own
// line ends, because a missing end on the last line is itself a sign of damage. A file of only the
// UTF-8 mark, which GetBytes makes when there are no sections, passes.
std::optional<TIniDamage> TMemIniFile::FindDamage(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return TIniDamage{0, QStringLiteral("the file is empty")};
    const auto decoded = decodeMarked(bytes);
    if (const auto* damage = std::get_if<TIniDamage>(&decoded))
        return *damage;
    const QString& text = std::get<QString>(decoded);
    qsizetype line = 1;
    qsizetype begin = 0;
    while (begin < text.size()) {
        qsizetype end = begin;
        while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        if (end - begin > kMaxLineChars)
            return TIniDamage{line,
                              QStringLiteral("a line of %1 characters, longer than any settings line (%2)")
                                  .arg(end - begin)
                                  .arg(kMaxLineChars)};
        const QStringView view = QStringView(text).mid(begin, end - begin);
        // CR and LF cannot turn up here, since they end the line. Tabs are allowed; a character of
        // value 7 is reported as 0x07.
        for (QChar c : view)
            if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
                return TIniDamage{line, c.unicode() == 0 ? QStringLiteral("a NUL byte")
                                                         : QStringLiteral("the control character 0x%1")
                                                               .arg(c.unicode(), 2, 16, QLatin1Char('0'))};
        const QStringView trimmed = view.trimmed();
        if (end >= text.size()) {
            // GetBytes ends each line with CR LF, so a last line without an end is suspect even
            // when it looks whole: "Size=1" may be the start of "Size=100". Trailing blanks alone
            // are accepted.
            if (!trimmed.isEmpty())
                return TIniDamage{
                    line, QStringLiteral("the file ends in the middle of this line: it was cut short")};
            break;
        }
        // The position must be above 0 because an entry needs a key: "=5" is a fault.
        const bool sound = trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
                           trimmed.startsWith(QLatin1Char('#')) ||
                           (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) ||
                           trimmed.indexOf(QLatin1Char('=')) > 0;
        if (!sound)
            return TIniDamage{line, QStringLiteral("neither a [section], a key=value entry nor a comment")};
        // A CR LF pair is stepped over as one end, or the LF would count as a line of its own and
        // shift the reported numbers.
        begin = end + (text[end] == QLatin1Char('\r') && end + 1 < text.size() &&
                               text[end + 1] == QLatin1Char('\n')
                           ? 2
                           : 1);
        ++line;
    }
    return std::nullopt;
}

// Replaces all sections but leaves m_damage alone. Blank lines are dropped, and GetBytes puts its
// own between sections. A line in a section that is neither comment, header nor entry is kept as
// text and written back.
void TMemIniFile::SetText(const QByteArray& bytes)
{
    m_sections.clear();
    const QString text = KvnDecodeText(bytes);
    // CR LF, LF or CR alone end a line.
    QString normalized = text;
    normalized.replace(kIniCrLf, QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Points into m_sections, which may move its elements when it grows, so it is taken anew after
    // each push_back.
    Section* current = nullptr;
    for (const QString& raw : normalized.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            // Comments of either kind stay where they stand, and never read as an entry ("# a=b");
            // before the first section they get a nameless one.
            if (!current) {
                m_sections.push_back({QString(), {}, true});
                current = &m_sections.back();
            }
            current->lines.push_back({QString(), line, false});
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A repeated header makes a second section of the same name; the two are not merged.
            m_sections.push_back({line.mid(1, line.size() - 2).trimmed(), {}, false});
            current = &m_sections.back();
            continue;
        }
        if (!current || current->headerless)
            continue; // an entry outside any section can never be read
        // The first "=" splits the line, so "Path=a=b" has the key Path and the value "a=b". With
        // the "=" in front there is no key, and the line is kept as text.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            current->lines.push_back({line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), true});
        else
            current->lines.push_back({QString(), line, false});
    }
}

// The output is UTF-8 with a mark whatever encoding was loaded. For a line that is no entry, the
// whole text stands in value. The nameless section of leading comments gets neither a header nor a
// blank line after it.
QByteArray TMemIniFile::GetBytes() const
{
    QString text;
    for (const Section& section : m_sections) {
        if (!section.headerless)
            text += QLatin1Char('[') + section.name + QLatin1Char(']') + kIniCrLf;
        for (const Line& line : section.lines)
            text += (line.isEntry ? line.key + QLatin1Char('=') + line.value : line.value) + kIniCrLf;
        if (!section.headerless)
            text += kIniCrLf;
    }
    return kUtf8Bom + text.toUtf8();
}

kvn::Status TMemIniFile::UpdateFile() const
{
    // Writes go to a temporary file until the commit, so a return before it leaves the old
    // settings in place.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return kvn::Error{0, QStringLiteral("%1: %2").arg(m_fileName, file.errorString())};
    const QByteArray bytes = GetBytes();
    // The last bytes go out at the flush: QSaveFile's commit would rename the file in place even
    // when that write failed, leaving the settings cut short on a full disk.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return kvn::Error{0, QStringLiteral("%1: %2").arg(m_fileName, file.errorString())};
    return {};
}

// The first match wins when a name occurs twice. The nameless comment section is skipped, so
// asking for an empty name cannot reach it. The pointer holds only until the section list changes.
const TMemIniFile::Section* TMemIniFile::findSection(const QString& name) const
{
    for (const Section& s : m_sections) {
        if (!s.headerless && s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

TMemIniFile::Section* TMemIniFile::findSection(const QString& name)
{
    // as_const picks the const overload; without it this method would call itself without end.
    // Casting const away is sound because this object is not const here.
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

// Adds a missing section at the end. The reference must be used before another section is added or
// erased.
TMemIniFile::Section& TMemIniFile::sectionForWrite(const QString& name)
{
    if (Section* s = findSection(name))
        return *s;
    m_sections.push_back({name, {}, false});
    return m_sections.back();
}

// Searches only the first section of that name and returns its first matching entry. Comments and
// other kept text are passed over by isEntry.
const TMemIniFile::Line* TMemIniFile::findEntry(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    for (const Line& line : s->lines) {
        if (line.isEntry && line.key.compare(key, Qt::CaseInsensitive) == 0)
            return &line;
    }
    return nullptr;
}

bool TMemIniFile::SectionExists(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const
{
    return findEntry(section, key) != nullptr;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const Section& s : m_sections) {
        if (!s.headerless)
            names << s.name;
    }
    return names;
}

QStringList TMemIniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    if (const Section* s = findSection(section)) {
        for (const Line& line : s->lines) {
            if (line.isEntry)
                keys << line.key;
        }
    }
    return keys;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const
{
    QStringList values;
    if (const Section* s = findSection(section)) {
        for (const Line& line : s->lines) {
            if (line.isEntry)
                values << line.key + QLatin1Char('=') + line.value;
        }
    }
    return values;
}

// The default stands in for a missing entry only: "Key=" gives an empty string.
QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Line* line = findEntry(section, key);
    return line ? line->value : def;
}

// A missing entry, a text that is no number and a number outside int all give the default. The
// range test must come before the cast: $FFFFFFFF parses as 4294967295 and so yields def.
int TMemIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const Line* line = findEntry(section, key);
    qint64 v = 0;
    if (!line || !parseInteger(line->value, &v) || v < INT_MIN || v > INT_MAX)
        return def;
    return int(v);
}

// Any number but 0 is true. Words such as "true" are not numbers and give the default.
bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TMemIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const Line* line = findEntry(section, key);
    if (!line)
        return def;
    QString text = line->value;
    // A decimal comma is accepted: "1,5" reads as 1.5. With both signs, "1.234,5" becomes
    // "1.234.5", which does not parse and gives the default.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : def;
}

QByteArray TMemIniFile::ReadBinaryStream(const QString& section, const QString& key) const
{
    const QString text = ReadString(section, key, QString());
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    // Takes two digits for each byte and keeps what came before the first bad pair: "0AFFZ1" gives
    // 0A FF. A single digit left at the end is ignored.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        bytes.append(char(hi * 16 + lo));
    }
    return bytes;
}

// A matching entry keeps its place and the spelling of its key; a new one goes to the end of the
// section. The value is stored untrimmed, but SetText trims what it reads, so blanks around it
// last only until the next load.
void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section& s = sectionForWrite(section);
    for (Line& line : s.lines) {
        if (line.isEntry && line.key.compare(key, Qt::CaseInsensitive) == 0) {
            line.value = value;
            return;
        }
    }
    s.lines.push_back({key, value, true});
}

// Takes 64 bits, but ReadInteger returns its default for values beyond int; ReadFloat can read
// those.
void TMemIniFile::WriteInteger(const QString& section, const QString& key, qint64 value)
{
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    // Enough digits that any whole number of bytes below 2^53 reads back exactly.
    WriteString(section, key, QString::number(value, 'g', 17));
}

// Two digits for each byte, the form ReadBinaryStream takes apart: 0A FF is stored as "0AFF".
void TMemIniFile::WriteBinaryStream(const QString& section, const QString& key, const QByteArray& bytes)
{
    WriteString(section, key, QString::fromLatin1(bytes.toHex().toUpper()));
}

// Removes each section of that name, not just the first, along with the comments inside it.
void TMemIniFile::EraseSection(const QString& section)
{
    m_sections.removeIf([&](const Section& s) {
        return !s.headerless && s.name.compare(section, Qt::CaseInsensitive) == 0;
    });
}

// Removes repeated keys too, but only in the first section of that name. The section itself stays,
// even when empty, so SectionExists still finds it.
void TMemIniFile::DeleteKey(const QString& section, const QString& key)
{
    if (Section* s = findSection(section)) {
        s->lines.removeIf([&](const Line& line) {
            return line.isEntry && line.key.compare(key, Qt::CaseInsensitive) == 0;
        });
    }
}
