#pragma once

#include <QList>
#include <QObject>
#include <QVector>

class QAction;
class QWidget;
struct TMainContext;

// Contact merge: the two commands of the contact modes and the address columns with which the
// user picks the addresses to keep. The address book does the work; merges are not booked for
// undo.
class TMainContactMerge : public QObject
{
    Q_OBJECT

public:
    // The commands are made as children of `window`, so they are translated with it.
    explicit TMainContactMerge(QWidget& window);

    // "Merge contacts" and "Merge into original and delete", and the address picks of the views.
    void BuildActions();
    // The window's parts, once all of them exist; no merge runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    // The part's commands in menu order, for the menus that offer them.
    QList<QAction*> Actions() const { return {fMerge, fMergeAndDelete}; }

    // The commands' routines, which the menu entries defer.
    void MergeContacts();
    void MergeContactsAndDelete();

private:
    void RunContactMerge(bool andDelete);
    void DeleteMergedContacts(QVector<int> attempted);
    // An address picked in a group's address column: its slot is taken from the group's others.
    void EmailSelectionChanged(int index, int slot);

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    QAction* fMerge = nullptr;
    QAction* fMergeAndDelete = nullptr;
};
