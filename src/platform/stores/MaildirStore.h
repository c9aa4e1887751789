#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// A Maildir++ mail store on disk: the root folder is the Inbox (cur/, new/, tmp/), every other
// folder is a ".Name" or ".Name.Sub" folder beside them. Console mail programs also keep plain
// Maildirs in sub-folders of the root ("work/", "lists/debian/"); those are listed too. One file
// per message; its unique name is the part of the file name before ":2," (the flags behind it
// change as the mail is read).
namespace kvn::mail {

struct TMaildirFolder
{
    QString Root; // the store's root folder
    // The Maildir++ name without its leading "." ("" for the Inbox), as on disk; for a plain
    // sub-folder its path below the root behind a "/" ("/work", "/lists/debian").
    QString Name;
    QString Dir;        // the folder on disk
    QStringList Levels; // the names shown for each level below the Inbox, decoded
    bool IsPlain() const { return Name.startsWith(QLatin1Char('/')); }
};

struct TMaildirMessage
{
    QString UniqueName;
    QString Path;
    qint64 Size = 0;
    qint64 ModifiedSeconds = 0;
    QByteArray Identity; // see MessageIdentity
};

class TMaildirStore
{
public:
    explicit TMaildirStore(QString root);

    // $MAILDIR and ~/Maildir, each when it holds cur/ and new/; no path twice.
    static QStringList DefaultRoots();
    // A folder is a mail folder when it holds cur/ and new/ and is no symbolic link.
    static bool IsMailFolder(const QString& dir);

    const QString& Root() const { return m_root; }
    bool IsOpen() const { return IsMailFolder(m_root); }

    // The Inbox first, then every Maildir++ folder sorted by name, then the plain Maildirs below
    // the root, depth first. The Trash tree is left out unless asked for; folders that are
    // symbolic links are never listed.
    QVector<TMaildirFolder> Folders(bool withTrash = false) const;
    // The store's Trash (".Trash"), made with cur/, new/ and tmp/ when missing.
    Result<TMaildirFolder> Trash() const;
    static bool IsTrashName(const QString& name);

    // The messages of cur/ and new/ of a folder. Names without a unique part are left out.
    QVector<TMaildirMessage> Messages(const TMaildirFolder& folder) const;
    // Where the message of that unique name lies now in the folder (its flags may have changed).
    Result<QString> FindMessage(const TMaildirFolder& folder, const QString& uniqueName) const;
    // Moves the message into the target folder's cur/, never replacing a file. It keeps its file
    // name unless the target holds a message of its unique name already, when it gets a fresh
    // unique name with its flags (or with the ".eml" ending of a desktop mail program's name that
    // has none); a message that was still in new/ gets the empty info ":2,"
    // that a message in cur/ carries, no flag set (it was not read). Answers the new path.
    Result<QString> MoveMessage(const TMaildirFolder& from, const QString& uniqueName,
                                const TMaildirFolder& to) const;

    // Fails unless the message file at `path` is still the one scanned: the same file (device and
    // inode), size and modification time, and while it has the scanned name in the scanned
    // sub-folder, the same change time. A mail program that only sets a flag renames the file, and
    // a server that takes a mail from new/ into cur/ moves it: either alone is no change.
    static Status CheckMessage(const QString& path, const QByteArray& identity);
    // The folder of that name (see TMaildirFolder::Name) in a store.
    static TMaildirFolder FolderNamed(const QString& root, const QString& name);

    // The unique part of a message file name; empty when there is none.
    static QString UniqueName(const QString& fileName);
    // The delivery time that a unique name starts with (seconds since the epoch); invalid if none.
    static QDateTime DeliveryTime(const QString& uniqueName);
    // A folder name as IMAP servers write it (modified UTF-7, RFC 3501 5.1.3) decoded; a name with
    // a broken sequence is answered as it stands.
    static QString DecodeFolderName(const QString& name);

private:
    TMaildirFolder folderOf(const QString& name) const { return FolderNamed(m_root, name); }
    void listPlain(const QString& relative, int depth, QStringList& names) const;
    QString m_root;
};

} // namespace kvn::mail
