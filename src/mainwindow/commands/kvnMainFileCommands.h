#pragma once

#include <functional>
#include <QList>
#include <QObject>
#include <QStringList>

class QAction;
struct TTickedSummary;
class QPushButton;
class QWidget;
struct TMainContext;

// The commands on the ticked items of the result: delete (to the trash in one pass, or
// permanently item by item), move, rename and replace with links, and the delete at the cursor.
// Each books its successes into one batch of the undo history. In the mail, contact and
// picture-library modes the mode's scanner (or the mail store) does the work instead
// (kvnMainScannerActions.cpp).
class TMainFileCommands : public QObject
{
    Q_OBJECT

public:
    // The commands are made as children of `window`, so they are translated with it.
    explicit TMainFileCommands(QWidget& window);

    void BuildActions();
    // Takes the result bar's Delete button: its click and its hint.
    void AdoptDeleteButton(QPushButton* button);
    // The window's parts, once all of them exist; no command runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    QAction* DeleteAction() const { return fDelete; }
    QAction* MoveAction() const { return fMove; }
    QAction* RenameAction() const { return fRename; }
    QAction* LinksAction() const { return fLinks; }

    // Resolve-assistant runs: the option windows are skipped, the stored choices used.
    void SetAssistantRun(bool on) { fAssistantRun = on; }
    bool AssistantRun() const { return fAssistantRun; }

    // True when a ticked, unprocessed item is there to act on; else the user is told why not.
    bool HasSelectedItems();
    int SelectedCount() const;
    // The menu entries: each writes its log line; all but delete defer their routine.
    void miDeleteClick();
    void miMoveClick();
    void miRenameClick();
    void miReplaceClick();
    void DeleteSelected();
    // The item at the cursor of the shown view; the one item at Index.
    void DeleteCurrentItem();
    void DeleteSingleItem(int Index);
    void MoveSelected();
    void RenameSelected();
    void ReplaceWithSymbolicLinks();

    // The removal of folders that a delete or move left empty, offered afterwards with the
    // folders the items were in (each once). Without one installed nothing is offered.
    using TEmptyFolderRemover = std::function<void(const QStringList& folders, QWidget* owner)>;
    static void SetEmptyFolderRemover(TEmptyFolderRemover remover);

private:
    // False when files that differ in size from their group's kept file are ticked for a
    // permanent delete and the user does not confirm it.
    bool ConfirmDifferingDelete(const TTickedSummary& ticked);
    void OfferEmptyFolderRemoval(const QStringList& folders);
    void DeleteButtonEntered();
    // The mail, contact and picture-library modes, whose scanner acts on the items
    // (kvnMainScannerActions.cpp).
    void DeleteScannerItems();
    void DeleteScannerItem(int index);
    void MoveStoreItems();
    // Ticks in the mail store exactly the ticked, unprocessed items; their number.
    int TickItemsInStore();
    // Each item processed as the store reports it deleted or moved, and unticked there.
    void TakeStoreOutcome();

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    QAction* fDelete = nullptr;
    QAction* fMove = nullptr;
    QAction* fRename = nullptr;
    QAction* fLinks = nullptr;
    QPushButton* fDeleteButton = nullptr;
    bool fAssistantRun = false;
};
