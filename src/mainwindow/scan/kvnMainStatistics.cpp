/*
 * Draws the shares of the file categories as a pie with a legend of its own below it. Draw is the
 * way in: it empties the chart, sorts the entries, adds a slice for each known category and
 * records the ids in m_shown in drawing order. LayoutLegend then places the cells of those ids in
 * a grid that LegendGrid works out from the widget's width, and a resize runs it again. Category
 * ids run from 1 to 6, and id - 1 indexes the category table, the cells and their value labels
 * alike.
 */
#include "mainwindow/scan/kvnMainStatistics.h"

#include "core/ui/kvnWidgetUtils.h"

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "core/ui/kvnControlUtils.h"

#include <algorithm>
#include <cmath>
#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPieSeries>
#include <QPieSlice>
#include <QVBoxLayout>

namespace {

struct TCategoryLook
{
    const char* name;
    QRgb colour;
};

// Names and slice colours of the categories 1 to 6.
constexpr TCategoryLook kCategories[6] = {
    {"Archives", 0xFFFF6EE3}, {"Documents", 0xFFFF6B6B}, {"Music", 0xFF2AFDA9},
    {"Pictures", 0xFFF9ED73}, {"Video", 0xFF56AFFA},     {"Other", 0xFF6F69FE},
};

// Below the grid of a legend that wraps: room for the labels' descenders and the margin.
constexpr int kWrappedLegendExtra = 36;
constexpr QRgb kChartBackground = 0xFFFBFBFB;
constexpr QRgb kSliceOutline = 0xFFA3A3A3;

// "##0.##": at most two decimals, without trailing zeros.
QString legendValue(double value)
{
    const QLocale locale = DisplayLocale();
    QString text = locale.toString(value, 'f', 2);
    const QChar point = locale.decimalPoint().at(0);
    // Zeros go only behind a decimal point: a text such as 100 without one would lose digits that
    // count. 12.50 becomes 12.5, while 12.00 loses both zeros and then the point, leaving 12.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(1);
    }
    return text + QLatin1Char('%');
}

} // namespace

int TPieComparer::Compare(const TPieStatInfo& Left, const TPieStatInfo& Right)
{
    // Shares are rounded to two decimals: what differs by less is the same slice size.
    if (std::abs(Left.Value - Right.Value) < 0.001)
        return 0;
    return Left.Value > Right.Value ? 1 : -1;
}

TLegendGrid LegendGrid(int cells, int legendWidth)
{
    if (cells <= 0)
        return {};
    if (legendWidth >= cells * TStatsChart::kCellWidth)
        return {cells, 1, TStatsChart::kOneRowHeight};
    // At least one column, so that a width below one cell cannot lead to a division by zero in the
    // next step.
    const int columns = std::max(1, legendWidth / TStatsChart::kCellWidth);
    // Rounds up: 5 cells in 3 columns give (5 + 3 - 1) / 3 = 2 rows.
    const int rows = (cells + columns - 1) / columns;
    return {columns, rows, rows * TStatsChart::kCellHeight + kWrappedLegendExtra};
}

// Builds all six cells once and keeps them hidden; Draw only fills in their values, and
// LayoutLegend shows the ones in use.
TStatsChart::TStatsChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("layChart"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundBrush(QColor::fromRgba(kChartBackground));
    m_series = new QPieSeries;
    m_chart->addSeries(m_series);
    // The view takes ownership of the chart, and the chart already owns the series, so neither
    // needs deleting here.
    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("StatsChart"));
    m_view->setRenderHint(QPainter::Antialiasing);
    column->addWidget(m_view, 1);

    m_legend = new QWidget(this);
    m_legend->setObjectName(QStringLiteral("layLegend"));
    m_grid = new QGridLayout(m_legend);
    m_grid->setSpacing(0);
    m_grid->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 6; ++i) {
        auto* cell = new QWidget(m_legend);
        cell->setFixedSize(kCellWidth, kCellHeight);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(2, 2, 2, 2);
        cellColumn->setSpacing(1);
        auto* swatch = new QLabel(cell);
        swatch->setFixedSize(16, 16);
        swatch->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 8px;").arg(CategoryColour(i + 1).name()));
        auto* name = new QLabel(cell);
        SetTranslatedText(name, QString::fromLatin1(kCategories[i].name));
        auto* value = new QLabel(cell);
        QFont font = value->font();
        // The Turkish labels are longer; the cell keeps its width.
        font.setPointSizeF(Settings.TranslationLanguageCode == QLatin1String("tr") ? 10.4 : 11);
        value->setFont(font);
        for (QLabel* label : {name, value})
            label->setAlignment(Qt::AlignCenter);
        cellColumn->addWidget(swatch, 0, Qt::AlignHCenter);
        cellColumn->addWidget(name);
        cellColumn->addWidget(value);
        // The cell keeps its width; a long category name is set smaller, down to 8 points.
        FitCaptionFontsOnLayout(cell, {name}, 8);
        cell->hide();
        m_cells[i] = cell;
        m_values[i] = value;
    }
    column->addWidget(m_legend);
    m_legend->hide();
}

QColor TStatsChart::CategoryColour(int id)
{
    return id >= 1 && id <= 6 ? QColor::fromRgba(kCategories[id - 1].colour) : QColor();
}

void TStatsChart::Clear()
{
    // Deletes the slices too, as the series owns them; no slice pointer may be kept across this
    // call.
    m_series->clear();
    m_shown.clear();
    for (QWidget* cell : m_cells)
        cell->hide();
    m_legend->hide();
}

void TStatsChart::Draw(QList<TPieStatInfo> entries)
{
    Clear();
    // Ascending, then drawn from the last: the largest slice first, and so the legend.
    std::stable_sort(entries.begin(), entries.end(), [](const TPieStatInfo& a, const TPieStatInfo& b) {
        return TPieComparer::Compare(a, b) < 0;
    });
    // Walking backwards also reverses ties: of two equal shares, the one later in the input is
    // drawn first. Ids outside 1 to 6 have no cell and are left out of both pie and legend.
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->id < 1 || it->id > 6)
            continue;
        QPieSlice* slice = m_series->append(it->Name, it->Value);
        slice->setBrush(CategoryColour(it->id));
        slice->setBorderColor(QColor::fromRgba(kSliceOutline));
        slice->setLabelVisible(false);
        m_values[it->id - 1]->setText(legendValue(it->Value));
        m_shown.append(it->id);
    }
    if (!m_shown.isEmpty()) {
        m_legend->show();
        LayoutLegend();
    }
}

void TStatsChart::LayoutLegend()
{
    // The divisions below need at least one column, which LegendGrid promises only for one or more
    // cells.
    if (m_shown.isEmpty())
        return;
    // All cells leave the grid first, since a new column count moves them and some from the last
    // drawing may no longer be wanted.
    for (QWidget* cell : m_cells) {
        m_grid->removeWidget(cell);
        cell->hide();
    }
    const TLegendGrid grid = LegendGrid(int(m_shown.size()), width());
    for (int i = 0; i < m_shown.size(); ++i) {
        QWidget* cell = m_cells[m_shown[i] - 1];
        // Fills row by row: with 3 columns, the fifth cell (i = 4) goes to row 1, column 1.
        m_grid->addWidget(cell, i / grid.columns, i % grid.columns);
        cell->show();
    }
    m_legend->setFixedHeight(grid.height);
    // A legend that would leave the pie no room gives way to it.
    m_legend->setVisible(height() <= 0 || height() > grid.height);
}

void TStatsChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutLegend();
}

QList<QPair<QString, double>> TStatsChart::Slices() const
{
    QList<QPair<QString, double>> result;
    for (const QPieSlice* slice : m_series->slices())
        result.append({slice->label(), slice->value()});
    return result;
}

QList<QPair<int, QString>> TStatsChart::LegendCells() const
{
    QList<QPair<int, QString>> result;
    for (int id : m_shown)
        result.append({id, m_values[id - 1]->text()});
    return result;
}

bool TStatsChart::LegendShown() const
{
    // isHidden looks at the legend's own flag, so the answer holds even while the window around it
    // is not on screen.
    return !m_legend->isHidden();
}
