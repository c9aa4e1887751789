/*
 * Creates real files, folders, links and pipes on disk for tests and deletes them when the builder
 * goes. Each creating method first makes the missing parent folders, then makes its entry with
 * system calls on the raw bytes of the path, and returns the builder so that calls can be chained.
 * A failed call adds a failure to the running test but does not stop the chain, so later steps
 * still run.
 */
#include "support/TreeBuilder.h"

#include "platform/FileName.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvntest {

namespace {

// Removes everything inside the open folder fd, never following a symbolic link.
void removeContents(int fd)
{
    // On success the stream takes over fd and closedir closes both; only when this fails is fd
    // still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        // Without AT_REMOVEDIR this removes files, links and pipes but fails on a folder, which is
        // then opened, emptied and removed below.
        if (::unlinkat(::dirfd(dir), name, 0) == 0)
            continue;
        const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            removeContents(child);
            ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR);
        }
    }
    ::closedir(dir);
}

void check(int rc, const char* what, const QByteArray& path)
{
    if (rc != 0)
        ADD_FAILURE() << what << " " << path.toStdString() << ": " << strerror(errno);
}

} // namespace

std::unique_ptr<TFileItem> MakeItem(const QString& folder, const QString& name, qint64 size, quint32 group)
{
    auto item = std::make_unique<TFileItem>();
    item->SetPath(folder);
    item->Name = name;
    item->Size = size;
    item->DupGroup = group;
    item->SortGroup = group;
    return item;
}

TreeBuilder::TreeBuilder()
{
    if (!m_dir.isValid())
        ADD_FAILURE() << "no temporary folder: " << m_dir.errorString().toStdString();
}

TreeBuilder::TreeBuilder(const QString& parent) : m_dir(parent + QStringLiteral("/tree-XXXXXX"))
{
    if (!m_dir.isValid())
        ADD_FAILURE() << "no temporary folder: " << m_dir.errorString().toStdString();
}

TreeBuilder::~TreeBuilder()
{
    // This runs before m_dir is destroyed, so QTemporaryDir is left with an emptied folder to
    // remove.
    const int fd = ::open(rootBytes().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        removeContents(fd);
}

QString TreeBuilder::root() const
{
    return m_dir.path();
}

QByteArray TreeBuilder::rootBytes() const
{
    return kvn::platform::encodeFileName(m_dir.path());
}

QByteArray TreeBuilder::pathBytes(const QByteArray& rel) const
{
    return rel.isEmpty() ? rootBytes() : rootBytes() + '/' + rel;
}

QString TreeBuilder::path(const QByteArray& rel) const
{
    return kvn::platform::decodeFileName(pathBytes(rel));
}

// Makes one folder per slash, from the top down, and leaves out what follows the last one:
// "a/b/c.txt" makes a, then a/b. EEXIST is no failure, since entries share parents. A path that
// starts with a slash makes nothing.
void TreeBuilder::makeParents(const QByteArray& rel)
{
    qsizetype slash = rel.indexOf('/');
    while (slash > 0) {
        const QByteArray full = pathBytes(rel.left(slash));
        if (::mkdir(full.constData(), 0755) != 0 && errno != EEXIST)
            check(-1, "mkdir", full);
        slash = rel.indexOf('/', slash + 1);
    }
}

TreeBuilder& TreeBuilder::folder(const QByteArray& rel)
{
    // The added slash turns the last name into a parent too, so "a/b" makes both a and a/b.
    makeParents(rel + '/');
    return *this;
}

TreeBuilder& TreeBuilder::file(const QByteArray& rel, qint64 size, char fill)
{
    return file(rel, QByteArray(qsizetype(size), fill));
}

TreeBuilder& TreeBuilder::file(const QByteArray& rel, const QByteArray& data)
{
    makeParents(rel);
    const QByteArray full = pathBytes(rel);
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        check(-1, "create", full);
        return *this;
    }
    // write may take fewer bytes than asked, so each round goes on from the count already written.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0) {
            check(-1, "write", full);
            break;
        }
        done += n;
    }
    ::close(fd);
    return *this;
}

TreeBuilder& TreeBuilder::symlink(const QByteArray& rel, const QByteArray& target)
{
    makeParents(rel);
    // The target is stored as given, not placed under the root. The :: is needed, as the plain
    // name would find this member.
    check(::symlink(target.constData(), pathBytes(rel).constData()), "symlink", pathBytes(rel));
    return *this;
}

TreeBuilder& TreeBuilder::hardLink(const QByteArray& rel, const QByteArray& existingRel)
{
    makeParents(rel);
    check(::link(pathBytes(existingRel).constData(), pathBytes(rel).constData()), "link", pathBytes(rel));
    return *this;
}

TreeBuilder& TreeBuilder::fifo(const QByteArray& rel)
{
    makeParents(rel);
    check(::mkfifo(pathBytes(rel).constData(), 0644), "mkfifo", pathBytes(rel));
    return *this;
}

} // namespace kvntest
