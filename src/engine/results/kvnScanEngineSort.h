#pragma once

#include "engine/results/kvnFileItem.h"

// The order of the result list by one view column. Column numbers are those of the result views.
class TColumnComparer
{
public:
    static constexpr int kHighestColumn = 30;

    TColumnComparer(int index, TColumnSortOrder order) : fIndex(index), fOrder(order) {}
    static bool ValidColumn(int index) { return index >= 0 && index <= kHighestColumn; }
    // Negative, 0 or positive. The column must be valid.
    int Compare(const TFileItem* Left, const TFileItem* Right) const;

private:
    int CompareColumn(const TFileItem* Left, const TFileItem* Right) const;

    int fIndex;
    TColumnSortOrder fOrder;
};
