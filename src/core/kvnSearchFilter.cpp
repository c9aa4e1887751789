/*
 * Decides whether a file meets the user's search criteria, and carries those criteria to and from
 * the settings file. The enabled tests on date, size and duplicate group must all pass, and the
 * name pattern has the last word. For a long list, DateBounds is taken once and handed to
 * IsFileSatisfyAt, which then compares plain numbers; the bounds go stale as soon as either date
 * changes. Group text is cleaned first and parsed second, so the stored text and the ranges tested
 * stay in step. Nothing here takes a lock around the shared CurrentSearchFilter.
 */
#include "core/kvnSearchFilter.h"

#include "core/kvnIniFile.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"

#include <QLocale>

TSearchFilterFiles CurrentSearchFilter;

namespace {

const QString kSection = QStringLiteral("SearchFilterFiles");

bool isFilterSeparator(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char('-');
}

// The short date form of the locale with a two-digit year widened: a stored filter must still
// mean the same days after the turn of a century.
QString shortDateFormat()
{
    // "dd.MM.yy" becomes "dd.MM.yyyy". The test for "yyyy" must come first, because replacing "yy"
    // in a format that is already wide would double it to eight letters.
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

} // namespace

QString SearchFilterDateToText(const QDate& date)
{
    return QLocale::system().toString(date, shortDateFormat());
}

QDate SearchFilterDateFromText(const QString& text)
{
    const QLocale locale = QLocale::system();
    // The widened form is tried first because SearchFilterDateToText writes it; the locale's own
    // short form and then ISO are fallbacks. The result is an invalid date when all three fail, so
    // callers must test it.
    QDate date = locale.toDate(text.trimmed(), shortDateFormat());
    if (!date.isValid())
        date = locale.toDate(text.trimmed(), QLocale::ShortFormat);
    if (!date.isValid())
        date = QDate::fromString(text.trimmed(), Qt::ISODate);
    return date;
}

bool TSearchFilterFiles::IsFileSatisfy(const QString& AFileName, qint64 AFileSize,
                                       const QDateTime& AFileDate, quint32 ADupGroup) const
{
    // The last day counts whole, up to and including the midnight after it.
    if (fSearchByDate &&
        (AFileDate < fStartDate.startOfDay() || AFileDate > fEndDate.addDays(1).startOfDay()))
        return false;
    return SizeGroupAndNameSatisfy(AFileName, AFileSize, ADupGroup);
}

// Example in UTC: with both dates on 1 January 2024, first is 1704067200000 and last is
// 1704153600000, one day later. The bounds are worked out even when fSearchByDate is off.
TSearchFilterFiles::TDateBounds TSearchFilterFiles::DateBounds() const
{
    TDateBounds bounds;
    const QDateTime first = fStartDate.startOfDay();
    const QDateTime last = fEndDate.addDays(1).startOfDay();
    bounds.valid = first.isValid() && last.isValid();
    if (bounds.valid) {
        bounds.first = first.toMSecsSinceEpoch();
        bounds.last = last.toMSecsSinceEpoch();
    }
    return bounds;
}

bool TSearchFilterFiles::IsFileSatisfyAt(const QString& AFileName, qint64 AFileSize, qint64 AFileMSecs,
                                         quint32 ADupGroup, const TDateBounds& ABounds) const
{
    // Without usable bounds the numbers are both 0 and mean nothing, so the time is converted back
    // and takes the slower path.
    if (fSearchByDate && !ABounds.valid)
        return IsFileSatisfy(AFileName, AFileSize, QDateTime::fromMSecsSinceEpoch(AFileMSecs), ADupGroup);
    if (fSearchByDate && (AFileMSecs < ABounds.first || AFileMSecs > ABounds.last))
        return false;
    return SizeGroupAndNameSatisfy(AFileName, AFileSize, ADupGroup);
}

bool TSearchFilterFiles::SizeGroupAndNameSatisfy(const QString& AFileName, qint64 AFileSize,
                                                 quint32 ADupGroup) const
{
    if (fSearchBySize) {
        // The shift rounds down to whole units, and the conditions below compare those, not bytes.
        // With KB and a wanted size of 1, "equal" accepts 1024 to 2047 bytes.
        const qint64 units = qint64(quint64(AFileSize) >> (10 * unsigned(fSizeMeasure)));
        switch (fSizeCondition) {
        case sscEqual:
            if (units != fFileSize)
                return false;
            break;
        // Because of the rounding, "larger than 1 KB" begins at 2048 bytes: 1500 bytes is one unit
        // and is rejected.
        case sscLargeThan:
            if (units <= fFileSize)
                return false;
            break;
        case sscLessThan:
            if (units >= fFileSize)
                return false;
            break;
        }
    }
    if (fSearchByDupGroup) {
        // One matching range is enough, with both ends included. An empty range list matches
        // nothing, so an enabled group test without a usable pattern rejects every file.
        const bool inRange = std::any_of(
            fPrepareadDupGroupPattern.begin(), fPrepareadDupGroupPattern.end(),
            [&](const TDupGroupRange& r) { return r.GroupFrom <= ADupGroup && ADupGroup <= r.GroupTo; });
        if (!inRange)
            return false;
    }
    // A pattern without a folder separator is about the name ("report1*"); one with a separator
    // is about the whole path ("*/2024/*.pdf").
    if (!fFileNamePattern.contains(QLatin1Char('/')))
        return KvnWildcardMatch(fFileNamePattern, AFileName.mid(AFileName.lastIndexOf(QLatin1Char('/')) + 1),
                                Qt::CaseInsensitive);
    return KvnWildcardMatch(fFileNamePattern, AFileName, Qt::CaseInsensitive);
}

QString TSearchFilterFiles::SearchFilterToTextLabel() const
{
    // Indexed by TSizeSearchCondition, as kUnits is by TSizeSearchMeathure: the order must follow
    // the enumerations, and a new enumerator needs its text here. LoadFromIniFile keeps stored
    // ordinals within both tables.
    static const char* const kConditions[] = {KVN_TEXT("equal"), KVN_TEXT("larger than"),
                                              KVN_TEXT("less than")};
    static const char* const kUnits[] = {KVN_TEXT("B"), KVN_TEXT("KB"), KVN_TEXT("MB"), KVN_TEXT("GB")};
    // The name pattern is always shown, the other criteria only when enabled. In English a label
    // may read: Filter by: '*.pdf'; File size: larger than 5 MB.
    QString label = Translate(QStringLiteral("Filter by:")) + QStringLiteral(" '") + fFileNamePattern +
                    QLatin1Char('\'');
    if (fSearchByDate) {
        const QLocale locale = DisplayLocale(); // the program's language, as the label's words
        label += QStringLiteral("; ") + Translate(QStringLiteral("Date between:")) + QLatin1Char(' ') +
                 locale.toString(fStartDate, QLocale::ShortFormat) + QLatin1Char(' ') +
                 Translate(QStringLiteral("and")) + QLatin1Char(' ') +
                 locale.toString(fEndDate, QLocale::ShortFormat);
    }
    if (fSearchBySize) {
        label += QStringLiteral("; ") + Translate(QStringLiteral("File size:")) + QLatin1Char(' ') +
                 Translate(QString::fromLatin1(kConditions[fSizeCondition])) + QLatin1Char(' ') +
                 QString::number(fFileSize) + QLatin1Char(' ') +
                 Translate(QString::fromLatin1(kUnits[fSizeMeasure]));
    }
    if (fSearchByDupGroup)
        label += QStringLiteral("; ") + Translate(QStringLiteral("Duplicate Group:")) + QLatin1Char(' ') +
                 fDupGroupPattern;
    return label;
}

void TSearchFilterFiles::SetFileNamePattern(const QString& pattern)
{
    // An empty pattern would match only an empty text and so reject every named file; "*" accepts
    // them all.
    fFileNamePattern = pattern.isEmpty() ? QStringLiteral("*") : pattern;
}

void TSearchFilterFiles::SetDupGroupPattern(const QString& pattern)
{
    // The ranges come from the cleaned text, not from the raw input. Assigning fDupGroupPattern
    // directly would leave the old ranges in use.
    fDupGroupPattern = CleanDupGroupPattern(pattern);
    fPrepareadDupGroupPattern = ParseDupGroupPattern(fDupGroupPattern);
}

QString TSearchFilterFiles::CleanDupGroupPattern(const QString& text)
{
    // Walked from the end: a separator is kept only when a digit follows it.
    QString kept;
    // Starting as true makes the end of the text count as a separator, which drops trailing ones.
    // Example: "3--5,a7-" becomes "3-5,7".
    bool separatorOrEndToRight = true;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (isFilterSeparator(c)) {
            // Of a run of separators only the rightmost survives, so "1,-2" becomes "1-2".
            if (!separatorOrEndToRight) {
                kept.prepend(c);
                separatorOrEndToRight = true;
            }
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Other characters vanish without touching the flag, so the digits around them join:
            // "1x2" becomes "12".
            kept.prepend(c);
            separatorOrEndToRight = false;
        }
    }
    // Runs are already reduced to one, so at most one leading separator can be left.
    if (!kept.isEmpty() && isFilterSeparator(kept[0]))
        kept.remove(0, 1);
    return kept;
}

// A comma closes a range and a hyphen extends it: "3-5,7" gives {3,5} and {7,7}. Ranges are
// neither sorted nor merged.
QVector<TDupGroupRange> TSearchFilterFiles::ParseDupGroupPattern(const QString& cleaned)
{
    QVector<TDupGroupRange> ranges;
    TDupGroupRange pending; // From 0: none yet
    auto take = [&](const QString& digits) {
        bool ok = false;
        const quint32 n = digits.toUInt(&ok);
        // Empty text, zero and numbers too large for 32 bits are ignored. Zero must never be
        // taken, since GroupFrom == 0 marks a range not yet begun.
        if (!ok || n == 0)
            return;
        // The first number opens a range of one group and later ones only widen it, so "9-4" gives
        // {4,9} and "1-9-4" gives {1,9}.
        if (pending.GroupFrom == 0) {
            pending = {n, n};
        } else if (n <= pending.GroupFrom) {
            pending.GroupFrom = n;
        } else if (n > pending.GroupTo) {
            pending.GroupTo = n;
        }
    };
    auto append = [&] {
        if (pending.GroupFrom != 0)
            ranges.push_back(pending);
        pending = {};
    };
    qsizetype start = 0;
    // Runs one step past the end so that the last number, which no separator follows, is taken
    // too. Empty text passes through once and yields no range.
    for (qsizetype i = 0; i <= cleaned.size(); ++i) {
        if (i < cleaned.size() && !isFilterSeparator(cleaned[i]))
            continue;
        take(cleaned.mid(start, i - start));
        start = i + 1;
        // The end is tested first, which keeps cleaned[i] within the text. At a hyphen the range
        // stays pending for the next number.
        if (i == cleaned.size() || cleaned[i] == QLatin1Char(','))
            append();
    }
    return ranges;
}

void TSearchFilterFiles::LoadFromIniFile(const TMemIniFile& AIniFile)
{
    const QDate today = QDate::currentDate();
    SetFileNamePattern(
        AIniFile.ReadString(kSection, QStringLiteral("FileNamePattern"), QStringLiteral("*")));
    fSearchByDate = AIniFile.ReadBool(kSection, QStringLiteral("SearchByDate"), false);
    // A missing or unreadable date falls back to its default; together the defaults cover the last
    // twelve months up to today.
    auto readDate = [&](const QString& key, const QDate& def) {
        const QDate d = SearchFilterDateFromText(AIniFile.ReadString(kSection, key, QString()));
        return d.isValid() ? d : def;
    };
    fStartDate = readDate(QStringLiteral("StartDate"), today.addMonths(-12));
    fEndDate = readDate(QStringLiteral("EndDate"), today);
    fSearchBySize = AIniFile.ReadBool(kSection, QStringLiteral("SearchBySize"), false);
    // An ordinal outside the enumeration would make every comparison meaningless: default.
    const int condition = AIniFile.ReadInteger(kSection, QStringLiteral("SizeCondition"), sscEqual);
    fSizeCondition =
        condition >= sscEqual && condition <= sscLessThan ? TSizeSearchCondition(condition) : sscEqual;
    fFileSize = AIniFile.ReadInteger(kSection, QStringLiteral("FileSize"), 1);
    const int measure = AIniFile.ReadInteger(kSection, QStringLiteral("SizeMeathure"), ssmKBytes);
    fSizeMeasure = measure >= ssmBytes && measure <= ssmGBytes ? TSizeSearchMeathure(measure) : ssmKBytes;
    fSearchByDupGroup = AIniFile.ReadBool(kSection, QStringLiteral("SearchByDupGroup"), false);
    // Only the pattern's text is stored, so the setter has to rebuild the ranges after loading.
    SetDupGroupPattern(AIniFile.ReadString(kSection, QStringLiteral("DupGroupPattern"), QString()));
}

// Section and key names, "SizeMeathure" included, must match those in LoadFromIniFile letter for
// letter; otherwise the setting returns as its default.
void TSearchFilterFiles::SaveToIniFile(TMemIniFile& AIniFile) const
{
    AIniFile.WriteString(kSection, QStringLiteral("FileNamePattern"), fFileNamePattern);
    AIniFile.WriteBool(kSection, QStringLiteral("SearchByDate"), fSearchByDate);
    AIniFile.WriteString(kSection, QStringLiteral("StartDate"), SearchFilterDateToText(fStartDate));
    AIniFile.WriteString(kSection, QStringLiteral("EndDate"), SearchFilterDateToText(fEndDate));
    AIniFile.WriteBool(kSection, QStringLiteral("SearchBySize"), fSearchBySize);
    AIniFile.WriteInteger(kSection, QStringLiteral("SizeCondition"), fSizeCondition);
    // The file has always held the size as a 32-bit number.
    AIniFile.WriteInteger(kSection, QStringLiteral("FileSize"), qint32(quint32(quint64(fFileSize))));
    AIniFile.WriteInteger(kSection, QStringLiteral("SizeMeathure"), fSizeMeasure);
    AIniFile.WriteBool(kSection, QStringLiteral("SearchByDupGroup"), fSearchByDupGroup);
    AIniFile.WriteString(kSection, QStringLiteral("DupGroupPattern"), fDupGroupPattern);
}
