/*
 * Deletes the items a list owns, then drops the dangling pointers.
 */
#include "engine/results/kvnResultList.h"

void TFileItemList::Clear()
{
    for (PFileItem item : m_items)
        delete item;
    m_items.clear();
}
