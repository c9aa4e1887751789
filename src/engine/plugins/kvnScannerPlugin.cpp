#include "engine/plugins/kvnScannerPlugin.h"

#include "core/kvnPaths.h"

#include <atomic>

namespace {

const QChar kSep = kStoreFolderSep;

// A store path has no depth near this; the bound only stops a store whose parent chain loops.
constexpr int kMaxFolderDepth = 1000;

std::atomic<IOlFolderPicker*> g_picker{nullptr};

QString withSep(const QString& path)
{
    return IncludeTrailingChar(path, kSep);
}

bool samePath(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// a lies in b or is b (both end with "\", so whole levels are compared).
bool inside(const QString& a, const QString& b)
{
    return a.startsWith(b, Qt::CaseInsensitive);
}

// MinimizeFolderList of the scan start, for store paths: "\" separators, letter case ignored (a store
// folder name may hold "/", so the file-path version cannot be reused).
QStringList minimizeStorePaths(const QStringList& folders, bool exactOnly)
{
    QStringList list;
    for (const QString& folder : folders) {
        const QString f = withSep(folder);
        bool dropped = false;
        bool lastReplaced = false;
        for (QString& e : list) {
            lastReplaced = false;
            if (exactOnly ? samePath(e, f) : inside(e, f)) {
                e = f; // f covers e and takes its place
                lastReplaced = true;
                continue;
            }
            if (exactOnly ? samePath(e, f) : inside(f, e)) {
                dropped = true;
                break;
            }
        }
        if (!dropped && !lastReplaced)
            list.append(f);
    }
    // Each folder once, at its first place.
    for (qsizetype i = list.size() - 1; i > 0; --i) {
        for (qsizetype j = 0; j < i; ++j) {
            if (samePath(list[j], list[i])) {
                list.removeAt(i);
                break;
            }
        }
    }
    return list;
}

} // namespace

TOlFolder::TOlFolder(const TOlFolder& Folder)
    : EntryID(Folder.EntryID), StoreID(Folder.StoreID), FFolderPath(Folder.GetFolderPath())
{}

TOlFolder::TOlFolder(const IOlAutomationFolder& Folder)
    : EntryID(Folder.EntryID()), StoreID(Folder.StoreID()), FFolderPath(GetOutlookFolderPath(Folder))
{}

TOlFolderRef OlFolderCopy(const TOlFolder& Folder)
{
    return std::make_shared<TOlFolder>(Folder);
}

void SetOlFolderPicker(IOlFolderPicker* APicker)
{
    g_picker.store(APicker);
}

IOlFolderPicker* GetOlFolderPicker()
{
    return g_picker.load();
}

QString GetOutlookFolderPath(const IOlAutomationFolder& Folder)
{
    QString path = withSep(Folder.Name());
    if (path.isEmpty())
        path = kSep;
    auto parent = Folder.Parent();
    for (int depth = 0; parent && depth < kMaxFolderDepth; ++depth) {
        if (parent->Kind() != IOlAutomationFolder::TKind::Folder)
            break; // the namespace, or something that is no folder
        path = parent->Name() + kSep + path;
        parent = parent->Parent();
    }
    return path;
}

TOlFolderRef FindOlFolderByPath(const QString& Path, const TOlFolderList& List)
{
    const QString wanted = withSep(Path);
    for (const TOlFolderRef& folder : List)
        if (folder && samePath(withSep(folder->GetFolderPath()), wanted))
            return folder;
    return nullptr;
}

void RemoveOlFolderByPath(const QString& Path, TOlFolderList& List)
{
    if (const TOlFolderRef found = FindOlFolderByPath(Path, List))
        List.removeOne(found);
}

void SelectOlFolders(const TOlFolderList& Selected, TOlFolderList& Dest, const TOlFolderList& AllFolders,
                     const TOlFolderClass& FolderClass, bool Subfolders, bool Include,
                     const QString& RootEntryID, bool MakeCopies)
{
    auto add = [&](const TOlFolderRef& folder) {
        if (!MakeCopies)
            Dest.append(folder);
        else
            Dest.append(FolderClass ? FolderClass(*folder) : OlFolderCopy(*folder));
    };

    QStringList paths;
    for (const TOlFolderRef& folder : Selected) {
        if (!folder)
            continue;
        if (!RootEntryID.isEmpty() && folder->EntryID == RootEntryID) {
            Dest.clear();
            if (Include)
                add(folder);
            return;
        }
        paths.append(folder->GetFolderPath());
    }
    if (paths.isEmpty())
        return;

    for (const QString& p : minimizeStorePaths(paths, !Subfolders)) {
        if (Include) {
            const TOlFolderRef found = FindOlFolderByPath(p, AllFolders);
            if (!found)
                continue; // its sub-folders are not added either
            // A folder already listed is not added twice: it would be scanned twice and its mails
            // would turn up as copies of themselves.
            if (!FindOlFolderByPath(p, Dest))
                add(found);
            if (!Subfolders)
                continue;
            for (const TOlFolderRef& folder : AllFolders) {
                const QString path = folder->GetFolderPath();
                if (inside(withSep(path), p) && !FindOlFolderByPath(path, Dest))
                    add(folder);
            }
        } else {
            RemoveOlFolderByPath(p, Dest);
            if (!Subfolders)
                continue;
            for (const TOlFolderRef& folder : AllFolders) {
                const QString path = folder->GetFolderPath();
                if (inside(withSep(path), p))
                    RemoveOlFolderByPath(path, Dest);
            }
        }
    }
}
