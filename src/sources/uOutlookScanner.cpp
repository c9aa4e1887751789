#include "sources/uOutlookScanner.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "platform/PosixFs.h"
#include "platform/WholeFile.h"
#include "sources/kvnMailDisplay.h"

#include <algorithm>
#include <functional>
#include <QFileInfo>
#include <QHash>

using kvn::mail::TMaildirFolder;
using kvn::mail::TMaildirStore;

TMaildirOlFolder::TMaildirOlFolder(const TMaildirFolder& folder, const QString& path)
{
    EntryID = folder.Name;
    StoreID = folder.Root;
    FFolderPath = path;
}

TMaildirFolder TMaildirOlFolder::StoreFolder() const
{
    return TMaildirStore::FolderNamed(StoreID, EntryID);
}

kvn::Result<QByteArray> ReadMessageFile(const QString& path, qint64 maxBytes)
{
    return kvn::fs::readRegularFile(path, maxBytes);
}

TOlScanner::TOlScanner(QStringList roots) : m_roots(std::move(roots)) {}

bool TOlScanner::Connect() const
{
    for (const QString& root : m_roots)
        if (TMaildirStore(root).IsOpen())
            return true;
    return false;
}

QString TOlScanner::AddStore(const QString& root)
{
    const QString path = QFileInfo(root).absoluteFilePath();
    if (!TMaildirStore::IsMailFolder(path))
        return Translate(QStringLiteral("%1 is not a Maildir mail store: it holds no \"cur\" and \"new\" "
                                        "folders."))
            .arg(path);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString& known : std::as_const(m_roots))
        if (QFileInfo(known).canonicalFilePath() == canonical)
            return {};
    m_roots << path;
    return {};
}

void TOlScanner::LookForNewStores()
{
    for (const QString& root : kvn::mail::TMaildirStore::DefaultRoots())
        AddStore(root); // a store known already is not added twice
}

QString TOlScanner::topName(int rootIndex) const
{
    // The first store is the user's own Inbox; other stores are told apart by their folder's name.
    return rootIndex == 0 ? QStringLiteral("Inbox") : QFileInfo(m_roots[rootIndex]).fileName();
}

namespace {

// The name of the folder one level up ("Archive" for "Archive.2023", "/lists" for
// "/lists/debian"); empty for a folder right under the Inbox.
QString parentName(const TMaildirFolder& f)
{
    const QChar sep = f.IsPlain() ? QLatin1Char('/') : QLatin1Char('.');
    const qsizetype at = f.Name.lastIndexOf(sep);
    return at > 0 ? f.Name.left(at) : QString();
}

} // namespace

QVector<TStoreFolder> TOlScanner::ListFolders() const
{
    QVector<TStoreFolder> out;
    for (int r = 0; r < m_roots.size(); ++r) {
        const TMaildirStore store(m_roots[r]);
        QHash<QString, int> byName; // the folder's name in the store -> index in out
        // A folder joins the tree under its parent level; a level that is no mail folder itself
        // (".Archive.2023" without ".Archive") is shown all the same, holding no mail.
        std::function<int(const TMaildirFolder&)> place = [&](const TMaildirFolder& f) -> int {
            if (const auto known = byName.constFind(f.Name); known != byName.cend())
                return *known;
            int parent = -1;
            if (!f.Name.isEmpty()) {
                const QString up = parentName(f);
                parent = place(TMaildirStore::FolderNamed(store.Root(), up));
            }
            QString path = topName(r) + kStoreFolderSep;
            for (const QString& level : f.Levels)
                path += level + kStoreFolderSep;
            byName.insert(f.Name, int(out.size()));
            out.push_back({std::make_shared<TMaildirOlFolder>(f, path), parent});
            return int(out.size()) - 1;
        };
        for (const TMaildirFolder& f : store.Folders())
            place(f);
    }
    return out;
}

bool ReadMaildirMessages(const TMaildirFolder& source, const TOlFolderRef& folder, const TMailLimits& limits,
                         const std::function<bool(TMailRecord&&)>& add, const std::atomic<bool>& stop)
{
    const TMaildirStore store(source.Root);
    for (const kvn::mail::TMaildirMessage& m : store.Messages(source)) {
        if (stop.load())
            return false;
        auto bytes = ReadMessageFile(m.Path, limits.MaxMessageBytes);
        if (!bytes) {
            Logger().WriteLog(QStringLiteral("Skipped mail: %1").arg(bytes.error().message), lsvWarning);
            continue;
        }
        auto fields = ParseMailMessage(*bytes, limits);
        if (!fields) {
            Logger().WriteLog(QStringLiteral("Skipped mail: %1: %2").arg(m.Path, fields.error().message),
                              lsvWarning);
            continue;
        }
        TMailRecord r;
        r.EntryID = m.UniqueName;
        r.Folder = folder;
        r.Fields = std::move(*fields);
        // Two copies of one mail differ on disk by what their stores added: the size compared and
        // shown is the mail's own.
        r.Size = r.Fields.SentSize;
        r.Identity = m.Identity;
        if (!r.Fields.ReceivedTime.isValid())
            r.Fields.ReceivedTime = TMaildirStore::DeliveryTime(m.UniqueName);
        if (!r.Fields.ReceivedTime.isValid())
            r.Fields.ReceivedTime = QDateTime::fromSecsSinceEpoch(m.ModifiedSeconds);
        if (!add(std::move(r)))
            return false;
    }
    return true;
}

kvn::Status MoveMaildirMessage(TMailRecord& item, const TMaildirFolder& from, const TMaildirFolder& to)
{
    const TMaildirStore store(from.Root);
    // The message must still be the one scanned: the same file, size and times.
    auto path = store.FindMessage(from, item.EntryID);
    if (!path)
        return path.error();
    if (kvn::Status same = TMaildirStore::CheckMessage(*path, item.Identity); !same)
        return same;
    auto moved = store.MoveMessage(from, item.EntryID, to);
    if (!moved)
        return moved.error();
    // A name taken in the target gave the mail a new one.
    item.EntryID = TMaildirStore::UniqueName(moved->mid(moved->lastIndexOf(QLatin1Char('/')) + 1));
    return {};
}

void TOlScanner::ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                            const std::atomic<bool>& stop)
{
    if (const auto* maildir = dynamic_cast<const TMaildirOlFolder*>(folder.get()))
        ReadMaildirMessages(maildir->StoreFolder(), folder, Limits, add, stop);
}

kvn::Status TOlScanner::MoveItem(TMailRecord& item, const TOlFolderRef& target)
{
    const auto* from = dynamic_cast<const TMaildirOlFolder*>(item.Folder.get());
    if (!from)
        return kvn::Error{EINVAL, QStringLiteral("%1: not a mail of this store").arg(item.EntryID)};
    const TMaildirStore store(from->StoreID);
    TMaildirFolder to;
    TOlFolderRef newFolder = target;
    if (!target) {
        auto trash = store.Trash();
        if (!trash)
            return trash.error();
        to = *trash;
        const int root = std::max(0, int(m_roots.indexOf(store.Root())));
        newFolder = std::make_shared<TMaildirOlFolder>(
            to, topName(root) + kStoreFolderSep + QStringLiteral("Trash") + kStoreFolderSep);
    } else {
        const auto* dest = dynamic_cast<const TMaildirOlFolder*>(target.get());
        if (!dest)
            return kvn::Error{EINVAL,
                              QStringLiteral("%1: not a folder of this store").arg(target->GetFolderPath())};
        to = dest->StoreFolder();
        if (!TMaildirStore::IsMailFolder(to.Dir))
            return kvn::Error{ENOENT, QStringLiteral("%1: not a mail folder").arg(to.Dir)};
    }
    if (kvn::Status moved = MoveMaildirMessage(item, from->StoreFolder(), to); !moved)
        return moved;
    item.Folder = newFolder;
    return {};
}

void TOlScanner::DisplayItem(int Index)
{
    if (Index < 0 || Index >= FItems.size())
        return;
    const TMailRecord& r = FItems[Index];
    const auto* folder = dynamic_cast<const TMaildirOlFolder*>(r.Folder.get());
    if (!folder)
        return;
    auto path = TMaildirStore(folder->StoreID).FindMessage(folder->StoreFolder(), r.EntryID);
    auto bytes =
        path ? ReadMessageFile(*path, Limits.MaxMessageBytes) : kvn::Result<QByteArray>(path.error());
    if (!bytes) {
        Logger().WriteLog(QStringLiteral("Cannot show mail: %1").arg(bytes.error().message), lsvError);
        return;
    }
    const QString eml = WriteTemporaryEml(*bytes);
    if (eml.isEmpty() || !OpenMailPath(eml))
        Logger().WriteLog(QStringLiteral("Cannot show mail: %1").arg(*path), lsvError);
}

void TOlScanner::DisplayFolder(int Index)
{
    if (Index < 0 || Index >= FItems.size())
        return;
    if (const auto* folder = dynamic_cast<const TMaildirOlFolder*>(FItems[Index].Folder.get()))
        OpenMailPath(folder->StoreFolder().Dir);
}

void TOlScanner::DisplayDeletedItemsFolder()
{
    for (const QString& root : m_roots) {
        const TMaildirStore store(root);
        if (!store.IsOpen())
            continue;
        if (auto trash = store.Trash())
            OpenMailPath(trash->Dir);
        return;
    }
}
