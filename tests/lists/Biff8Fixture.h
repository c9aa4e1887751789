#pragma once

#include <algorithm>
#include <map>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <vector>

namespace kvnlisttest {

// Writes a minimal .xls workbook: a compound file (version 3, 512-byte sectors) holding one
// "Workbook" stream of BIFF8 records, one worksheet of text cells through the shared-string
// table. Only what a reader needs: BOF, BOUNDSHEET, SST and EOF in the globals; BOF, DIMENSION,
// LABELSST and EOF in the sheet.
class Biff8Writer
{
public:
    // A text cell at a 0-based row and column.
    void Text(int row, int column, const QString& text) { m_cells[{row, column}] = text; }

    QByteArray Build() const
    {
        QStringList strings;
        std::map<QString, int> index;
        for (const auto& [at, text] : m_cells)
            if (index.emplace(text, int(strings.size())).second)
                strings << text;

        QByteArray sst;
        put32(sst, quint32(m_cells.size()));
        put32(sst, quint32(strings.size()));
        for (const QString& s : strings) {
            put16(sst, quint16(s.size()));
            const bool wide = std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() > 0x7F; });
            sst.append(char(wide ? 1 : 0));
            for (QChar c : s) {
                if (wide)
                    put16(sst, c.unicode());
                else
                    sst.append(char(c.unicode()));
            }
        }

        QByteArray sheet = record(0x0809, bof(0x0010));
        int lastRow = 0, lastColumn = 0;
        for (const auto& [at, text] : m_cells) {
            lastRow = std::max(lastRow, at.first);
            lastColumn = std::max(lastColumn, at.second);
        }
        QByteArray dimension;
        put32(dimension, 0);
        put32(dimension, quint32(lastRow + 1));
        put16(dimension, 0);
        put16(dimension, quint16(lastColumn + 1));
        put16(dimension, 0);
        sheet += record(0x0200, dimension);
        for (const auto& [at, text] : m_cells) {
            QByteArray label;
            put16(label, quint16(at.first));
            put16(label, quint16(at.second));
            put16(label, 0x0F);
            put32(label, quint32(index.at(text)));
            sheet += record(0x00FD, label);
        }
        sheet += record(0x000A, {});

        QByteArray boundSheet;
        put32(boundSheet, 0); // the sheet's offset, filled in below
        put16(boundSheet, 0); // visible worksheet
        boundSheet.append(char(6));
        boundSheet.append(char(0));
        boundSheet.append("Sheet1");
        QByteArray globals = record(0x0809, bof(0x0005)) + record(0x0085, boundSheet) + record(0x00FC, sst) +
                             record(0x000A, {});
        qToLittleEndian<quint32>(quint32(globals.size()), globals.data() + 4 + 16 + 4);
        return compoundFile(globals + sheet);
    }

private:
    static void put16(QByteArray& b, quint16 v)
    {
        char raw[2];
        qToLittleEndian(v, raw);
        b.append(raw, 2);
    }
    static void put32(QByteArray& b, quint32 v)
    {
        char raw[4];
        qToLittleEndian(v, raw);
        b.append(raw, 4);
    }
    static QByteArray record(quint16 type, const QByteArray& body)
    {
        QByteArray r;
        put16(r, type);
        put16(r, quint16(body.size()));
        return r + body;
    }
    static QByteArray bof(quint16 kind)
    {
        QByteArray b;
        put16(b, 0x0600); // BIFF8
        put16(b, kind);
        put16(b, 0x0DBB);
        put16(b, 0x07CC);
        put32(b, 0);
        put32(b, 6);
        return b;
    }

    // Header, one FAT sector, one directory sector, then the stream. A stream below 4096 bytes
    // would belong in the mini stream, so the stream is padded up to that size.
    static QByteArray compoundFile(QByteArray stream)
    {
        constexpr quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;
        const quint32 streamSize = quint32(std::max<qsizetype>(stream.size(), 4096));
        stream.append(QByteArray(streamSize - stream.size(), '\0'));
        stream.append(QByteArray((512 - stream.size() % 512) % 512, '\0'));
        const quint32 streamSectors = quint32(stream.size() / 512);

        QByteArray header;
        header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        header.append(QByteArray(16, '\0'));
        put16(header, 0x003E);
        put16(header, 0x0003);
        put16(header, 0xFFFE);
        put16(header, 9);
        put16(header, 6);
        header.append(QByteArray(6, '\0'));
        put32(header, 0);    // directory sectors (version 3: 0)
        put32(header, 1);    // FAT sectors
        put32(header, 1);    // first directory sector
        put32(header, 0);    // transaction
        put32(header, 4096); // mini stream cut-off
        put32(header, kEnd); // no mini FAT
        put32(header, 0);
        put32(header, kEnd); // no DIFAT sectors
        put32(header, 0);
        put32(header, 0); // the FAT is sector 0
        for (int i = 1; i < 109; ++i)
            put32(header, kFree);

        QByteArray fat;
        put32(fat, kFatSector);
        put32(fat, kEnd); // directory
        for (quint32 i = 0; i < streamSectors; ++i)
            put32(fat, i + 1 < streamSectors ? 2 + i + 1 : kEnd);
        while (fat.size() < 512)
            put32(fat, kFree);

        QByteArray directory = dirEntry(QStringLiteral("Root Entry"), 5, 1, kEnd, 0) +
                               dirEntry(QStringLiteral("Workbook"), 2, kFree, 2, streamSize);
        while (directory.size() < 512)
            directory += dirEntry(QString(), 0, kFree, 0, 0);
        return header + fat + directory + stream;
    }

    static QByteArray dirEntry(const QString& name, quint8 type, quint32 child, quint32 start, quint32 size)
    {
        QByteArray e;
        for (QChar c : name)
            put16(e, c.unicode());
        e.append(QByteArray(64 - e.size(), '\0'));
        put16(e, name.isEmpty() ? 0 : quint16((name.size() + 1) * 2));
        e.append(char(type));
        e.append(char(1)); // black
        put32(e, 0xFFFFFFFF);
        put32(e, 0xFFFFFFFF);
        put32(e, child);
        e.append(QByteArray(16 + 4 + 16, '\0'));
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        return e;
    }

    std::map<std::pair<int, int>, QString> m_cells;
};

} // namespace kvnlisttest
