/*
 * Keeps a cloud account in memory: m_folders maps a path to its folder, and m_files maps the same
 * path to the files in it. `add` fills both, the engine then works through the virtual file
 * interfaces, and namesIn reads the outcome. Trashing, deleting and renaming change the Entry
 * inside a File, so handles already given out see the new state. Once added, a file changes lists
 * only by a move.
 */
#include "support/TestCloudPlugin.h"

namespace kvntest {

// The two flags are independent, and a deleted entry stays in its list, where GetVirtualFiles and
// namesIn skip it.
struct TestCloudPlugin::Entry
{
    QString name;
    qint64 size = 0;
    QString content;
    bool trashed = false;
    bool deleted = false;
};

class TestCloudPlugin::Folder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    explicit Folder(QString path) : path(std::move(path)) {}
    QString DisplayPath() const override { return path; }
    QString DisplayName() const override { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
    QString path;
};

class TestCloudPlugin::File : public IVirtualFile
{
public:
    File(std::shared_ptr<Folder> parent, Entry entry) : parent(std::move(parent)), entry(std::move(entry)) {}
    void SetData(std::shared_ptr<TVirtualFileCache> d) override { data = std::move(d); }
    std::shared_ptr<TVirtualFileCache> GetData() const override { return data; }
    IVirtualFolderRef ParentFolder() const override { return parent; }
    QString DisplayName() const override { return entry.name; }
    // Derived from the current folder and name, so a rename or a move changes it.
    QString InternalID() const override { return parent->path + QLatin1Char('/') + entry.name; }

    std::shared_ptr<Folder> parent;
    Entry entry;
    std::shared_ptr<TVirtualFileCache> data;
};

std::shared_ptr<TestCloudPlugin::Folder> TestCloudPlugin::folder(const QString& path)
{
    // The reference survives the recursive call below because inserting into a std::map leaves
    // existing elements in place.
    auto& f = m_folders[path];
    if (!f)
        f = std::make_shared<Folder>(path);
    // Every folder above it exists too, up to the root "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Recursion ends at the root: "/a/b" creates "/a", then "/". A path with no slash after its
    // first character gets the root as parent.
    if (path != QLatin1String("/"))
        folder(slash > 0 ? path.left(slash) : QStringLiteral("/"));
    return f;
}

TestCloudPlugin::Entry& TestCloudPlugin::entryOf(const IVirtualFileRef& file)
{
    // The unchecked cast needs a non-null file made by this class.
    return static_cast<File*>(file.get())->entry;
}

void TestCloudPlugin::add(const QString& folderPath, const QString& name, qint64 size,
                          const QString& content)
{
    m_files[folderPath].append(std::make_shared<File>(folder(folderPath), Entry{name, size, content}));
}

QStringList TestCloudPlugin::namesIn(const QString& folderPath) const
{
    QStringList out;
    const auto it = m_files.find(folderPath);
    if (it == m_files.end())
        return out;
    for (const auto& file : it->second)
        if (!file->entry.deleted)
            out << file->entry.name + (file->entry.trashed ? QStringLiteral(" (trash)") : QString());
    return out;
}

QString TestCloudPlugin::GetFileName(const IVirtualFileRef& aFile)
{
    return aFile->DisplayName();
}

QString TestCloudPlugin::GetFilePath(const IVirtualFileRef& aFile)
{
    return aFile->ParentFolder()->DisplayPath() + QLatin1Char('/');
}

qint64 TestCloudPlugin::GetFileSize(const IVirtualFileRef& aFile)
{
    return entryOf(aFile).size;
}

QDateTime TestCloudPlugin::GetFileModifiedDateTime(const IVirtualFileRef&)
{
    return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
}

QByteArray TestCloudPlugin::GetIconOrThumbnail(const IVirtualFileRef& aFile, bool aIcon)
{
    return aIcon ? QByteArray() : QByteArray("thumbnail of ") + aFile->DisplayName().toUtf8();
}

bool TestCloudPlugin::VirtualFolderExists(const IVirtualFolderRef& aFolder)
{
    // Looks up by path, so another folder object with a known path also counts.
    return aFolder && m_folders.count(aFolder->DisplayPath());
}

bool TestCloudPlugin::VirtualFileExists(const IVirtualFileRef& aFile)
{
    return aFile && !entryOf(aFile).deleted;
}

TVirtualFolderList TestCloudPlugin::GetVirtualSubFolders(const IVirtualFolderRef& aFolder)
{
    TVirtualFolderList out;
    const QString parent = aFolder->DisplayPath();
    // The slash at the end keeps "/ab" out of the children of "/a". The remainder may hold no
    // further slash, so "/a/b" is listed and "/a/b/c" is not.
    const QString prefix = parent == QLatin1String("/") ? parent : parent + QLatin1Char('/');
    for (const auto& [path, f] : m_folders)
        if (path != parent && path.startsWith(prefix) && !path.mid(prefix.size()).contains(QLatin1Char('/')))
            out.append(f);
    return out;
}

TVirtualFileList TestCloudPlugin::GetVirtualFiles(const IVirtualFolderRef& aFolder)
{
    TVirtualFileList out;
    // Indexing adds an empty list for an unknown path, so the result is then empty.
    for (const auto& file : m_files[aFolder->DisplayPath()])
        if (!file->entry.deleted && !file->entry.trashed)
            out.append(file);
    return out;
}

IVirtualFolderRef TestCloudPlugin::VirtualFolderFromPath(const QString& aPath)
{
    const auto it = m_folders.find(aPath);
    return it == m_folders.end() ? nullptr : it->second;
}

bool TestCloudPlugin::IsFileInTrash(const IVirtualFileRef& aFile)
{
    return entryOf(aFile).trashed;
}

bool TestCloudPlugin::MoveFileToTrash(const IVirtualFileRef& aFile, QString& ATrashPath)
{
    Entry& e = entryOf(aFile);
    if (e.trashed || e.deleted)
        return false;
    // The file stays in its folder's list; the reported trash path is only a text, which
    // RestoreFileFromTrash ignores.
    e.trashed = true;
    ATrashPath = QStringLiteral("/Trash/") + e.name;
    return true;
}

bool TestCloudPlugin::RestoreFileFromTrash(const IVirtualFileRef& aFile, const QString&)
{
    Entry& e = entryOf(aFile);
    if (!e.trashed)
        return false;
    e.trashed = false;
    return true;
}

TKvnHash TestCloudPlugin::GetVirtualFileUID(const IVirtualFileRef& aFile)
{
    TKvnHash hash;
    hash.BeginCalc(TKvnHash::TType::Full);
    // Hashes the content text alone, so files with different names or sizes still match when their
    // contents are equal.
    hash.Calc(entryOf(aFile).content);
    hash.EndCalc(TKvnHash::TType::Full);
    return hash;
}

bool TestCloudPlugin::DeleteVirtualFile(const IVirtualFileRef& AFile, QString&)
{
    entryOf(AFile).deleted = true;
    return true;
}

bool TestCloudPlugin::RenameVirtualFile(const IVirtualFileRef& AFile, const QString& ANewName, QString&)
{
    entryOf(AFile).name = ANewName;
    return true;
}

// The target comes from ATargetPath, and the folder argument is ignored. A move within one folder
// puts the file last.
bool TestCloudPlugin::MoveVirtualFile(const IVirtualFileRef& AFile, const IVirtualFolderRef&,
                                      const QString& ATargetPath, QString& AError)
{
    auto* file = static_cast<File*>(AFile.get());
    auto& from = m_files[file->parent->path];
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (from[i].get() == file) {
            // `moving` keeps the file alive between the two lists.
            std::shared_ptr<File> moving = from.takeAt(i);
            moving->parent = folder(ATargetPath);
            m_files[ATargetPath].append(moving);
            return true;
        }
    }
    AError = QStringLiteral("not found");
    return false;
}

} // namespace kvntest
