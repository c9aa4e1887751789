#pragma once

#include "engine/results/kvnFileItem.h"

#include <algorithm>
#include <memory>
#include <vector>

// A list of result items that owns them. Removing items frees them; moving them to another list
// does not. Every bulk operation is one sweep over the list, so removing or moving a tenth of a
// million items costs one pass, not one erase per item.
class TFileItemList
{
public:
    TFileItemList() = default;
    ~TFileItemList() { Clear(); }
    TFileItemList(const TFileItemList&) = delete;
    TFileItemList& operator=(const TFileItemList&) = delete;

    qsizetype Count() const { return qsizetype(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    PFileItem operator[](qsizetype index) const { return m_items[size_t(index)]; }
    bool ValidIndex(qsizetype index) const { return index >= 0 && index < Count(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    void Reserve(qsizetype count) { m_items.reserve(size_t(count)); }

    void Append(std::unique_ptr<TFileItem> item) { m_items.push_back(item.release()); }
    // Frees every item.
    void Clear();
    // Exchanges the contents: a list built aside takes the place of this one in one step.
    void Swap(TFileItemList& other) noexcept { m_items.swap(other.m_items); }

    // Frees every item for which pred holds; the others keep their order, exactly as deleting
    // them one by one from the last to the first would leave them. Returns how many went.
    template <typename Pred>
    qsizetype RemoveIf(Pred pred)
    {
        size_t write = 0;
        for (size_t read = 0; read < m_items.size(); ++read) {
            PFileItem item = m_items[read];
            if (pred(item))
                delete item;
            else
                m_items[write++] = item;
        }
        const qsizetype removed = qsizetype(m_items.size() - write);
        m_items.resize(write);
        return removed;
    }

    // Moves every item for which pred holds to the end of target. The list is walked from its
    // last item to its first, so the moved items arrive in reverse order; the others keep theirs.
    template <typename Pred>
    qsizetype MoveIfTo(TFileItemList& target, Pred pred)
    {
        const size_t before = target.m_items.size();
        size_t write = 0;
        for (size_t read = 0; read < m_items.size(); ++read) {
            PFileItem item = m_items[read];
            if (pred(item))
                target.m_items.push_back(item);
            else
                m_items[write++] = item;
        }
        m_items.resize(write);
        std::reverse(target.m_items.begin() + qsizetype(before), target.m_items.end());
        return qsizetype(target.m_items.size() - before);
    }
    qsizetype MoveAllTo(TFileItemList& target)
    {
        return MoveIfTo(target, [](PFileItem) { return true; });
    }

    // Merge-based: safe with an order that is not a strict weak one (a comparer built from
    // substring tests), where std::sort may run past the range.
    template <typename Less>
    void StableSort(Less less)
    {
        std::stable_sort(m_items.begin(), m_items.end(), less);
    }

    // Puts the items in a new order: order[i] is the index of the item that goes to place i.
    void Permute(const std::vector<quint32>& order)
    {
        std::vector<PFileItem> items(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            items[i] = m_items[order[i]];
        m_items.swap(items);
    }

    template <typename Less>
    void Sort(Less less)
    {
        std::sort(m_items.begin(), m_items.end(), less);
    }

private:
    std::vector<PFileItem> m_items;
};
