#include "sources/kvnEmptyFolderWalk.h"

#include "platform/FileName.h"
#include "platform/FolderHandles.h"
#include "platform/PathText.h"

namespace Scanner::FileSystem::EmptyFolder {

namespace {

using kvn::fs::DirHandle;
using kvn::fs::FileKind;
using kvn::fs::Follow;

// Room the walk's heap is grown by at its start: the records of some 60,000 folders.
constexpr size_t kHeapReserve = size_t(64) << 20;

// The name of `folder` (ending with "/") below `parent` (likewise), when `parent` holds it directly;
// empty otherwise. A view into `folder`: no text is made for it.
QStringView childNameOf(const QString& folder, const QString& parent)
{
    const qsizetype start = parent.size();
    if (folder.size() < start + 2 || !folder.startsWith(parent))
        return {};
    const qsizetype slash = folder.indexOf(QLatin1Char('/'), start);
    if (slash != folder.size() - 1)
        return {};
    return QStringView(folder).mid(start, slash - start);
}

// Any path, as the file layer takes it.
QString fileLayerPath(const QString& folder)
{
    return kvn::fs::normalizeSeparators(folder);
}

} // namespace

void TEmptyFolderWalk::Start(bool zeroFilesPass)
{
    End();
    m_walking = true;
    m_zeroFilesPass = zeroFilesPass;
    m_open.reserve(kMaxOpen);
    if (!m_reserve)
        m_reserve.emplace(kHeapReserve);
}

void TEmptyFolderWalk::End()
{
    m_walking = false;
    m_open.clear();
    m_reserve.reset();
}

std::optional<bool> TEmptyFolderWalk::IsOpenFolder(const QString& folder)
{
    if (!m_walking)
        return std::nullopt;
    Unwind(folder);
    if (!m_open.empty() && m_open.back().path == folder)
        return true;
    auto handle = OpenBelowOpen(folder);
    // A folder that exists but cannot be opened (no permission) is still a folder.
    if (!handle || !*handle)
        return std::nullopt;
    if (m_open.size() < kMaxOpen) {
        kvn::fs::FileSystemFacts facts = FactsOf(**handle);
        m_open.push_back({folder, std::move(**handle), facts});
    }
    return true;
}

kvn::Result<kvn::fs::SeenFolder> JudgeFolder(const QString& folder, bool zeroFilesPass)
{
    // Only a plain file of no bytes is left out; a folder or link is always content.
    return kvn::fs::judgeFolder(
        fileLayerPath(folder),
        [zeroFilesPass](const QString&, const kvn::fs::FileStat& st) {
            return zeroFilesPass && st.isRegular() && st.size == 0;
        },
        false);
}

void TEmptyFolderWalk::Unwind(const QString& folder)
{
    while (!m_open.empty() && !folder.startsWith(m_open.back().path))
        m_open.pop_back();
}

std::optional<kvn::Result<DirHandle>> TEmptyFolderWalk::OpenThroughParent(const QString& folder)
{
    Unwind(folder);
    return OpenBelowOpen(folder);
}

std::optional<kvn::Result<DirHandle>> TEmptyFolderWalk::OpenBelowOpen(const QString& folder)
{
    if (m_open.empty())
        return std::nullopt;
    const QStringView name = childNameOf(folder, m_open.back().path);
    if (name.isEmpty())
        return std::nullopt;
    m_childName.truncate(0); // keeps its room
    kvn::platform::appendEncodedFileName(m_childName, name);
    // The handle keeps the walk's own path of the folder (a shared copy, no text made).
    return m_open.back().handle.openChild(m_childName, Follow::No, folder);
}

kvn::fs::FileSystemFacts TEmptyFolderWalk::FactsOf(const DirHandle& handle) const
{
    // One fstatfs per folder the walk opens by path or across a mount, none below them.
    if (handle.onParentMount() && !m_open.empty())
        return m_open.back().facts;
    return handle.fileSystemFacts();
}

kvn::Result<DirHandle> TEmptyFolderWalk::Open(const QString& folder)
{
    if (auto handle = OpenThroughParent(folder))
        return std::move(*handle);
    return DirHandle::open(fileLayerPath(folder));
}

TEmptyFolderWalk::TListing TEmptyFolderWalk::List(const DirHandle& handle, const kvn::fs::FileSystemFacts& facts,
                                                  const QString& folder)
{
    TListing out;
    // Where the file system marks a folder's end, a listing takes one call, not a second one that
    // finds nothing.
    if (!handle.listInto(m_listing, facts))
        return out;
    out.listed = true;
    bool empty = true;
    QVector<kvn::fs::SeenFolder::Leftover> leftovers;
    for (const kvn::fs::RawDirEntry& entry : m_listing.entries) {
        FileKind kind = entry.kind;
        std::optional<kvn::fs::FileStat> st;
        // A leftover must be looked at to be let pass; once the folder holds content, only the
        // kind of the entries that do not say it matters.
        if (kind == FileKind::Unknown || (m_zeroFilesPass && empty && kind != FileKind::Directory)) {
            if (auto seen = handle.statChild(entry.name, Follow::No)) {
                st = seen->stat;
                kind = st->kind;
            }
        }
        if (kind == FileKind::Directory) {
            // One allocation for the sub-folder's path: the name's text takes at most its bytes.
            QString sub;
            sub.reserve(folder.size() + entry.name.size() + 1);
            sub.append(folder);
            kvn::platform::appendDecodedFileName(sub, entry.name.constData(), entry.name.size());
            sub.append(QLatin1Char('/'));
            out.subFolders << std::move(sub);
            empty = false;
        } else if (empty && m_zeroFilesPass && st && st->isRegular() && st->size == 0) {
            leftovers.append(
                {QByteArray(entry.name.constData(), entry.name.size()), kvn::fs::FileIdentity::of(*st)});
        } else {
            empty = false;
        }
    }
    if (!empty)
        return out;
    auto self = handle.stat();
    if (!self || !self->isDirectory())
        return out;
    out.self.empty = true;
    out.self.modifiedNs = self->modifiedNs;
    // seen.path stays empty: the caller names the folder already (no copy of its path for each).
    out.self.seen.device = self->device;
    out.self.seen.inode = self->inode;
    out.self.seen.leftovers = std::move(leftovers);
    return out;
}

TEmptyFolderWalk::TListing TEmptyFolderWalk::List(const QString& folder)
{
    Unwind(folder);
    if (!m_open.empty() && m_open.back().path == folder)
        return List(m_open.back().handle, m_open.back().facts, folder);
    auto handle = Open(folder);
    if (!handle)
        return {};
    const kvn::fs::FileSystemFacts facts = FactsOf(*handle);
    TListing listing = List(*handle, facts, folder);
    if (listing.listed && m_open.size() < kMaxOpen)
        m_open.push_back({folder, std::move(*handle), facts});
    return listing;
}

TJudgement TEmptyFolderWalk::JudgeUnentered(const QString& subFolder)
{
    // A link to a folder put in its place is no folder to judge.
    if (auto handle = OpenThroughParent(subFolder))
        return *handle ? List(**handle, FactsOf(**handle), subFolder).self : TJudgement{};
    auto seen = JudgeFolder(subFolder, m_zeroFilesPass);
    auto self = kvn::fs::statPath(fileLayerPath(subFolder), Follow::No);
    if (!seen || !self)
        return {};
    return {true, std::move(*seen), self->modifiedNs};
}

} // namespace Scanner::FileSystem::EmptyFolder
