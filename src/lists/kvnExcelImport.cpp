#include "lists/kvnExcelImport.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <cerrno>
#include <QHash>
#include <QSet>

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// A Linux path holds any character but NUL; the program's text form can also not carry a
// UTF-16 surrogate outside its escaped-byte range U+DC80..U+DCFF, nor an unpaired high one.
bool validPathText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isNull())
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate() && (c.unicode() < 0xDC80 || c.unicode() > 0xDCFF)) {
            return false;
        }
    }
    return true;
}

bool hasFileNamePart(const QString& path)
{
    return !path.isEmpty() && !path.endsWith(QLatin1Char('/'));
}

const TSheetCell* cellAt(const QVector<TSheetCell>& cells, int column)
{
    for (const TSheetCell& c : cells)
        if (c.column == column)
            return &c;
    return nullptr;
}

QString textAt(const QVector<TSheetCell>& cells, int column)
{
    const TSheetCell* c = cellAt(cells, column);
    return c && c->isText ? c->text : QString();
}

constexpr QChar kReplacementMark(0xFFFD);

// The names of a folder as the export shows them (escaped bytes as replacement marks) -> the
// real names; a shown name that two real names share maps to nothing.
using TShownNames = QHash<QString, QString>;

const TShownNames& shownNamesOf(const QString& folder, QHash<QString, TShownNames>& cache)
{
    auto it = cache.find(folder);
    if (it != cache.end())
        return *it;
    TShownNames names;
    QSet<QString> shared;
    if (auto entries = kvn::fs::listDirectory(folder)) {
        for (const kvn::fs::DirEntry& entry : *entries) {
            const QString shown = kvn::platform::displayFileName(entry.name);
            if (shown == entry.name)
                continue; // reached by its own name
            if (names.contains(shown))
                shared.insert(shown);
            names.insert(shown, entry.name);
        }
    }
    for (const QString& shown : shared)
        names.insert(shown, QString());
    return *cache.insert(folder, names);
}

// An exported path whose names were shown with replacement marks, back to the real path where
// the folders on disk leave one choice; the path as it was otherwise.
QString realPathOf(const QString& path, QHash<QString, TShownNames>& cache)
{
    if (!path.contains(kReplacementMark) || !path.startsWith(QLatin1Char('/')))
        return path;
    QString real;
    for (const QString& part : path.mid(1).split(QLatin1Char('/'))) {
        QString name = part;
        if (part.contains(kReplacementMark)) {
            name = shownNamesOf(real.isEmpty() ? QStringLiteral("/") : real, cache).value(part);
            if (name.isEmpty())
                return path;
        }
        real += QLatin1Char('/') + name;
    }
    return real;
}

} // namespace

bool IsRootedImportPath(QStringView text)
{
    if (text.isEmpty())
        return false;
    if (isSeparator(text[0]))
        return true;
    return text.size() >= 2 && text[0].isLetter() && text[0].unicode() < 128 && text[1] == QLatin1Char(':');
}

kvn::Result<QString> JoinImportPath(const QString& path, const QString& name)
{
    if (!validPathText(path) || !validPathText(name))
        return kvn::Error{EINVAL, Translate(QStringLiteral("Invalid characters in path"))};
    if (path.isEmpty())
        return name;
    if (name.isEmpty())
        return path;
    if (IsRootedImportPath(name))
        return name;
    if (isSeparator(path.back()) || path.endsWith(QLatin1Char(':')))
        return path + name;
    return path + QLatin1Char('/') + name;
}

kvn::Status TImportListBuilder::Row(int row, const QVector<TSheetCell>& cells)
{
    if (m_startRow < 0) {
        for (qsizetype k = 1; k < cells.size(); ++k) {
            const TSheetCell& pathCell = cells[k];
            const TSheetCell& left = cells[k - 1];
            if (!pathCell.isText || !IsRootedImportPath(pathCell.text) || !left.isText ||
                left.column != pathCell.column - 1)
                continue;
            auto joined = JoinImportPath(pathCell.text, left.text);
            if (!joined)
                return joined.error();
            if (!hasFileNamePart(*joined))
                continue;
            m_startRow = m_lastRow = row;
            m_pathColumn = pathCell.column;
            m_entries << *joined;
            return {};
        }
        return {};
    }
    // Rows the sheet leaves out between used rows are empty rows: each gives an empty entry.
    for (int gap = m_lastRow + 1; gap < row; ++gap)
        m_entries << QString();
    m_lastRow = row;
    auto joined = JoinImportPath(textAt(cells, m_pathColumn), textAt(cells, m_pathColumn - 1));
    if (!joined)
        return joined.error();
    m_entries << *joined;
    return {};
}

kvn::Result<QStringList> ReadExcelImportList(const QString& fileName)
{
    TImportListBuilder builder;
    bool isWorksheet = false;
    auto read = ReadWorkbookFirstSheet(
        fileName,
        [&](int row, const QVector<TSheetCell>& cells) -> kvn::Status {
            auto taken = builder.Row(row, cells);
            if (!taken)
                return kvn::Error{taken.error().code, Translate(QStringLiteral("%1, row %2: %3"))
                                                          .arg(fileName)
                                                          .arg(row + 1)
                                                          .arg(taken.error().message)};
            return {};
        },
        isWorksheet);
    if (!read)
        return read.error();
    // The export shows names that are not UTF-8 as the grid does; the folders on disk tell
    // which files they were.
    QStringList entries = builder.Take();
    QHash<QString, TShownNames> folders;
    for (QString& entry : entries)
        entry = realPathOf(entry, folders);
    return entries;
}

TImportProc ExcelImportProc(const QString& fileName)
{
    return [fileName]() { return ReadExcelImportList(fileName); };
}

TExcelImportOutcome ReadExcelImport(const QString& fileName)
{
    auto read = ReadExcelImportList(fileName);
    if (!read) {
        Logger().WriteLog(QStringLiteral("Import from Excel failed: ") + read.error().message, lsvError);
        return {false,
                true,
                {},
                Translate(QStringLiteral("The workbook cannot be imported.")) + QStringLiteral("\n\n") +
                    read.error().message};
    }
    // The scan takes only absolute paths: a list made on Windows names no file here.
    const bool namesFile = std::any_of(read->cbegin(), read->cend(), [](const QString& entry) {
        return kvn::fs::normalizeSeparators(entry).startsWith(QLatin1Char('/'));
    });
    if (!namesFile) {
        Logger().WriteLog(QStringLiteral("Import from Excel: no file listed in ") + fileName, lsvWarning);
        return {false, false, {}, Translate(QStringLiteral("The workbook lists no files to compare."))};
    }
    return {true, false, std::move(*read), {}};
}

TImportProc ImportEntriesProc(QStringList entries)
{
    return [entries = std::move(entries)]() -> kvn::Result<QStringList> { return entries; };
}
