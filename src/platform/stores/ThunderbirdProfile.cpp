/*
 * Finds the default Thunderbird profile through profiles.ini, recognises and creates folders of
 * its Maildir store, and takes the lock that keeps the mail program out. DefaultProfileDir()
 * parses the ini file into sections, chooses a profile and resolves its path against the base
 * folder; LocalFolders() turns that into the store's path, which MaildirTrash() takes. The calls
 * share no state but the file system. Acquire() belongs before the first write to the profile, and
 * the lock object it returns has to outlive the last one.
 */
#include "platform/stores/ThunderbirdProfile.h"

#include "platform/WholeFile.h"
#include "platform/FileName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QHash>
#include <QList>
#include <unistd.h>

namespace kvn::mail {

namespace {

// A profiles.ini lists a handful of profiles in a few hundred bytes.
constexpr qint64 kMaxIniBytes = 1024 * 1024;

// One "[name]" block. The parser appends these to a list, so file order and repeated section names
// survive.
struct TSection
{
    QString name;
    QHash<QString, QString> values;
};

QList<TSection> parseIni(const QByteArray& bytes)
{
    QList<TSection> out;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            out.append({line.mid(1, line.size() - 2), {}});
            continue;
        }
        // The first "=" splits the line, so a value may hold further ones. A line before the first
        // section or with nothing left of the "=" is dropped, and a repeated key keeps its last
        // value.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !out.isEmpty())
            out.last().values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

Result<QString> resolve(const QString& base, const QString& path, bool relative)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return Error{EINVAL, QStringLiteral("profiles.ini names an empty profile path")};
    if (relative) {
        // ".." counts only as a whole path component: "Profiles/a..b" passes, "Profiles/../x" is
        // refused.
        if (path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return Error{EINVAL,
                         QStringLiteral("profiles.ini: the profile path %1 leaves %2").arg(path, base)};
        return kvn::fs::joinPath(base, path);
    }
    if (!path.startsWith(QLatin1Char('/')))
        return Error{EINVAL, QStringLiteral("profiles.ini: the profile path %1 is not absolute").arg(path)};
    return path;
}

} // namespace

QString TThunderbirdProfile::DefaultBaseDir()
{
    return QDir::homePath() + QStringLiteral("/.thunderbird");
}

Result<QString> TThunderbirdProfile::DefaultProfileDir(const QString& baseDir)
{
    const QString iniPath = kvn::fs::joinPath(baseDir, QStringLiteral("profiles.ini"));
    auto bytes = kvn::fs::readRegularFile(iniPath, kMaxIniBytes);
    if (!bytes)
        return bytes.error();
    const QList<TSection> sections = parseIni(*bytes);
    // These point into `sections`, which therefore stays const and alive until the function
    // returns.
    QList<const TSection*> profiles;
    for (const TSection& s : sections)
        if (s.name.startsWith(QStringLiteral("Profile")) && s.values.contains(QStringLiteral("Path")))
            profiles << &s;
    // Newer versions name the profile of each installation; the relative path is matched.
    for (const TSection& s : sections) {
        if (!s.name.startsWith(QStringLiteral("Install")) || !s.values.contains(QStringLiteral("Default")))
            continue;
        // A path that no profile section lists is passed over, and the search goes on with the
        // next installation and then with the marks below.
        const QString path = s.values.value(QStringLiteral("Default"));
        for (const TSection* p : profiles)
            if (p->values.value(QStringLiteral("Path")) == path)
                return resolve(baseDir, path,
                               p->values.value(QStringLiteral("IsRelative")) == QStringLiteral("1"));
    }
    // A lone profile needs no mark. When several carry Default=1, the last one in the file wins.
    const TSection* chosen = profiles.size() == 1 ? profiles.first() : nullptr;
    for (const TSection* p : profiles)
        if (p->values.value(QStringLiteral("Default")) == QStringLiteral("1"))
            chosen = p;
    if (!chosen)
        return Error{ENOENT, QStringLiteral("%1: no default profile").arg(iniPath)};
    return resolve(baseDir, chosen->values.value(QStringLiteral("Path")),
                   chosen->values.value(QStringLiteral("IsRelative")) == QStringLiteral("1"));
}

QString TThunderbirdProfile::LocalFolders(const QString& profileDir)
{
    return kvn::fs::joinPath(profileDir, QStringLiteral("Mail/Local Folders"));
}

bool TThunderbirdProfile::IsMaildirFolder(const QString& dir)
{
    const auto isDir = [](const QString& path) {
        auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
        return st && st->isDirectory();
    };
    return isDir(dir) && isDir(kvn::fs::joinPath(dir, QStringLiteral("cur")));
}

bool TThunderbirdProfile::IsSummarizedMaildirFolder(const QString& dir)
{
    auto summary = kvn::fs::statPath(dir + QStringLiteral(".msf"), kvn::fs::Follow::No);
    return summary && summary->isRegular() && IsMaildirFolder(dir);
}

Result<QString> TThunderbirdProfile::MaildirTrash(const QString& localFolders)
{
    const QString trash = kvn::fs::joinPath(localFolders, QStringLiteral("Trash"));
    // mkdir() makes one level at a time, so the folder comes before its children. EEXIST is
    // accepted to let an existing or half-made Trash be completed.
    for (const QString& dir : {trash, kvn::fs::joinPath(trash, QStringLiteral("cur")),
                               kvn::fs::joinPath(trash, QStringLiteral("tmp"))}) {
        const QByteArray name = kvn::platform::encodeFileName(dir);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return kvn::fs::systemError(errno, dir);
    }
    // EEXIST does not tell what is there: a symbolic link or a plain file gives it too, so the
    // result is checked once more.
    if (!IsMaildirFolder(trash))
        return Error{ENOTDIR, QStringLiteral("%1: not a folder of the Maildir store").arg(trash)};
    return trash;
}

Result<TProfileLock> TProfileLock::Acquire(const QString& profileDir)
{
    const QString path = kvn::fs::joinPath(profileDir, QStringLiteral(".parentlock"));
    const QByteArray name = kvn::platform::encodeFileName(path);
    // A write lock needs a descriptor open for writing, and O_CREAT covers a profile without a
    // lock file.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return kvn::fs::systemError(errno, path);
    kvn::fs::FileHandle handle(fd);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK returns at once instead of waiting; a conflicting lock shows as EAGAIN or EACCES,
    // depending on the system. With l_start and l_len zero the lock spans the whole file.
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return Error{EBUSY, QStringLiteral("Thunderbird is running and holds its profile. Please close "
                                               "Thunderbird and try again.")};
        return kvn::fs::systemError(errno, path);
    }
    // The lock lasts only while the descriptor is open, hence the move into the returned object.
    return TProfileLock(std::move(handle));
}

// F_GETLK takes no lock: it reports one that would conflict, or F_UNLCK when there is none. The
// calling process's own locks are not reported, and closing any descriptor of the file gives them
// up, so this question belongs before Acquire(), not while its result is in use.
bool TProfileLock::IsHeld(const QString& profileDir)
{
    const QString path = kvn::fs::joinPath(profileDir, QStringLiteral(".parentlock"));
    const QByteArray name = kvn::platform::encodeFileName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    kvn::fs::FileHandle handle(fd);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

} // namespace kvn::mail
