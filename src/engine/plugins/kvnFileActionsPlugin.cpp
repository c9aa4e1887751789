/*
 * Carries out and undoes file actions on items that live in a scanner plug-in instead of on disk.
 * Handles decides whether an item's action belongs here, MoveTarget plans where a move goes,
 * RunStep executes the planned step, and UndoItem reverses a delete or recycle. Each works on the
 * item's virtual file, and all but Handles also ask the registry for the plug-in of the current
 * mode. Calls that change the store run inside guarded, so an exception in a plug-in becomes an
 * ordinary failure text.
 */
#include "engine/plugins/kvnFileActionsPlugin.h"

#include "core/kvnScanLog.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngineIntf.h"

#include <cerrno>
#include <exception>

namespace {

// Null for a null item, for one without extra data and for one with no virtual file. The callers
// read null as "not an item of a plug-in".
IVirtualFileRef virtualFileOf(const TFileItem* item)
{
    const TFileItemExtra* extra = item ? item->ExtraIfAny() : nullptr;
    return extra ? extra->fVirtualFile : nullptr;
}

// The plug-in's own account of its last failure, where it keeps one.
QString pluginReason(const IScannerPluginRef& plugin, const QString& fallback)
{
    auto* object = static_cast<IKvnInterface*>(plugin.get());
    // LastActionError is asked first and wins. An empty text does not end the search: the remote
    // storage is asked next, and the fallback serves only when neither has anything to say.
    if (auto* own = Supports<IVirtualActionError>(object)) {
        const QString text = own->LastActionError();
        if (!text.isEmpty())
            return text;
    }
    if (auto* remote = Supports<IVirtualRemoteStorage>(object)) {
        const QString text = remote->GetLastError();
        if (!text.isEmpty())
            return text;
    }
    return fallback;
}

// A plug-in is not ours: whatever it throws ends as a failure here.
template <typename Call> bool guarded(Call call, QString& error)
{
    // A call that returns false may leave error empty, so callers must be ready to find a reason
    // elsewhere. An exception overwrites whatever the call had already stored in error.
    try {
        return call();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error in the scanner");
    }
    return false;
}

QString pluginWithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The text from the call itself goes before the plug-in's stored reason, which goes before the
// fallback. With Source "/docs/a.txt" and no reason from either, a move gives "/docs/a.txt: not
// moved".
QString failed(const TFileActionStep& step, const IScannerPluginRef& plugin, const QString& error,
               const char* fallback)
{
    const QString reason = error.isEmpty() ? pluginReason(plugin, QString::fromLatin1(fallback)) : error;
    return step.Source + QStringLiteral(": ") + reason;
}

// A move or rename in the store; the store itself refuses a name that is taken.
kvn::Status runMoveOrRename(TFileActionStep& step, const IScannerPluginRef& plugin,
                            const IVirtualFileRef& file)
{
    QString error;
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole target is the name.
    const QString name = step.Target.mid(step.Target.lastIndexOf(QLatin1Char('/')) + 1);
    if (step.Action == faRename) {
        if (!plugin->SupportsRenameFiles())
            return kvn::Error{ENOTSUP, QStringLiteral("%1: the scanner cannot rename it").arg(step.Source)};
        if (guarded([&] { return plugin->RenameFile(file, name, error); }, error))
            return {};
        return kvn::Error{0, failed(step, plugin, error, "not renamed")};
    }
    if (!plugin->SupportsMoveFiles())
        return kvn::Error{ENOTSUP, QStringLiteral("%1: the scanner cannot move it").arg(step.Source)};
    // The folder is the target without its last component: the item's name may also occur in the
    // folder's own path.
    QString folder = step.Target.left(step.Target.size() - name.size());
    // Target "/docs/a.txt" leaves "/docs/", which is cut to "/docs". Target "/a.txt" leaves "/",
    // which must stay, as cutting it would give an empty folder.
    if (folder.size() > 1)
        folder.chop(1); // the folder's path as the store names it, without the separator

    if (guarded([&] { return plugin->MoveFile(file, nullptr, folder, error); }, error))
        return {};
    return kvn::Error{0, failed(step, plugin, error, "not moved")};
}

} // namespace

namespace KvnPluginActions {

bool ActsThroughPlugin(quint8 mode)
{
    return mode == 9 || mode == 11 || mode == 14;
}

bool Handles(quint8 mode, const TFileItem* item, TFileItemAction action)
{
    if (!virtualFileOf(item))
        return false;
    if (action == faDelete || action == faRecycle)
        return ActsThroughPlugin(mode);
    // Mode 14 is missing here on purpose of the split: its items can be deleted and recycled
    // through the plug-in, but not moved or renamed.
    return (action == faMove || action == faRename) && (mode == 9 || mode == 11);
}

QString MoveTarget(const TFileItem* item, const QString& targetFolder, bool keepFolderStructure)
{
    const QString folder = pluginWithSlash(targetFolder);
    if (keepFolderStructure) {
        const IScannerPluginRef plugin = GetCurrentScannerPlugin();
        // Without a plug-in with virtual files there is no root to replace, so the target falls
        // back to the chosen folder plus the name, as if the structure were not kept.
        const QString root = plugin && plugin->SupportsVirtualFiles() ? plugin->GetRootPath() : QString();
        if (!root.isEmpty())
            return pluginWithSlash(item->Path()).replace(pluginWithSlash(root), folder) + item->Name;
    }
    return folder + item->Name;
}

QString ShownPath(const TFileItem* item)
{
    const IVirtualFileRef file = virtualFileOf(item);
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    // Only an empty file name from the plug-in selects the display name. An item with a real file
    // name, or one met when no plug-in is current, is shown by its full path.
    if (file && plugin && plugin->GetFileName(file).isEmpty())
        return file->DisplayName();
    return item->FullPath();
}

kvn::Status RunStep(TFileActionStep& step)
{
    // A step refused earlier returns its own code and text before the plug-in is asked or the step
    // is changed.
    if (!step.Refusal.isEmpty())
        return kvn::Error{step.RefusalCode, step.Refusal};
    // The plug-in's items have no kept copy of their own that undo could use.
    step.KeptCopy.clear();
    step.KeptItem = nullptr;
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const IVirtualFileRef file = virtualFileOf(step.Item);
    // Both are needed: the plug-in belongs to the current mode, the virtual file to the item, and
    // either can be absent without the other.
    if (!plugin || !file)
        return kvn::Error{ENOTSUP, QStringLiteral("%1: no scanner serves this item").arg(step.Source)};
    if (step.Action == faMove || step.Action == faRename)
        return runMoveOrRename(step, plugin, file);
    QString error;
    if (step.Action == faDelete) {
        if (!plugin->SupportsDeleteFiles())
            return kvn::Error{ENOTSUP, QStringLiteral("%1: the scanner cannot delete it").arg(step.Source)};
        if (guarded([&] { return plugin->DeleteFile(file, error); }, error))
            return {};
        return kvn::Error{0, step.Source + QStringLiteral(": ") +
                                 (error.isEmpty() ? QStringLiteral("not deleted") : error)};
    }
    // Delete, move and rename have returned by now, so whatever action is left is treated as a
    // recycle.
    if (!plugin->SupportsMoveToTrash())
        return kvn::Error{ENOTSUP, QStringLiteral("%1: the scanner has no trash").arg(step.Source)};
    QString trashPath;
    // MoveFileToTrash has no error parameter, unlike DeleteFile. Here error is filled only by an
    // exception, so after a plain false the reason has to come from pluginReason.
    if (guarded([&] { return plugin->MoveFileToTrash(file, trashPath); }, error))
        return {};
    return kvn::Error{
        0, step.Source + QStringLiteral(": ") +
               (error.isEmpty() ? pluginReason(plugin, QStringLiteral("not moved to the trash")) : error)};
}

bool UndoItem(PFileItem item, QStringList& errors)
{
    const QString path = ShownPath(item);
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const IVirtualFileRef file = virtualFileOf(item);
    // Refused before any call to the plug-in, so the store and the item stay as they are.
    if (item->ActionType() == faMove || item->ActionType() == faRename) {
        errors.append(path + QStringLiteral(" -> ") +
                      QStringLiteral("Cannot undo a move or rename in the cloud storage"));
        return false;
    }
    QString error;
    // Stays false when the plug-in or the virtual file is missing, so that case is reported below
    // like a failed restore.
    bool restored = false;
    if (plugin && file) {
        restored = guarded(
            [&] {
                return item->ActionType() == faRecycle ? plugin->RestoreFileFromTrash(file, QString())
                                                     : plugin->RestoreFile(file);
            },
            error);
    }
    if (!restored) {
        QString reason = QStringLiteral("Cannot write to destination file");
        // The restore calls return only a Boolean, so an empty error sends the question to
        // pluginReason. Its fallback is empty here, which leaves the general reason without a
        // detail.
        const QString detail = error.isEmpty() && plugin ? pluginReason(plugin, QString()) : error;
        if (!detail.isEmpty())
            reason += QStringLiteral(": ") + detail;
        errors.append(path + QStringLiteral(" -> ") + reason);
        return false;
    }
    // Cleared only after the restore succeeded; a failed undo leaves the item marked as it was.
    item->Recycled = false;
    return true;
}

} // namespace KvnPluginActions
