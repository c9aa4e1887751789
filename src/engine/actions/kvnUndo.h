#pragma once

#include "engine/results/kvnFileItem.h"
#include "platform/FolderHandles.h"
#include "platform/Trash.h"

#include <memory>
#include <optional>
#include <QString>
#include <QStringList>

class TScanEngine;

// What undo needs of an item beyond its booking (ActionGroup, ActionType, target path).
struct TUndoRecord
{
    // Recycle: where exactly this file went, so that it comes back from its own trash entry.
    std::optional<kvn::trash::TrashedItem> Trashed;
    // Move: the folders the move made, outermost first (Linux may keep no birth time, so the
    // folders are recorded when made instead of being judged by their age).
    QStringList CreatedFolders;
    // Delete, recycle, link: the kept copy may stand in for the item's content only when the
    // scan proved the two equal by content and the kept copy has not changed since the action.
    bool ContentProven = false;
    kvn::fs::FileIdentity Kept; // the kept copy right after the action
    // The removed copy was another name of the kept copy's file: undo gives that name back
    // (a hard link) instead of a copy of the content.
    bool KeptIsSameFile = false;
    // Move: the kept copy's path where the moved name was another name of it (KeptIsSameFile).
    QString KeptPath;
    // What the action left: the file in the trash, at its new place, or the link made in its
    // place. Undo touches only that very entry.
    kvn::fs::FileIdentity Placed;
    // The change time the step itself gave the file's other names (hard links), 0 when the file
    // had none or someone else changed it too.
    qint64 OwnLinkChange = 0;
};

// The outcome of one UndoAction call.
struct TUndoOutcome
{
    int Total = 0;
    int Restored = 0;
    quint8 LastType = kNoFileItemAction;
    QStringList Errors; // one line per item not restored: its path, " -> ", the reason
    // The user kept a media player open that the undo had to close: nothing was restored and
    // the batch can be undone later. Also set when the undo was stopped between two items (the
    // window closes): what came back stays back, the rest stays in the batch.
    bool Declined = false;

    // The error window's status text: "Action completed with the following warnings:" and the
    // sentence of the last action type.
    QString StatusText() const;
};

// An error line of TUndoOutcome::Errors with its reason in the current language (the path as it
// is); a line whose reason is not one of undo's stays as it is.
QString TranslateUndoError(const QString& line);

// The "UNDO error log" window: shows the status text and the error lines; true for Retry.
// The main window installs it; without one the undo reports and never retries.
class IUndoErrorWindow
{
public:
    virtual ~IUndoErrorWindow() = default;
    virtual bool ShowUndoErrors(const QString& statusText, const QStringList& errors) = 0;
};
void SetUndoErrorWindow(std::shared_ptr<IUndoErrorWindow> window);

// The file times (and permission bits) of an item, kept so that a restored file gets them back.
void SaveFileTimes(PFileItem AItem);
void RestoreFileTimes(PFileItem AItem, const QString& ATarget);
void ReleaseFileTimes(PFileItem AItem);

// Reverses one item according to its ActionType; a failure adds its line to errors. `LinkOf`
// names a file this undo already brought back that was the same file as the item at the scan (a
// hard link): a deletion, a symbolic link or a move that copied the item to another file system
// gives the name back as a link of that file rather than as a separate copy.
bool UndoItem(const TScanEngine& engine, PFileItem Item, QStringList& errors, const QString& LinkOf = {});
