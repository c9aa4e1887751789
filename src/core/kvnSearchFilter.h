#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>

class TMemIniFile;

enum TSizeSearchCondition : quint8
{
    sscEqual,
    sscLargeThan,
    sscLessThan
};
// Unit i shifts the size by 10 * i bits.
enum TSizeSearchMeathure : quint8
{
    ssmBytes,
    ssmKBytes,
    ssmMBytes,
    ssmGBytes
};

struct TDupGroupRange
{
    quint32 GroupFrom = 0;
    quint32 GroupTo = 0;
    bool operator==(const TDupGroupRange&) const = default;
};

// The criteria by which the user searches the result list or filters it down. One instance,
// CurrentSearchFilter, lives for the process; the settings file loads and saves it.
struct TSearchFilterFiles
{
    QString fFileNamePattern = QStringLiteral("*"); // never empty
    bool fSearchByDate = false;
    QDate fStartDate;
    QDate fEndDate;
    bool fSearchBySize = false;
    TSizeSearchCondition fSizeCondition = sscEqual;
    qint64 fFileSize = 1;
    TSizeSearchMeathure fSizeMeasure = ssmKBytes;
    bool fSearchByDupGroup = false;
    QString fDupGroupPattern;
    QVector<TDupGroupRange> fPrepareadDupGroupPattern;

    // `AFileName` is the item's full path (folder and name).
    bool IsFileSatisfy(const QString& AFileName, qint64 AFileSize, const QDateTime& AFileDate,
                       quint32 ADupGroup) const;
    QString SearchFilterToTextLabel() const;

    // An empty pattern is stored as "*".
    void SetFileNamePattern(const QString& pattern);
    // Cleans the pattern and parses its ranges.
    void SetDupGroupPattern(const QString& pattern);

    void LoadFromIniFile(const TMemIniFile& AIniFile);
    void SaveToIniFile(TMemIniFile& AIniFile) const;

    // Only digits and single "," or "-" between them remain.
    static QString CleanDupGroupPattern(const QString& text);
    static QVector<TDupGroupRange> ParseDupGroupPattern(const QString& cleaned);
};

extern TSearchFilterFiles CurrentSearchFilter;

// Dates in the settings file: the locale's short date form, always with a four-digit year.
QString SearchFilterDateToText(const QDate& date);
QDate SearchFilterDateFromText(const QString& text);
