/*
 * Deletes, recycles and restores items that a scanner plug-in serves, by handing the item's
 * virtual file to the current plug-in instead of touching the file system. Handles picks the items
 * for this route; RunStep then acts and UndoItem reverses, and both fail when the plug-in or the
 * virtual file is absent. The plug-in is looked up afresh in each call, so undo reaches whichever
 * one is current then. Calls that change files go through guarded, which turns an exception into
 * an error text.
 */
#include "engine/kvnFileActionsPlugin.h"

#include "core/kvnScanLog.h"
#include "engine/kvnPluginRegistry.h"
#include "engine/kvnScanEngineIntf.h"

#include <cerrno>
#include <exception>

namespace {

IVirtualFileRef virtualFileOf(const TFileItem* item)
{
    const TFileItemExtra* extra = item ? item->ExtraIfAny() : nullptr;
    return extra ? extra->fVirtualFile : nullptr;
}

// The plug-in's own account of its last failure, where it keeps one.
QString pluginReason(const IScannerPluginRef& plugin, const QString& fallback)
{
    // An empty text counts as no answer: the action error is tried first, then the remote
    // storage's error, then the fallback.
    auto* object = static_cast<IKvnInterface*>(plugin.get());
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
    // Only an exception writes error here. A plain false leaves it as the call left it, so callers
    // must cope with an empty text.
    try {
        return call();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error in the scanner");
    }
    return false;
}

} // namespace

namespace KvnPluginActions {

bool ActsThroughPlugin(quint8 mode)
{
    return mode == 9 || mode == 11 || mode == 14;
}

// All three conditions must hold: mode 9 with faMove gives false even when the item has a virtual
// file.
bool Handles(quint8 mode, const TFileItem* item, TFileItemAction action)
{
    return ActsThroughPlugin(mode) && (action == faDelete || action == faRecycle) && virtualFileOf(item);
}

QString ShownPath(const TFileItem* item)
{
    const IVirtualFileRef file = virtualFileOf(item);
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    if (file && plugin && plugin->GetFileName(file).isEmpty())
        return file->DisplayName();
    return item->FullPath();
}

kvn::Status RunStep(TFileActionStep& step)
{
    if (!step.Refusal.isEmpty())
        return kvn::Error{step.RefusalCode, step.Refusal};
    // The plug-in's items have no kept copy of their own that undo could use.
    step.KeptCopy.clear();
    step.KeptItem = nullptr;
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    const IVirtualFileRef file = virtualFileOf(step.Item);
    if (!plugin || !file)
        return kvn::Error{ENOTSUP, QStringLiteral("%1: no scanner serves this item").arg(step.Source)};
    QString error;
    if (step.Action == faDelete) {
        if (!plugin->SupportsDeleteFiles())
            return kvn::Error{ENOTSUP, QStringLiteral("%1: the scanner cannot delete it").arg(step.Source)};
        if (guarded([&] { return plugin->DeleteFile(file, error); }, error))
            return {};
        return kvn::Error{0, step.Source + QStringLiteral(": ") +
                                 (error.isEmpty() ? QStringLiteral("not deleted") : error)};
    }
    // Any action but faDelete lands here, so callers rely on Handles to let only faDelete and
    // faRecycle through.
    if (!plugin->SupportsMoveToTrash())
        return kvn::Error{ENOTSUP, QStringLiteral("%1: the scanner has no trash").arg(step.Source)};
    QString trashPath;
    // Unlike DeleteFile, this call takes no error text, so after a plain false the reason comes
    // from pluginReason.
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
    QString error;
    bool restored = false;
    if (plugin && file) {
        restored = guarded(
            [&] {
                // The way back must match the way the item went, which ActionType still records.
                return item->ActionType == faRecycle ? plugin->RestoreFileFromTrash(file, QString())
                                                     : plugin->RestoreFile(file);
            },
            error);
    }
    if (!restored) {
        QString reason = QStringLiteral("Cannot write to destination file");
        // An exception's text wins over the plug-in's own account. With detail "disk full" the
        // line ends "-> Cannot write to destination file: disk full".
        const QString detail = error.isEmpty() && plugin ? pluginReason(plugin, QString()) : error;
        if (!detail.isEmpty())
            reason += QStringLiteral(": ") + detail;
        errors.append(path + QStringLiteral(" -> ") + reason);
        return false;
    }
    // Cleared only on success, so a failed item keeps its mark.
    item->Recycled = false;
    return true;
}

} // namespace KvnPluginActions
