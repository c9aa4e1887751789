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
    // The date range as milliseconds since the epoch, worked out once for a whole list.
    struct TDateBounds
    {
        bool valid = false; // both dates valid; otherwise each time is compared as IsFileSatisfy does
        qint64 first = 0;   // the start day's first moment
        qint64 last = 0;    // the midnight after the end day, included
    };
    TDateBounds DateBounds() const;
    // IsFileSatisfy with the file's time as milliseconds since the epoch and the bounds from DateBounds.
    bool IsFileSatisfyAt(const QString& AFileName, qint64 AFileSize, qint64 AFileMSecs, quint32 ADupGroup,
                         const TDateBounds& ABounds) const;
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

private:
    bool SizeGroupAndNameSatisfy(const QString& AFileName, qint64 AFileSize, quint32 ADupGroup) const;
};

extern TSearchFilterFiles CurrentSearchFilter;

// Dates in the settings file: the locale's short date form, always with a four-digit year.
QString SearchFilterDateToText(const QDate& date);
QDate SearchFilterDateFromText(const QString& text);
