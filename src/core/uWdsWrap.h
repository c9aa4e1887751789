#pragma once

#include <functional>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// The driver store of this system: the out-of-tree kernel modules that DKMS keeps, each in as many
// versions as were ever added (/var/lib/dkms, sources under /usr/src). Lists them and removes one
// version with the dkms tool. No state of its own: every call asks the tool afresh. No call shows
// a message.

// One module version that DKMS knows.
struct TDriverInfo
{
    QString OemInf;   // "module/version", the name dkms takes to remove it
    QString OrigInf;  // the module's name
    QString Provider; // PACKAGE_NAME of its dkms.conf; empty when the file cannot be read
    QString DevClass; // the kernels it is built or installed for, ", "-separated; empty when none
    QDateTime Date;   // when its source folder last changed; invalid when it cannot be read
    QString Version;
    qint64 Size = 0; // bytes of its source folder and of its tree under the DKMS folder
    // "added" when it is built for no kernel; else its states over the kernels, strongest first
    // ("installed", "installed-weak", "built"), ", "-separated.
    QString State;
    // One line per kernel: "kernel (arch): state" and the tool's note on it, if any.
    QStringList KernelStates;
    // The kernels it is installed for (weak installs included): removing it takes the module
    // away from them.
    QStringList InstalledFor;

    bool operator==(const TDriverInfo&) const = default;
};
using TDriverInfoArray = QVector<TDriverInfo>;

// The dkms program exists and the DKMS folder is a folder (links followed).
bool IsDriverStoreToolAvailable();

// Runs `dkms status` and gives one entry per module version, in the order the tool lists them.
// False, with an empty list, when the tool cannot be run, fails, or prints a line that does not
// read as a status line. Safe on a worker thread.
bool GetDriverList(TDriverInfoArray& list);

// Removes one module version ("module/version") for every kernel: `dkms remove <it> --all`. True
// when the tool ran and ended with 0. Output holds what the tool printed (both channels) without
// its empty lines, each line ended by "\r\n"; empty when it printed nothing.
bool DeleteDriverPackage(const QString& OemInf, QString& Output);

// Only root may remove module versions: DKMS writes to /var/lib/dkms and /lib/modules.
bool CanRemoveDriverPackages();

// Whether a version of a module is older than another: numbers compare as numbers, the rest as
// text ("1.10" is newer than "1.9").
int CompareDriverVersions(const QString& a, const QString& b);

// Where the unit finds the tool and its folder. Tests point it at a tool and a tree of their own;
// an empty Program means the dkms found on the system.
struct TDriverStoreLocation
{
    QString Program;
    QString Tree = QStringLiteral("/var/lib/dkms");
    std::function<bool()> IsRoot; // empty: the effective user id is 0
};
void SetDriverStoreLocation(const TDriverStoreLocation& location);
TDriverStoreLocation DriverStoreLocation();
