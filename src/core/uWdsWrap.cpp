#include "core/uWdsWrap.h"

#include "core/WinUtils.h"
#include "platform/stores/Dkms.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <unistd.h>

namespace {

// `dkms status` prints one short line per module version and kernel; a megabyte is thousands of
// them. A listing that does not end within two minutes is taken as hung. Removal has no time limit:
// killing it halfway would leave a module half removed.
constexpr qint64 kMaxToolOutput = 1 << 20;
constexpr int kStatusTimeoutMs = 120'000;
// dkms.conf files are a few hundred bytes; PACKAGE_NAME stands near the top.
constexpr qint64 kMaxConfBytes = 64 * 1024;
// Module trees are shallow (version/kernel/arch/module); deeper is a loop or not DKMS's.
constexpr int kMaxTreeDepth = 32;

QMutex locationLock;

TDriverStoreLocation& location()
{
    static TDriverStoreLocation instance;
    return instance;
}

QString dkmsProgram()
{
    const TDriverStoreLocation where = DriverStoreLocation();
    return where.Program.isEmpty() ? kvn::dkms::findDkmsProgram() : where.Program;
}

// Bytes of the regular files below a folder; links are not followed.
qint64 treeSize(const QString& path, int depth = 0)
{
    if (depth > kMaxTreeDepth)
        return 0;
    const kvn::Result<QVector<kvn::fs::DirEntry>> entries = kvn::fs::listDirectory(path);
    if (!entries)
        return 0;
    qint64 total = 0;
    for (const kvn::fs::DirEntry& entry : *entries) {
        const QString child = kvn::fs::joinPath(path, entry.name);
        const kvn::Result<kvn::fs::FileStat> st = kvn::fs::statPath(child, kvn::fs::Follow::No);
        if (!st)
            continue;
        if (st->isDirectory())
            total += treeSize(child, depth + 1);
        else if (st->isRegular())
            total += st->size;
    }
    return total;
}

QString resolvedPath(const QString& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(kvn::platform::encodeFileName(path).constData(), buffer))
        return QString();
    return kvn::platform::decodeFileName(QByteArray(buffer));
}

QByteArray readConf(const QString& path)
{
    kvn::Result<kvn::fs::FileHandle> file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return QByteArray();
    QByteArray bytes(kMaxConfBytes, Qt::Uninitialized);
    const kvn::Result<qint64> read = file->readFully(bytes.data(), bytes.size());
    bytes.truncate(read ? *read : 0);
    return bytes;
}

// Everything the status line does not say: the package name, the source folder's time and the
// bytes on disk.
void fillFromTree(TDriverInfo& info, const QString& tree)
{
    const QString versionTree = kvn::fs::joinPath(kvn::fs::joinPath(tree, info.OrigInf), info.Version);
    const QString source = resolvedPath(kvn::fs::joinPath(versionTree, QStringLiteral("source")));
    const QString realTree = resolvedPath(versionTree);
    info.Size = treeSize(versionTree);
    if (source.isEmpty())
        return;
    info.Provider =
        kvn::dkms::packageNameFromConf(readConf(kvn::fs::joinPath(source, QStringLiteral("dkms.conf"))));
    if (const auto st = kvn::fs::statPath(source))
        info.Date = QDateTime::fromMSecsSinceEpoch(st->modifiedNs / 1'000'000);
    // A source kept inside the version's own tree was counted with it.
    if (realTree.isEmpty() || !(source + QLatin1Char('/')).startsWith(realTree + QLatin1Char('/')))
        info.Size += treeSize(source);
}

QString kernelList(QStringList kernels)
{
    kernels.removeDuplicates();
    std::sort(kernels.begin(), kernels.end(),
              [](const QString& a, const QString& b) { return CompareDriverVersions(a, b) < 0; });
    return kernels.join(QLatin1String(", "));
}

// States from the strongest to the weakest: the column names the strongest first.
const QStringList& statesByStrength()
{
    static const QStringList states = {QStringLiteral("installed"), QStringLiteral("installed-weak"),
                                       QStringLiteral("built")};
    return states;
}

void fillStates(TDriverInfo& info, const QVector<kvn::dkms::StatusLine>& lines)
{
    QStringList kernels;
    QStringList states;
    for (const kvn::dkms::StatusLine& line : lines) {
        kernels << line.kernel;
        states << line.state;
        QString text = QStringLiteral("%1 (%2): %3").arg(line.kernel, line.arch, line.state);
        if (!line.note.isEmpty())
            text += QLatin1Char(' ') + line.note;
        info.KernelStates << text;
        if (line.state.startsWith(QLatin1String("installed")) && !info.InstalledFor.contains(line.kernel))
            info.InstalledFor << line.kernel;
    }
    info.DevClass = kernelList(kernels);
    QStringList shown;
    for (const QString& state : statesByStrength())
        if (states.contains(state))
            shown << state;
    info.State = lines.isEmpty() ? QStringLiteral("added") : shown.join(QLatin1String(", "));
}

// The output without empty lines, each line ended by CR LF.
QString outputLines(const QByteArray& bytes)
{
    QString result;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        QString text = line;
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (!text.trimmed().isEmpty())
            result += text + QLatin1String("\r\n");
    }
    return result;
}

} // namespace

void SetDriverStoreLocation(const TDriverStoreLocation& where)
{
    QMutexLocker lock(&locationLock);
    location() = where;
}

TDriverStoreLocation DriverStoreLocation()
{
    QMutexLocker lock(&locationLock);
    return location();
}

bool IsDriverStoreToolAvailable()
{
    const QString program = dkmsProgram();
    if (program.isEmpty() || ::access(kvn::platform::encodeFileName(program).constData(), X_OK) != 0)
        return false;
    const auto tree = kvn::fs::statPath(DriverStoreLocation().Tree, kvn::fs::Follow::Yes);
    return tree && tree->isDirectory();
}

bool GetDriverList(TDriverInfoArray& list)
{
    list.clear();
    const QString program = dkmsProgram();
    if (program.isEmpty())
        return false;
    const kvn::dkms::ToolRun run =
        kvn::dkms::runTool(program, {QStringLiteral("status")}, kStatusTimeoutMs, kMaxToolOutput);
    if (!run.ok())
        return false;
    const auto lines = kvn::dkms::parseStatus(run.output);
    if (!lines)
        return false;

    // One entry per module version, in the order of its first line.
    QMap<QString, QVector<kvn::dkms::StatusLine>> kernelLines;
    for (const kvn::dkms::StatusLine& line : *lines) {
        const QString name = line.module + QLatin1Char('/') + line.version;
        if (!kernelLines.contains(name)) {
            TDriverInfo info;
            info.OemInf = name;
            info.OrigInf = line.module;
            info.Version = line.version;
            list.append(info);
            kernelLines.insert(name, {});
        }
        if (!line.kernel.isEmpty())
            kernelLines[name].append(line);
    }
    const QString tree = DriverStoreLocation().Tree;
    for (TDriverInfo& info : list) {
        fillStates(info, kernelLines.value(info.OemInf));
        fillFromTree(info, tree);
    }
    return true;
}

bool DeleteDriverPackage(const QString& OemInf, QString& Output)
{
    Output.clear();
    const QString program = dkmsProgram();
    if (program.isEmpty())
        return false;
    const kvn::dkms::ToolRun run = kvn::dkms::runTool(
        program, {QStringLiteral("remove"), OemInf, QStringLiteral("--all")}, -1, kMaxToolOutput);
    Output = outputLines(run.output) + outputLines(run.errors);
    return run.ok();
}

bool CanRemoveDriverPackages()
{
    const std::function<bool()> isRoot = DriverStoreLocation().IsRoot;
    return isRoot ? isRoot() : IsUserAdmin();
}

int CompareDriverVersions(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a[endA].isDigit())
                ++endA;
            while (endB < b.size() && b[endB].isDigit())
                ++endB;
            // Leading zeros do not make a number larger; the longer run of significant digits does.
            QStringView numA = QStringView(a).mid(i, endA - i);
            QStringView numB = QStringView(b).mid(j, endB - j);
            while (numA.size() > 1 && numA.front() == QLatin1Char('0'))
                numA = numA.mid(1);
            while (numB.size() > 1 && numB.front() == QLatin1Char('0'))
                numB = numB.mid(1);
            if (numA.size() != numB.size())
                return numA.size() < numB.size() ? -1 : 1;
            if (const int c = numA.compare(numB); c != 0)
                return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (a.size() - i == b.size() - j)
        return 0;
    return a.size() - i < b.size() - j ? -1 : 1;
}
