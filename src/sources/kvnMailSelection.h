#pragma once

#include "sources/kvnMailScannerBase.h"

#include <functional>

// The mail and contact scanners' own operations on their result (TMailScannerBase::Selection):
// selection strategies group by group, a re-sorted view, the default order, batched removal with
// one recount, removal by folder and inversion of the marks. The engine's own selection rules do
// not use them; they work on the scanner's items directly. Store folder names are case-sensitive,
// so folders compare exactly. A book of one pseudo-folder (SingleFolderStore) has no custom folder
// and no sub-folders.
class TMailSelection
{
public:
    using TComparison = std::function<bool(const TMailRecord& a, const TMailRecord& b)>;

    explicit TMailSelection(TMailScannerBase& scanner) : m_scanner(scanner) {}

    // Sorts into the default order: group, folder path (ASCII case folded), then the received and
    // the sent time when the saved options compare them.
    static void DefaultSort(QVector<TMailRecord>& list, TOutlookOptions savedOptions);
    static void DefaultSort(QVector<const TMailRecord*>& list, TOutlookOptions savedOptions);

    void BeginUpdate() { m_scanner.BeginUpdate(); }
    void EndUpdate() { m_scanner.EndUpdate(); }
    // Removes every item of the folder of the item at Index (with Subfolders also of the folders
    // below it), then recounts once.
    void RemoveItemsByFolder(int Index, bool Subfolders);
    void InvertSelection();
    // Sorts the view (made from the result on first use); nothing without a result.
    void Sort(const TComparison& comparison);
    const TMailRecord* SortedItems(int Index) const;

    void SelectAllButThisItemInGroup(int Index);
    void SelectAllButItemsInFolder(int Index, bool Subfolders);
    void SelectAllItemsInFolder(int Index, bool Subfolders);
    // The same for a folder named by its path as the result shows it (with or without its closing
    // separator), as the window's own folder picker answers it.
    void SelectAllButItemsInFolderPath(const QString& Path, bool Subfolders);
    void SelectAllItemsInFolderPath(const QString& Path, bool Subfolders);
    // The folder is chosen in the store's folder picker; nothing when the user cancels.
    void SelectAllButItemsInCustomFolder();
    void SelectAllItemsInCustomFolder();
    void SelectAllButByReceivedTime(bool Newest);
    void SelectAllButBySentTime(bool Newest);
    // The contact scanners: by each contact's last change.
    void SelectAllButByLastModificationTime(bool Newest);
    // Forgets the sorted view; SortedItems reads the result again.
    void ResetView() { m_view.clear(); }

private:
    QStringList folderSet(int Index, bool Subfolders) const;
    QStringList folderSetOf(QString top, bool Subfolders) const;
    QStringList customFolderSet() const;
    // Keep F (select = false) or Select F (select = true) in every group with a member in F.
    void markAgainst(const QStringList& folders, bool select);
    void selectAllButByTime(bool Newest, bool sent);

    TMailScannerBase& m_scanner;
    QVector<int> m_view; // indexes into the result; empty until Sort
};
