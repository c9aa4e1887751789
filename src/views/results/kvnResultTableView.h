#pragma once

#include "engine/results/kvnScanEngineViews.h"

#include <QTableView>

class TResultTableModel;
class THeaderClickController;

// The result table: every item of the engine's list in one table, sorted by a header click.
// Rows have a fixed height so that a million rows scroll without measuring any of them.
class TResultTableView : public QTableView
{
    Q_OBJECT
public:
    explicit TResultTableView(QWidget* parent = nullptr);

    TResultTableModel* ResultModel() const { return m_model; }
    THeaderClickController* HeaderClickController() const { return m_header; }
    // Widths of the mode's columns, as designed.
    void ApplyColumnWidths();

protected:
    // Another language writes captions and dates at other widths: the columns are laid out
    // again as for a window made in that language.
    void changeEvent(QEvent* event) override;

private:
    void SelectEngineSelectedItem();
    void FitDateColumns();

    TResultTableModel* m_model;
    THeaderClickController* m_header;
    QVector<TResultColumn> m_widthsFor; // the column set the widths were last applied to
    bool m_datesFitted = false;         // the date columns of that set were widened to their text
};
