#pragma once

#include "core/kvnUtils.h"

#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "lists/kvnExportGrid.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QStringList>

// Readable failure messages for texts and text lists.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral("|")).toStdString() << ']';
}

namespace kvnlisttest {

// The names a hostile tree holds: each would break a naive CSV row or inject markup.
inline const char* const kHostileNames[] = {
    "comma, in name.txt",
    "quote \"in\" name.txt",
    "line\nbreak.txt",
    "crlf\r\nbreak.txt",
    "<script>alert(1)</script>.txt",
    "semi;colon.txt",
    "amp & ersand.txt",
    "'single'.txt",
    "  lead and trail  .txt",
};

// Walks the tree's folder "inc" into the engine's list, as a scan of every file would, and gives
// the items groups of two in list order, the second of each ticked.
inline void ScanInto(const kvntest::TreeBuilder& tree, TScanEngine& engine)
{
    TWalkOptions options;
    options.scanOptions = {soScanSubdirs};
    options.includeMasks = {QStringLiteral("*")};
    engine.Files().Clear();
    WalkFolders({tree.path("inc")}, options, engine.Files());
    for (qsizetype i = 0; i < engine.Files().Count(); ++i) {
        engine.Files()[i]->DupGroup = quint32(i / 2 + 1);
        TFileItem::SetSelected(engine.Files()[i], i % 2 == 1);
    }
}

// A table-view grid of mode 0 from (name, folder, group, ticked, size) rows.
struct TGridRow
{
    QString name, folder;
    int group = 1;
    bool ticked = false;
    qint64 size = 1;
};
inline TExportGrid TableGrid(const QVector<TGridRow>& rows, quint8 mode = 0, bool groupView = false)
{
    TResultColumnOptions options;
    options.mode = mode;
    options.tableView = !groupView;
    TExportGrid grid;
    grid.mode = mode;
    grid.groupView = groupView;
    grid.columns = ResultColumns(options);
    for (TResultColumn c : grid.columns)
        grid.headers << ResultColumnHeader(c);
    grid.grids.append(QVector<TExportRow>());
    for (const TGridRow& r : rows) {
        TExportRow row;
        row.checked = r.ticked;
        for (TResultColumn c : grid.columns) {
            switch (c) {
            case rcFileName:
                row.cells << r.name;
                break;
            case rcPath:
                row.cells << r.folder;
                break;
            case rcDupGroup:
                row.cells << QString::number(r.group);
                break;
            case rcSize:
                row.cells << FormatFileSize(r.size);
                row.size = r.size;
                break;
            default:
                row.cells << QString();
            }
        }
        grid.grids.last().append(row);
    }
    return grid;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The text of a UTF-8 file as the system's tools read it: no byte-order mark, LF line ends
// only, valid UTF-8 throughout; each is checked.
inline QString ReadUtf8Text(const QString& path)
{
    const QByteArray bytes = ReadBytes(path);
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << path.toStdString() << ": a byte-order mark";
    EXPECT_FALSE(bytes.contains('\r')) << path.toStdString() << ": a CR";
    const QString text = QString::fromUtf8(bytes);
    EXPECT_EQ(text.toUtf8(), bytes) << path.toStdString() << ": not valid UTF-8";
    return text;
}

} // namespace kvnlisttest
