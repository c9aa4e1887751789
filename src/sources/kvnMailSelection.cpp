#include "sources/kvnMailSelection.h"

#include <algorithm>

namespace {

QString pathOf(const TMailRecord& r)
{
    return r.Folder ? r.Folder->GetFolderPath() : QString();
}

bool defaultLess(const TMailRecord& a, const TMailRecord& b, TOutlookOptions saved)
{
    if (a.DupGroup != b.DupGroup)
        return a.DupGroup < b.DupGroup;
    const int path = QString::compare(MailAsciiFolded(pathOf(a)), MailAsciiFolded(pathOf(b)));
    if (path != 0)
        return path < 0;
    if (saved.contains(olReceivedDate) &&
        MailTimeMs(a.Fields.ReceivedTime) != MailTimeMs(b.Fields.ReceivedTime))
        return MailTimeMs(a.Fields.ReceivedTime) < MailTimeMs(b.Fields.ReceivedTime);
    if (saved.contains(olSentDate))
        return MailTimeMs(a.Fields.SentTime) < MailTimeMs(b.Fields.SentTime);
    return false;
}

// Calls `each` with the [begin, end) bounds of every run of equal groups in `order`.
template <typename Order, typename Each>
void forEachGroup(const QVector<TMailRecord>& items, const Order& order, const Each& each)
{
    for (qsizetype i = 0; i < order.size();) {
        qsizetype j = i + 1;
        while (j < order.size() && items[order[j]].DupGroup == items[order[i]].DupGroup)
            ++j;
        each(i, j);
        i = j;
    }
}

QVector<int> identity(qsizetype n)
{
    QVector<int> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = i;
    return out;
}

} // namespace

void TMailSelection::DefaultSort(QVector<TMailRecord>& list, TOutlookOptions savedOptions)
{
    std::stable_sort(list.begin(), list.end(), [savedOptions](const TMailRecord& a, const TMailRecord& b) {
        return defaultLess(a, b, savedOptions);
    });
}

void TMailSelection::DefaultSort(QVector<const TMailRecord*>& list, TOutlookOptions savedOptions)
{
    std::stable_sort(list.begin(), list.end(), [savedOptions](const TMailRecord* a, const TMailRecord* b) {
        return defaultLess(*a, *b, savedOptions);
    });
}

void TMailSelection::RemoveItemsByFolder(int Index, bool Subfolders)
{
    QVector<TMailRecord>& items = m_scanner.MutableItems();
    if (Index < 0 || Index >= items.size())
        return;
    const QString top = pathOf(items[Index]);
    items.removeIf([&](const TMailRecord& r) {
        const QString p = pathOf(r);
        return p == top || (Subfolders && p.startsWith(top));
    });
    m_view.clear();
    m_scanner.RecountGroups();
}

void TMailSelection::InvertSelection()
{
    for (TMailRecord& r : m_scanner.MutableItems())
        if (!r.Deleted)
            r.Checked = !r.Checked;
}

void TMailSelection::Sort(const TComparison& comparison)
{
    const QVector<TMailRecord>& items = m_scanner.Items();
    if (items.isEmpty())
        return;
    if (m_view.size() != items.size())
        m_view = identity(items.size());
    std::stable_sort(m_view.begin(), m_view.end(),
                     [&](int a, int b) { return comparison(items[a], items[b]); });
}

const TMailRecord* TMailSelection::SortedItems(int Index) const
{
    const QVector<TMailRecord>& items = m_scanner.Items();
    if (m_view.size() == items.size()) {
        if (Index >= 0 && Index < m_view.size())
            return &items[m_view[Index]];
        return nullptr;
    }
    return Index >= 0 && Index < items.size() ? &items[Index] : nullptr;
}

void TMailSelection::SelectAllButThisItemInGroup(int Index)
{
    QVector<TMailRecord>& items = m_scanner.MutableItems();
    if (Index < 0 || Index >= items.size())
        return;
    const int group = items[Index].DupGroup;
    // Only live members are ticked: a mail already deleted is no copy to remove.
    for (int i = 0; i < items.size(); ++i)
        if (items[i].DupGroup == group)
            items[i].Checked = i != Index && !items[i].Deleted;
}

QStringList TMailSelection::folderSet(int Index, bool Subfolders) const
{
    const QVector<TMailRecord>& items = m_scanner.Items();
    if (Index < 0 || Index >= items.size())
        return {};
    return folderSetOf(pathOf(items[Index]), Subfolders);
}

QStringList TMailSelection::folderSetOf(QString top, bool Subfolders) const
{
    if (top.isEmpty())
        return {};
    // Folder paths end with the separator, so a prefix test compares whole names ("Work/" is not
    // below "Wo/").
    if (!top.endsWith(kStoreFolderSep))
        top += kStoreFolderSep;
    if (m_scanner.SingleFolderStore())
        Subfolders = false;
    QStringList out{top};
    if (Subfolders)
        for (const TMailRecord& r : m_scanner.Items())
            if (pathOf(r).startsWith(top) && !out.contains(pathOf(r)))
                out << pathOf(r);
    return out;
}

QStringList TMailSelection::customFolderSet() const
{
    if (m_scanner.SingleFolderStore())
        return {};
    const QString picked = m_scanner.PickFolderPath();
    return picked.isEmpty() ? QStringList() : QStringList{picked};
}

void TMailSelection::markAgainst(const QStringList& folders, bool select)
{
    if (folders.isEmpty())
        return;
    QVector<TMailRecord>& items = m_scanner.MutableItems();
    forEachGroup(items, identity(items.size()), [&](qsizetype begin, qsizetype end) {
        bool anyIn = false;
        for (qsizetype k = begin; k < end; ++k)
            anyIn = anyIn || folders.contains(pathOf(items[k]));
        if (!anyIn)
            return;
        bool liveLeft = false;
        for (qsizetype k = begin; k < end; ++k) {
            const bool in = folders.contains(pathOf(items[k]));
            items[k].Checked = (select ? in : !in) && !items[k].Deleted;
            liveLeft = liveLeft || (!items[k].Deleted && !items[k].Checked);
        }
        // Selecting never ticks every live member: the first live one stays, so one copy remains.
        if (select && !liveLeft)
            for (qsizetype k = begin; k < end; ++k)
                if (!items[k].Deleted) {
                    items[k].Checked = false;
                    break;
                }
    });
}

void TMailSelection::SelectAllButItemsInFolder(int Index, bool Subfolders)
{
    markAgainst(folderSet(Index, Subfolders), false);
}

void TMailSelection::SelectAllItemsInFolder(int Index, bool Subfolders)
{
    markAgainst(folderSet(Index, Subfolders), true);
}

void TMailSelection::SelectAllButItemsInFolderPath(const QString& Path, bool Subfolders)
{
    markAgainst(folderSetOf(Path, Subfolders), false);
}

void TMailSelection::SelectAllItemsInFolderPath(const QString& Path, bool Subfolders)
{
    markAgainst(folderSetOf(Path, Subfolders), true);
}

void TMailSelection::SelectAllButItemsInCustomFolder()
{
    markAgainst(customFolderSet(), false);
}

void TMailSelection::SelectAllItemsInCustomFolder()
{
    markAgainst(customFolderSet(), true);
}

void TMailSelection::selectAllButByTime(bool Newest, bool sent)
{
    QVector<TMailRecord>& items = m_scanner.MutableItems();
    QVector<int> order = identity(items.size());
    const auto time = [&](int i) {
        return MailTimeMs(sent ? items[i].Fields.SentTime : items[i].Fields.ReceivedTime);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (items[a].DupGroup != items[b].DupGroup)
            return items[a].DupGroup < items[b].DupGroup;
        return time(a) < time(b);
    });
    forEachGroup(items, order, [&](qsizetype begin, qsizetype end) {
        // The kept mail is the latest (earliest) live one: a deleted member keeps no copy.
        qsizetype kept = -1;
        for (qsizetype k = begin; k < end; ++k)
            if (!items[order[k]].Deleted && (kept < 0 || Newest))
                kept = k;
        for (qsizetype k = begin; k < end; ++k)
            items[order[k]].Checked = k != kept && !items[order[k]].Deleted;
    });
}

void TMailSelection::SelectAllButByReceivedTime(bool Newest)
{
    selectAllButByTime(Newest, false);
}

void TMailSelection::SelectAllButBySentTime(bool Newest)
{
    selectAllButByTime(Newest, true);
}

void TMailSelection::SelectAllButByLastModificationTime(bool Newest)
{
    // A contact's last change is kept where a mail keeps its received time.
    selectAllButByTime(Newest, false);
}
