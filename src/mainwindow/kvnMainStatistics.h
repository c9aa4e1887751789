#pragma once

#include "engine/scan/kvnScanEngineTypes.h"

#include <array>
#include <QList>
#include <QString>
#include <QWidget>

class QChart;
class QChartView;
class QGridLayout;
class QLabel;
class QPieSeries;

// One slice of the category chart.
struct TPieStatInfo
{
    qint32 id = 0;    // TFilterCategory, 1 to 6
    double Value = 0; // percent of the result's bytes
    QString Name;
};

// The order of the chart's entries: values closer than a thousandth of a percent are equal.
struct TPieComparer
{
    static int Compare(const TPieStatInfo& Left, const TPieStatInfo& Right);
};

// The share of each category 1 to 6 in percent, -1 for a category without items.
using TStatsCache = std::array<double, 6>;

// The legend's grid for n cells in a legend of the given width: one row when they all fit,
// else as many columns as fit (at least one); height is the legend's own height.
struct TLegendGrid
{
    int columns = 0;
    int rows = 0;
    int height = 0;
};
TLegendGrid LegendGrid(int cells, int legendWidth);

// The category chart of the result with its own legend below the pie (layChart).
class TStatsChart : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCellWidth = 80;
    static constexpr int kCellHeight = 64;
    static constexpr int kOneRowHeight = 100;

    explicit TStatsChart(QWidget* parent = nullptr);

    // Draws the entries as slices, largest first, and shows their legend cells.
    void Draw(QList<TPieStatInfo> entries);
    void Clear();
    // The slices drawn, largest first: label and value.
    QList<QPair<QString, double>> Slices() const;
    // The legend cells shown, in order: category id and value text.
    QList<QPair<int, QString>> LegendCells() const;
    bool LegendShown() const;
    static QColor CategoryColour(int id);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutLegend();

    QChartView* m_view;
    QChart* m_chart;
    QPieSeries* m_series;
    QWidget* m_legend;
    QGridLayout* m_grid;
    std::array<QWidget*, 6> m_cells{};
    std::array<QLabel*, 6> m_values{};
    QList<int> m_shown; // category ids of the cells shown, in order
};
