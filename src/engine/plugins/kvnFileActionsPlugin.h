#pragma once

#include "engine/actions/kvnFileActions.h"
#include "engine/scan/kvnScanEngineIntf.h"

#include <QStringList>

class TScanEngine;

// The file actions of the modes whose items live in a scanner plug-in (the cloud drives 9 and 11,
// the empty folders 14): deleting asks the plug-in's DeleteFile, recycling its MoveFileToTrash, and
// undo its RestoreFile or RestoreFileFromTrash. In the cloud modes moving and renaming go through
// the plug-in's MoveFile and RenameFile too; those are booked, but the store keeps no trace that
// undo could follow back, so their undo reports the item as not restored. The plug-in checks the item itself
// right before it acts; a refusal comes back as a failure with the plug-in's reason. A plug-in's reason for
// its last failed trash or restore call (their contract returns only a Boolean); the failure report shows
// it.
class IVirtualActionError : public virtual IKvnInterface
{
public:
    static constexpr std::string_view IID = "{5C1B2F7E-0D4A-4C63-9E21-6B0F3A7D1E10}";
    virtual QString LastActionError() = 0;
};

namespace KvnPluginActions {

// The modes whose delete and recycle steps go through the plug-in.
bool ActsThroughPlugin(quint8 mode);
// The step of this item goes through the current plug-in: a delete or recycle in such a mode, or a
// move or rename in a cloud mode, of an item that the plug-in made.
bool Handles(quint8 mode, const TFileItem* item, TFileItemAction action);
// The path the user knows the item by: the plug-in's own name for it when it gives no file name.
QString ShownPath(const TFileItem* item);
// The planned target of a move in a plug-in's store: the chosen folder plus the item's name, or
// with the folder structure kept, the item's folder with the store's root replaced by the chosen
// folder. The store creates missing folders itself.
QString MoveTarget(const TFileItem* item, const QString& targetFolder, bool keepFolderStructure);
// Runs a planned delete, recycle, move or rename through the plug-in.
kvn::Status RunStep(TFileActionStep& step);
// Reverses a booked delete or recycle; a failure adds "<path> -> <reason>" to errors.
bool UndoItem(PFileItem item, QStringList& errors);

} // namespace KvnPluginActions
