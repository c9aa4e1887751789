/*
 * Finds mail folders and messages under a Maildir root, moves messages between folders, and tells
 * whether a message file is still the one a scan saw. Folders builds its list through
 * FolderNamed's rules from dotted directories and from plain nested ones, and Messages lists the
 * files in a folder's cur and new. Messages records an identity for each file, which CheckMessage
 * later compares with the file on disk. FindMessage looks a message up by unique name, because
 * flags and the move from new to cur alter the file name, and MoveMessage builds on that lookup.
 * No message index is held: each call reads the directories again.
 */
#include "platform/stores/MaildirStore.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <QDir>
#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::mail {

namespace {

const QString kTrash = QStringLiteral("Trash");
const QString kEml = QStringLiteral(".eml");
// Plain Maildirs nest a level or two; deeper is a loop or no mail store.
constexpr int kMaxPlainDepth = 8;

QString fileNameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Where a message file lies in its folder: "cur/<name>" or "new/<name>".
QString placeOf(const QString& path)
{
    // Keeps the last two components: "/m/.Work/cur/a:2,S" gives "cur/a:2,S".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.mid(path.lastIndexOf(QLatin1Char('/'), slash - 1) + 1) : path;
}

// device:inode:size:modified:changed, then the place, which may hold ":" itself.
QByteArray identityOf(const kvn::fs::FileStat& st, const QString& path)
{
    // CheckMessage depends on this order: it takes the first five fields apart at their colons and
    // treats the rest as the place.
    return QByteArray::number(st.device) + ':' + QByteArray::number(st.inode) + ':' +
           QByteArray::number(st.size) + ':' + QByteArray::number(st.modifiedNs) + ':' +
           QByteArray::number(st.changedNs) + ':' + kvn::platform::encodeFileName(placeOf(path));
}

// listPlain skips these names, since they hold messages and not subfolders.
bool isMessageFolderName(const QString& name)
{
    return name == QLatin1String("cur") || name == QLatin1String("new") || name == QLatin1String("tmp");
}

// Links are not followed, so a symbolic link to a directory does not count as one and cannot lead
// a folder walk into a loop.
bool isDir(const QString& path)
{
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    return st && st->isDirectory();
}

Status makeFolder(const QString& path)
{
    // mkdir also reports EEXIST when the name belongs to a file or a link, so success here does
    // not prove that a directory exists. Trash checks that afterwards.
    const QByteArray bytes = kvn::platform::encodeFileName(path);
    if (::mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST)
        return {};
    return kvn::fs::systemError(errno, path);
}

// How many fresh names a move tries before it gives up.
constexpr int kMaxRenameAttempts = 16;

// A new unique name in the form mail programs give a delivered mail:
// "<seconds>.M<microseconds>P<process>Q<count>.<host>", the host's "/" and ":" escaped.
QString freshUniqueName(int attempt)
{
    // The counter is shared by all threads of the process, so two names made in the same
    // microsecond still differ.
    static std::atomic<quint32> count{0};
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The buffer starts as zeros and gethostname gets one byte less than its size, so a cut-off
    // host name is still terminated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
        std::strcpy(host, "localhost");
    QString hostName = QString::fromUtf8(host);
    // A "/" would split the path, and a ":" would be taken by UniqueName as the start of the
    // flags.
    hostName.replace(QLatin1Char('/'), QStringLiteral("\\057"))
        .replace(QLatin1Char(':'), QStringLiteral("\\072"));
    // The host name goes in last, so a "%" and digit inside it are not replaced by a later
    // argument.
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(qint64(now.tv_sec))
        .arg(qint64(now.tv_nsec / 1000) + attempt)
        .arg(qint64(::getpid()))
        .arg(++count)
        .arg(hostName);
}

} // namespace

// Plain folder names start with "/" and are appended directly to the root, so trailing slashes are
// cut; a root of "/" itself stays.
TMaildirStore::TMaildirStore(QString root) : m_root(std::move(root))
{
    while (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/')))
        m_root.chop(1);
}

QStringList TMaildirStore::DefaultRoots()
{
    QStringList roots;
    const QString env = qEnvironmentVariable("MAILDIR");
    for (const QString& candidate : {env, QDir::homePath() + QStringLiteral("/Maildir")}) {
        if (candidate.isEmpty() || !IsMailFolder(candidate))
            continue;
        // The canonical path makes MAILDIR and the home folder's Maildir count once when both lead
        // to the same directory.
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        if (!roots.contains(canonical))
            roots << canonical;
    }
    return roots;
}

// A missing tmp does not disqualify a folder, as reading messages needs only cur and new.
bool TMaildirStore::IsMailFolder(const QString& dir)
{
    return isDir(dir) && isDir(dir + QStringLiteral("/cur")) && isDir(dir + QStringLiteral("/new"));
}

// Matches "Trash" and its subfolders such as "Trash.2023", but not "Trashed".
bool TMaildirStore::IsTrashName(const QString& name)
{
    return name == kTrash || name.startsWith(kTrash + QLatin1Char('.'));
}

// An empty name is the root itself, with no levels. "Work.Sent" becomes the directory
// "<root>/.Work.Sent" with levels Work and Sent, each decoded; "/work/2024" becomes
// "<root>/work/2024" with levels taken as they stand.
TMaildirFolder TMaildirStore::FolderNamed(const QString& root, const QString& name)
{
    TMaildirFolder f;
    f.Root = root;
    f.Name = name;
    if (f.IsPlain()) {
        f.Dir = root + name;
        f.Levels = name.mid(1).split(QLatin1Char('/'));
        return f;
    }
    f.Dir = name.isEmpty() ? root : kvn::fs::joinPath(root, QLatin1Char('.') + name);
    if (!name.isEmpty())
        for (const QString& level : name.split(QLatin1Char('.')))
            f.Levels << DecodeFolderName(level);
    return f;
}

// Adds a parent before its children, siblings in sorted order. Folders starts it at depth 1, so a
// name has at most eight levels.
void TMaildirStore::listPlain(const QString& relative, int depth, QStringList& names) const
{
    if (depth > kMaxPlainDepth)
        return;
    auto entries = kvn::fs::listDirectory(m_root + relative);
    if (!entries)
        return;
    QStringList subs;
    for (const kvn::fs::DirEntry& e : *entries)
        if (!e.name.startsWith(QLatin1Char('.')) && !isMessageFolderName(e.name) &&
            isDir(m_root + relative + QLatin1Char('/') + e.name))
            subs << e.name;
    std::sort(subs.begin(), subs.end());
    for (const QString& sub : subs) {
        const QString name = relative + QLatin1Char('/') + sub;
        if (IsMailFolder(m_root + name))
            names << name;
        // A plain folder may hold mail folders below it though it holds no mail itself.
        listPlain(name, depth + 1, names);
    }
}

QVector<TMaildirFolder> TMaildirStore::Folders(bool withTrash) const
{
    QVector<TMaildirFolder> out;
    if (!IsOpen())
        return out;
    out << folderOf(QString());
    auto entries = kvn::fs::listDirectory(m_root);
    if (!entries)
        return out;
    QStringList names;
    for (const kvn::fs::DirEntry& e : *entries) {
        if (!e.name.startsWith(QLatin1Char('.')) || e.name.size() < 2 || e.name == QStringLiteral(".."))
            continue;
        const QString name = e.name.mid(1);
        // Empty levels (".a..b", ".a.") are no Maildir++ folder of any client.
        if (name.split(QLatin1Char('.')).contains(QString()))
            continue;
        if (!withTrash && IsTrashName(name))
            continue;
        if (IsMailFolder(kvn::fs::joinPath(m_root, e.name)))
            names << name;
    }
    // Directory order is arbitrary. Sorting before listPlain appends keeps the dotted folders
    // first and leaves the plain ones in their walk order.
    std::sort(names.begin(), names.end());
    listPlain(QString(), 1, names);
    for (const QString& name : names)
        out << folderOf(name);
    return out;
}

Result<TMaildirFolder> TMaildirStore::Trash() const
{
    const TMaildirFolder trash = folderOf(kTrash);
    // The folder itself comes first, because mkdir needs an existing parent.
    for (const QString& dir : {trash.Dir, trash.Dir + QStringLiteral("/cur"),
                               trash.Dir + QStringLiteral("/new"), trash.Dir + QStringLiteral("/tmp")})
        if (Status made = makeFolder(dir); !made)
            return made.error();
    if (!IsMailFolder(trash.Dir))
        return Error{ENOTDIR, QStringLiteral("%1: not a mail folder").arg(trash.Dir)};
    return trash;
}

// A subdirectory that cannot be listed is skipped, so an empty result may also mean an unreadable
// folder. Dot files, links and anything else that is not a regular file are left out.
QVector<TMaildirMessage> TMaildirStore::Messages(const TMaildirFolder& folder) const
{
    QVector<TMaildirMessage> out;
    for (const QString& sub : {QStringLiteral("cur"), QStringLiteral("new")}) {
        const QString dir = kvn::fs::joinPath(folder.Dir, sub);
        auto entries = kvn::fs::listDirectory(dir);
        if (!entries)
            continue;
        for (const kvn::fs::DirEntry& e : *entries) {
            const QString unique = UniqueName(e.name);
            if (unique.isEmpty())
                continue;
            const QString path = kvn::fs::joinPath(dir, e.name);
            auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
            if (!st || !st->isRegular())
                continue;
            out.push_back({unique, path, st->size, st->modifiedSeconds(), identityOf(*st, path)});
        }
    }
    return out;
}

Result<QString> TMaildirStore::FindMessage(const TMaildirFolder& folder, const QString& uniqueName) const
{
    // A unique name is one path component, so a "/" can match no file.
    if (uniqueName.isEmpty() || uniqueName.contains(QLatin1Char('/')))
        return Error{EINVAL, QStringLiteral("%1: not a message name").arg(uniqueName)};
    for (const TMaildirMessage& m : Messages(folder))
        if (m.UniqueName == uniqueName)
            return m.Path;
    return Error{
        ENOENT,
        QStringLiteral("%1: the message %2 is no longer in this folder").arg(folder.Dir, uniqueName)};
}

Result<QString> TMaildirStore::MoveMessage(const TMaildirFolder& from, const QString& uniqueName,
                                           const TMaildirFolder& to) const
{
    auto source = FindMessage(from, uniqueName);
    if (!source)
        return source.error();
    QString fileName = fileNameOf(*source);
    // A message in new has not been seen by a mail program; it lands in cur, where names carry an
    // info part, so it gets an empty flag list.
    const bool unseen = source->endsWith(QStringLiteral("/new/") + fileName);
    if (unseen && !fileName.contains(QLatin1Char(':')))
        fileName += QStringLiteral(":2,");
    // For "17.M1.h:2,S" with unique name "17.M1.h" this is ":2,S", so the flags survive even when
    // the mail is renamed.
    const QString info = fileName.mid(uniqueName.size()); // ":2,<flags>", or empty
    // Copies of a folder made by copying its files share their names, and the target may hold a
    // mail of that name already: the mail then gets a unique name of its own there, as a mail
    // program names a mail it copies, so that the folder never holds one name twice.
    QString unique = uniqueName;
    // The first pass keeps the old name unless the target folder already has it; later passes
    // always take a fresh one. At most 16 renames are tried.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 || FindMessage(to, unique)) {
            if (attempt >= kMaxRenameAttempts)
                return Error{EEXIST,
                             QStringLiteral("%1: no free name for the message %2").arg(to.Dir, uniqueName)};
            // A name of the desktop mail program's store keeps its ".eml" ending.
            unique = freshUniqueName(attempt) + (info.isEmpty() && uniqueName.endsWith(kEml) ? kEml : QString());
        }
        const QString target = kvn::fs::joinPath(to.Dir + QStringLiteral("/cur"), unique + info);
        // Another program may take the name after the check above. The rename then fails with
        // EEXIST instead of overwriting that mail, and the loop goes on with a new name.
        Status moved = kvn::fs::renameNoReplace(*source, target);
        if (moved)
            return target;
        if (moved.error().code != EEXIST)
            return moved.error();
    }
}

Status TMaildirStore::CheckMessage(const QString& path, const QByteArray& identity)
{
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    if (!st)
        return st.error();
    const QByteArray now = identityOf(*st, path);
    if (st->isRegular() && now == identity)
        return {};
    // The split stops after five colons, since a place such as "cur/a:2,S" has its own. From then
    // on "from" points at the start of the place.
    QList<QByteArray> scanned;
    qsizetype from = 0;
    for (int i = 0; i < 5; ++i) {
        const qsizetype colon = identity.indexOf(':', from);
        if (colon < 0)
            break;
        scanned << identity.mid(from, colon - from);
        from = colon + 1;
    }
    if (st->isRegular() && scanned.size() == 5) {
        const QList<QByteArray> current = now.split(':');
        bool sameFile = true;
        // Compares device, inode, size and modified time; the change time at index 4 is left out,
        // because a rename alters it.
        for (int i = 0; i < 4; ++i)
            sameFile = sameFile && scanned[i] == current[i];
        // The same file with the same bytes and content time in another place: a mail program
        // set a flag, or an IMAP server took the mail from new/ into cur/ as a client saw it, and
        // either renames the file and so changes only its change time.
        if (sameFile && identity.mid(from) != kvn::platform::encodeFileName(placeOf(path)))
            return {};
    }
    return Error{ESTALE, QStringLiteral("%1: the message changed since the scan").arg(path)};
}

// "17.M1.h:2,S" gives "17.M1.h". Dot files give an empty name, which Messages skips.
QString TMaildirStore::UniqueName(const QString& fileName)
{
    if (fileName.startsWith(QLatin1Char('.')))
        return {};
    const qsizetype colon = fileName.indexOf(QLatin1Char(':'));
    return colon < 0 ? fileName : fileName.left(colon);
}

// Reads the leading seconds: "1700000000.M5.h" gives 1700000000. One to eleven digits followed by
// a dot are accepted; other names give an invalid time.
QDateTime TMaildirStore::DeliveryTime(const QString& uniqueName)
{
    qsizetype digits = 0;
    while (digits < uniqueName.size() && digits < 12 && uniqueName[digits].isDigit())
        ++digits;
    if (digits == 0 || digits == 12 || digits >= uniqueName.size() || uniqueName[digits] != QLatin1Char('.'))
        return {};
    return QDateTime::fromSecsSinceEpoch(uniqueName.left(digits).toLongLong());
}

// Decodes IMAP's modified UTF-7, where "&...-" wraps Base64 of UTF-16 and "&-" is a plain "&". For
// example "&AOQ-" holds the bytes 00 E4 and gives "ä". A malformed sequence returns the whole name
// undecoded, never a half-decoded one.
QString TMaildirStore::DecodeFolderName(const QString& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        const qsizetype end = name.indexOf(QLatin1Char('-'), i + 1);
        if (end < 0)
            return name;
        if (end == i + 1) {
            out += QLatin1Char('&');
            i = end;
            continue;
        }
        // This Base64 variant writes "," for "/", which would be a separator in a mailbox path.
        QByteArray b64 = name.mid(i + 1, end - i - 1).toLatin1().replace(',', '/');
        const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 2 != 0)
            return name;
        QString part;
        // The high byte comes first. The uchar casts keep bytes above 127 from being sign-extended
        // into the other half.
        for (qsizetype k = 0; k < decoded.decoded.size(); k += 2)
            part += QChar(char16_t((uchar(decoded.decoded[k]) << 8) | uchar(decoded.decoded[k + 1])));
        // A lone surrogate is a broken sequence, as RFC 3501 forbids it.
        for (qsizetype k = 0; k < part.size(); ++k) {
            if (part[k].isHighSurrogate() && (k + 1 >= part.size() || !part[k + 1].isLowSurrogate()))
                return name;
            if (part[k].isLowSurrogate() && (k == 0 || !part[k - 1].isHighSurrogate()))
                return name;
        }
        out += part;
        // Stops on the closing "-", which the loop's own increment then passes.
        i = end;
    }
    return out;
}

} // namespace kvn::mail
