#pragma once

#include "views/results/kvnResultCells.h"

#include <QAbstractTableModel>
#include <QVector>

// The table view of the result: one row per item of the engine's list, read on demand. The
// model keeps no copy of the list, only its row count as of the last reset, and resets on every
// change of the list's order or membership (TResultListEvents).
class TResultTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TResultTableModel(QObject* parent = nullptr);

    // Lays the columns out again for the current mode, settings and the music tag columns the
    // user asked for (bit i: tag i), and resets the model. Every rebuild lays them out too.
    void CheckColumns(quint8 musicRequested);
    const QVector<TResultColumn>& Columns() const { return m_columns; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Reads the list again from the start.
    void Rebuild();
    // Every row's check cell read again (`items`, when given, says which changed).
    void RefreshChecks(const QVector<qsizetype>& items = {});
    void RefreshRow(int row);
    // The row of the engine's selected item, -1 when none.
    int SelectedItemRow() const;

signals:
    // The user ticked or unticked the row.
    void RowCheckChanged(int row, bool checked);

private:
    QVector<TResultColumn> m_columns;
    quint8 m_musicRequested = 0;
    int m_rows = 0;
    TResultCellContext m_context;
};
