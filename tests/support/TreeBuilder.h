#pragma once

#include "engine/results/kvnFileItem.h"

#include <memory>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kvntest {

// A result item as a scan would make it, for tests of the result list.
std::unique_ptr<TFileItem> MakeItem(const QString& folder, const QString& name, qint64 size, quint32 group);

// Builds a tree of real files under a fresh temporary folder. Relative paths are bytes separated by
// "/", so a test can make names that are not valid UTF-8 or hold a newline. Parent folders are made
// as needed. Every failure is reported to the running test.
class TreeBuilder
{
public:
    TreeBuilder();
    // The tree in a fresh folder below `parent` (which must exist): beside a sandboxed
    // XDG_DATA_HOME, so that the tree and the home trash lie on one file system as a user's do.
    explicit TreeBuilder(const QString& parent);
    // Removes the tree by its bytes: names that are not valid UTF-8 are beyond QDir.
    ~TreeBuilder();

    // The root in the program's text form, without a trailing "/".
    QString root() const;
    QByteArray rootBytes() const;
    // The full path of a relative byte path, in the program's text form.
    QString path(const QByteArray& rel) const;
    QByteArray pathBytes(const QByteArray& rel) const;

    TreeBuilder& folder(const QByteArray& rel);
    // A file of `size` bytes, each `fill`.
    TreeBuilder& file(const QByteArray& rel, qint64 size = 1, char fill = 'x');
    // A file holding exactly `data`.
    TreeBuilder& file(const QByteArray& rel, const QByteArray& data);
    TreeBuilder& symlink(const QByteArray& rel, const QByteArray& target);
    TreeBuilder& hardLink(const QByteArray& rel, const QByteArray& existingRel);
    TreeBuilder& fifo(const QByteArray& rel);

private:
    void makeParents(const QByteArray& rel);

    QTemporaryDir m_dir;
};

} // namespace kvntest
