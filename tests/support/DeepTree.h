#pragma once

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvntest {

// A chain of folders whose path passes PATH_MAX, made and removed relative to open folders.
class DeepTree
{
public:
    explicit DeepTree(const QString& root)
    {
        m_fds.push_back(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_GE(m_fds.back(), 0);
        // 25 names of 200 bytes: about 5,000 bytes below the root.
        for (int level = 0; level < 25; ++level) {
            const std::string name = "level" + std::to_string(level) + std::string(193, 'x');
            EXPECT_EQ(::mkdirat(m_fds.back(), name.c_str(), 0755), 0) << level;
            m_fds.push_back(::openat(m_fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_GE(m_fds.back(), 0) << level;
            m_names.push_back(name);
            m_files.emplace_back();
        }
        m_files.emplace_back();
    }
    ~DeepTree()
    {
        for (size_t level = m_fds.size(); level-- > 0;) {
            for (const std::string& file : m_files[level])
                ::unlinkat(m_fds[level], file.c_str(), 0);
            ::close(m_fds[level]);
            if (level > 0)
                ::unlinkat(m_fds[level - 1], m_names[level - 1].c_str(), AT_REMOVEDIR);
        }
    }
    // A file in the folder `level` below the root (0: the root itself).
    void write(size_t level, const std::string& name, const QByteArray& data)
    {
        const int fd = ::openat(m_fds[level], name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
        ::close(fd);
        m_files[level].push_back(name);
    }
    size_t depth() const { return m_names.size(); }
    // The path of a level below the root, relative to the root ("" for the root).
    QByteArray relativePath(size_t level) const
    {
        QByteArray path;
        for (size_t i = 0; i < level; ++i)
            path += (i ? "/" : "") + QByteArray::fromStdString(m_names[i]);
        return path;
    }
    // The bytes of the path of a level below the root.
    qsizetype pathLength(size_t level) const
    {
        qsizetype length = 0;
        for (size_t i = 0; i < level; ++i)
            length += qsizetype(m_names[i].size()) + 1;
        return length;
    }

private:
    std::vector<int> m_fds;
    std::vector<std::string> m_names;
    std::vector<std::vector<std::string>> m_files;
};

} // namespace kvntest
