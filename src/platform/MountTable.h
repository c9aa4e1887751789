#pragma once

#include <functional>
#include <QByteArray>
#include <QString>
#include <QVector>

// The mounted file systems as the kernel lists them for this process (/proc/self/mountinfo).
// The "drive" of a path on Linux is the mount point that holds it.
namespace kvn::fs {

struct MountEntry
{
    QString mountPoint; // program text form, octal escapes of the kernel undone
    QString fsType;     // "ext4", "proc", "fuse.sshfs", ...
    QString source;     // "/dev/sda1", "proc", "server:/export", ...
    bool pseudo = false; // isPseudoFileSystem(fsType), told once when the table is read
};

class MountTable
{
public:
    // The table of this process from the current source (the real one is reused up to a second).
    static MountTable current();
    // Parses the text of a mountinfo file; malformed lines are skipped.
    static MountTable parse(const QByteArray& mountinfo);
    // Replaces /proc/self/mountinfo as the source of current() (tests); an empty function restores it.
    static void setSource(std::function<QByteArray()> source);

    const QVector<MountEntry>& entries() const { return m_entries; }

    // The mount that holds an absolute path: the longest mount point that equals the path or is one
    // of its leading folders, the later mount winning on equal points (it hides the earlier one).
    // The path is taken as text: callers resolve symbolic links first when they need to.
    const MountEntry* mountOf(const QString& absolutePath) const;

    // File systems without stored files (/proc, /sys, cgroups, ...): never scanned nor acted on.
    static bool isPseudoFileSystem(const QString& fsType);
    // File systems reached over a network.
    static bool isNetworkFileSystem(const QString& fsType);

private:
    QVector<MountEntry> m_entries;
};

} // namespace kvn::fs
