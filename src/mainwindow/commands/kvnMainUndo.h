#pragma once

#include "engine/actions/kvnFileActions.h"

#include <QObject>
#include <QTimer>

class QAction;
class QPushButton;
class QWidget;
struct TMainContext;

// Undo of the file commands: the history of action batches the commands book into, the Undo
// command (its shortcut and the result bar's button) and the undo run itself. The batches live in
// memory only, so the commands that clear the result or remove its resolved items are here too:
// both forget them.
class TMainUndo : public QObject
{
    Q_OBJECT

public:
    // The command is made as a child of `window`, so it is translated with it and its shortcut
    // works anywhere in it.
    explicit TMainUndo(QWidget& window);

    // The Undo command with its shortcut.
    void BuildAction();
    // Takes the result bar's Undo button: its click, its hint and its state follow the command.
    void AdoptButton(QPushButton* button);
    // The window's parts, once all of them exist; no undo runs before.
    void Attach(const TMainContext& context) { fContext = &context; }

    QAction* Action() const { return fAction; }
    QPushButton* Button() const { return fButton; }
    // The batches the file commands book into; History().fActionNo is the top batch, 0: none.
    TActionHistory& History() { return fHistory; }
    const TActionHistory& History() const { return fHistory; }
    // The top batch can be undone now (the command is offered).
    bool CanUndo() const;
    // An undo puts items back now (its progress lets the window's events run meanwhile).
    bool Undoing() const { return fUndoing; }

    // Offers the command (and the button) when the top batch can be undone in this mode.
    void Update();
    // Undoes the top batch, after the user's confirmation when confirmations are on.
    void UndoLast();
    // Forgets every batch: nothing is left to undo.
    void Forget();

    // "Clear resolved duplicates from the list" (actCleanResolved) and "Clear Results"
    // (miClearResults), and the timer that removes resolved items after a command when the user
    // asked for that.
    void BuildClearCommands();
    QAction* ClearResultsAction() const { return fClearResults; }
    // A command starts: the resolved items stay until it is over; it ended: they go a moment later.
    void StopClearTimer() { fClearTimer.stop(); }
    void StartClearTimer() { fClearTimer.start(); }
    // The processed items leave the result and its figures; the batches are forgotten.
    void RemoveResolved();
    void miCleanResolvedClick();
    // Empties the result; from the menu item miClearResults it asks first while rows are shown.
    void crbClearResultsClick(QObject* sender = nullptr);
    // The status row of an empty result: nothing found, nothing selected.
    void ShowClearedStatusTexts();

signals:
    // An undo is about to put items back: what shows the old result's figures clears them.
    void undoStarting();

private:
    void PointerEntered();
    // The undo tip stays on no button that can no longer undo.
    void HideTipOfDisabledButton();
    void ClearTimerTimer();

    QWidget& fWindow;
    const TMainContext* fContext = nullptr;
    TActionHistory fHistory;
    QAction* fAction = nullptr;
    QPushButton* fButton = nullptr;
    QAction* fCleanResolved = nullptr; // actCleanResolved
    QAction* fClearResults = nullptr;  // miClearResults
    QTimer fClearTimer;
    bool fUndoing = false;
};
