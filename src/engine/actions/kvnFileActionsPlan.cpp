// Planning of the file actions: names, targets and the kept copy, decided before anything on
// disk changes.
#include "engine/actions/kvnFileActions.h"
#include "engine/actions/kvnUndo.h"
#include "engine/plugins/kvnFileActionsPlugin.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>

namespace {

using kvn::fs::Follow;

// A name's extension is the text from its last "." on. A leading dot marks a hidden file on
// Linux, not an extension: ".bashrc" has none.
qsizetype extensionStart(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : name.size();
}

QString planStemOf(const QString& name)
{
    return name.left(extensionStart(name));
}

QString planExtensionOf(const QString& name)
{
    return name.mid(extensionStart(name));
}

// Any entry counts as taken, a dangling link too: the no-replace rename would refuse it.
bool taken(const QString& path)
{
    return kvn::fs::exists(path, Follow::No);
}

const char* actionName(TFileItemAction action)
{
    switch (action) {
    case faDelete:
        return "delete";
    case faRecycle:
        return "recycle";
    case faMove:
        return "move";
    case faRename:
        return "rename";
    case faCreateLink:
        return "replace by a symbolic link";
    }
    return "?";
}

TFileActionStep basicStep(const TScanEngine& engine, PFileItem item, TFileItemAction action)
{
    TFileActionStep step;
    step.Action = action;
    step.Item = item;
    step.Source = item->FullPath();
    step.ContentProven = KvnActionPlan::ContentMode(engine.CompareMode());
    // In the checksum modes the list keeps each file's digests; the scan made none.
    step.KeepsDigest = engine.CompareMode() == 0 || engine.CompareMode() == 10;
    step.AskReadOnly = action == faDelete || action == faMove || action == faCreateLink;
    if (KvnPluginActions::Handles(engine.CompareMode(), item, action)) {
        step.ByPlugin = true;
        step.AskReadOnly = false;
        step.Source = KvnPluginActions::ShownPath(item);
    } else if (TScanEngine::IsPluginMode(engine.CompareMode()) &&
               !KvnActionPlan::PluginItemsAreLocalFiles()) {
        step.Refusal =
            QStringLiteral("%1: files of this scan mode are handled by their scanner, which offers "
                           "no file actions here")
                .arg(step.Source);
        step.RefusalCode = ENOTSUP;
    }
    return step;
}

// The kept copy of the item's group: the group's first item that is neither ticked nor
// processed, and never the item itself (an unticked item handed in by mistake must not be its
// own safety copy).
PFileItem keptCopyOf(const TScanEngine& engine, PFileItem item)
{
    for (PFileItem other : engine.Files()) {
        if (other != item && other->DupGroup == item->DupGroup && !other->fSelected && !other->fProcessed)
            return other;
    }
    return nullptr;
}

void setKeptCopy(TFileActionStep& step, PFileItem kept)
{
    step.KeptItem = kept;
    step.KeptCopy = kept ? kept->FullPath() : QString();
}

} // namespace

QString TFileActionStep::Describe() const
{
    QString line = QStringLiteral("Planned: %1 %2").arg(QLatin1String(actionName(Action)), Source);
    if (!Target.isEmpty())
        line += QStringLiteral(" -> ") + Target;
    if (!KeptCopy.isEmpty())
        line += QStringLiteral(" (kept copy ") + KeptCopy + QLatin1Char(')');
    if (!FoldersToMake.isEmpty())
        line += QStringLiteral(", making ") + FoldersToMake.join(QStringLiteral(", "));
    if (NothingToDo)
        line += QStringLiteral(", nothing to do");
    if (!Refusal.isEmpty())
        line += QStringLiteral(", refused: ") + Refusal;
    return line;
}

namespace KvnActionPlan {

bool RenameTextAllowed(const QString& text)
{
    return !text.contains(QLatin1Char('/')) && !text.contains(QChar(0));
}

bool ContentMode(quint8 mode)
{
    // The modes whose comparer reads the files: by digest (the checksum scan, the folder
    // comparison) or byte by byte. Names, tags and a store's own records say nothing of the bytes.
    const TComparerKind kind = TScanEngine::ComparerKindForMode(mode);
    return kind == TComparerKind::CRC || kind == TComparerKind::BBB;
}

// A plug-in that bridges its entries to real files leaves the actions on them to the local-file
// path: its items are the files themselves.
bool PluginItemsAreLocalFiles()
{
    const IScannerPluginRef plugin = GetCurrentScannerPlugin();
    return plugin && Supports<IVirtual2RealFSBridge>(static_cast<IKvnInterface*>(plugin.get()));
}

bool ActionCanBeUndone(const TScanEngine& engine, qint32 actionNo)
{
    auto restorable = [&engine](const TFileItem* item) {
        if (item->ActionType() != faDelete || KvnPluginActions::Handles(engine.CompareMode(), item, faDelete))
            return true;
        const TFileItemExtra* extra = item->ExtraIfAny();
        const TUndoRecord* record = extra ? extra->UndoRecord.get() : nullptr;
        return record && record->ContentProven && !item->TargetPath().isEmpty();
    };
    for (const TFileItemList* list :
         {&engine.Files(), &engine.FilesHiddenByFilter(), &engine.FilesHiddenByCategory()})
        for (const TFileItem* item : *list)
            if (item->fProcessed && item->ActionGroup() == actionNo && restorable(item))
                return true;
    return false;
}

namespace {

// A file name holds at most NAME_MAX (255) bytes. The stem gives way to the tail (a number, the
// extension): it is cut after a whole character, an escaped byte counting as one byte. A tail that
// leaves the stem no room keeps only what fits of the whole name.
QString fittedName(const QString& stem, const QString& tail)
{
    constexpr qsizetype kNameMax = 255;
    const qsizetype room = kNameMax - kvn::platform::encodeFileName(tail).size();
    if (room <= 0)
        return tail.isEmpty() ? stem : fittedName(stem + tail, {});
    QString cut = stem;
    while (!cut.isEmpty() && kvn::platform::encodeFileName(cut).size() > room) {
        const bool pair =
            cut.size() >= 2 && cut.back().isLowSurrogate() && cut[cut.size() - 2].isHighSurrogate();
        cut.chop(pair ? 2 : 1);
    }
    return cut + tail;
}

} // namespace

QString FreeNumberedName(const QString& folder, const QString& name, int maxNumber)
{
    const QString stem = planStemOf(name);
    const QString extension = planExtensionOf(name);
    QString candidate = kvn::fs::joinPath(folder, fittedName(stem, extension));
    for (int n = 1; n <= maxNumber && taken(candidate); ++n)
        candidate = kvn::fs::joinPath(folder, fittedName(stem, QStringLiteral("(%1)").arg(n) + extension));
    return candidate;
}

TFileActionStep PlanDelete(const TScanEngine& engine, PFileItem item, bool permanent)
{
    TFileActionStep step = basicStep(engine, item, permanent ? faDelete : faRecycle);
    setKeptCopy(step, keptCopyOf(engine, item));
    step.AlreadyRecycled = !permanent && item->Recycled;
    return step;
}

TFileActionStep PlanMove(const TScanEngine& engine, PFileItem item, const QString& targetFolder,
                         bool keepFolderStructure)
{
    TFileActionStep step = basicStep(engine, item, faMove);
    if (step.ByPlugin) {
        step.Target = KvnPluginActions::MoveTarget(item, targetFolder, keepFolderStructure);
        return step;
    }
    // A kept copy that the scan found to be the very file (a hard link): a move to another file
    // system copies the file, and undo makes the name a link of the kept file again.
    if (PFileItem kept = keptCopyOf(engine, item);
        kept && item->Inode != 0 && kept->Inode == item->Inode && kept->Device() == item->Device())
        setKeptCopy(step, kept);
    // The folder the user chose is taken as it resolves now, links and all; below it the move
    // follows no link (the run opens every folder on the way without following links).
    auto chosen = kvn::fs::realPath(targetFolder);
    const QString target = chosen ? *chosen : targetFolder;
    // Linux has one root: keeping the structure puts the whole folder path below the target.
    const QString folder = kvn::fs::normalizeSeparators(
        keepFolderStructure ? target + QLatin1Char('/') + item->Path() : target);
    if (keepFolderStructure) {
        for (QString f = folder; !f.isEmpty() && f != QLatin1String("/") && !taken(f);
             f = kvn::fs::parentPath(f))
            step.FoldersToMake.prepend(f);
    }
    // Bounded so that a folder full of numbered names cannot keep the step searching for ever;
    // the last candidate is tried and the no-replace move then fails on it.
    constexpr int kMaxNumber = 9999;
    step.Target = FreeNumberedName(folder, item->Name, kMaxNumber);
    return step;
}

TFileActionStep PlanRename(const TScanEngine& engine, PFileItem item, const QString& prefixText,
                           bool asOriginal, bool asPrefix)
{
    TFileActionStep step = basicStep(engine, item, faRename);
    // The text becomes part of one file name: a "/" would send the file into another folder
    // ("../" out of its own), and a NUL would cut the name short at the system call.
    if (!RenameTextAllowed(prefixText)) {
        step.Refusal = QStringLiteral("%1: the text added to the name (\"%2\") may not hold \"/\" or a "
                                      "NUL character")
                           .arg(step.Source, QString(prefixText).replace(QChar(0), QStringLiteral("\\0")));
        step.RefusalCode = EINVAL;
        return step;
    }
    const QString folder = item->Path();
    // Names in a plug-in's store are not local paths: only the scan's own items show what is taken
    // there, and the store refuses a name that turns out to be taken after all.
    auto nameTaken = [&](const QString& name) {
        if (!step.ByPlugin)
            return taken(kvn::fs::joinPath(folder, name));
        for (PFileItem other : engine.Files())
            if (other != item && other->Path() == folder && other->Name == name && !other->fProcessed)
                return true;
        return false;
    };
    auto decorated = [&](const QString& name) {
        return asPrefix ? prefixText + name : planStemOf(name) + prefixText + planExtensionOf(name);
    };
    QString newName;
    if (asOriginal) {
        PFileItem kept = keptCopyOf(engine, item);
        if (kept && kept->Path() != folder && kept->Name == item->Name) {
            step.NothingToDo = true;
            step.Target = step.Source;
            return step;
        }
        const QString base = kept ? kept->Name : item->Name;
        newName = nameTaken(base) ? decorated(base) : base;
    } else {
        newName = decorated(item->Name);
    }
    if (step.ByPlugin) {
        step.Target = kvn::fs::joinPath(folder, newName);
        return step;
    }
    // Up to 99 numbered names; the 99th is tried even when taken, and the rename then fails.
    step.Target = FreeNumberedName(folder, newName, 99);
    return step;
}

TFileActionStep PlanLink(const TScanEngine& engine, PFileItem item)
{
    TFileActionStep step = basicStep(engine, item, faCreateLink);
    setKeptCopy(step, keptCopyOf(engine, item));
    if (!step.Refusal.isEmpty())
        return step;
    if (!step.ContentProven) {
        // The link gives the copy's name the kept file's content: only right when the scan
        // proved the two equal byte for byte.
        step.Refusal = QStringLiteral("%1: a symbolic link replaces a copy only when the scan compared "
                                      "contents")
                           .arg(step.Source);
        step.RefusalCode = ENOTSUP;
    } else if (!step.KeptItem) {
        step.Refusal = QStringLiteral("File skipped (could not find original file)");
    }
    return step;
}

} // namespace KvnActionPlan
