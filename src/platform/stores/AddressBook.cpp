#include "platform/stores/AddressBook.h"

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <memory>
#include <QCryptographicHash>
#include <QMap>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace kvn::abook {

namespace {

const char kNotABook[] = "not a Thunderbird address book";

// Thunderbird may hold the book briefly while it writes; a call waits for it this long before it
// counts the book as locked.
constexpr int kBusyWaitMs = 2000;
// A copy made while another program holds the book is taken again when the book changed during
// the copy; after this many tries the book counts as locked.
constexpr int kCopyTries = 3;

struct TCloseDb
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TFinalize
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TDb = std::unique_ptr<sqlite3, TCloseDb>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

bool isLocked(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// An SQLite failure told as what it is: a lock, damage, or another fault with SQLite's words.
Error bookError(int rc, sqlite3* db, const QString& path)
{
    const QString words = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (isLocked(rc))
        return Error{EBUSY, QLatin1String(kBookLocked)};
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
        return Error{EBADMSG, QStringLiteral("%1: %2").arg(path, words)};
    return Error{EIO, QStringLiteral("%1: %2").arg(path, words)};
}

Error dbError(sqlite3* db, const QString& path)
{
    return bookError(db ? sqlite3_extended_errcode(db) : SQLITE_ERROR, db, path);
}

Result<TDb> openFile(const QString& path, int flags)
{
    // A missing book is said as the system says it, not as SQLite's "unable to open".
    if (auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes); !st)
        return st.error();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(kvn::platform::encodeFileName(path).constData(), &raw,
                                   flags | SQLITE_OPEN_NOMUTEX, nullptr);
    TDb db(raw);
    if (rc != SQLITE_OK)
        return bookError(rc, raw, path);
    sqlite3_busy_timeout(db.get(), kBusyWaitMs);
    return db;
}

// A copy of the whole book in memory, taken by the backup API: one consistent state of the book,
// its write-ahead log included.
Result<TDb> copyIntoMemory(sqlite3* source, const QString& path)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
        TDb failed(raw);
        return Error{ENOMEM, QStringLiteral("%1: no room for a copy in memory").arg(path)};
    }
    TDb memory(raw);
    sqlite3_backup* backup = sqlite3_backup_init(memory.get(), "main", source, "main");
    if (!backup)
        return dbError(memory.get(), path);
    const int step = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        return bookError(step, nullptr, path);
    if (finished != SQLITE_OK)
        return dbError(memory.get(), path);
    return memory;
}

// The database in `file` opened and copied into memory; `path` names the book in errors.
Result<TDb> loadIntoMemory(const QString& file, int flags, const QString& path)
{
    auto db = openFile(file, flags);
    if (!db)
        return db.error();
    return copyIntoMemory(db->get(), path);
}

// The book's files as they stand now; a change between two looks shows a copy made meanwhile
// may be torn.
QByteArray filesState(const QString& path)
{
    QByteArray state;
    for (const char* suffix : {"", "-wal", "-journal"})
        if (auto st = kvn::fs::statPath(path + QLatin1String(suffix), kvn::fs::Follow::Yes))
            state += QByteArray::number(st->inode) + ':' + QByteArray::number(st->size) + ':' +
                     QByteArray::number(st->modifiedNs) + ';';
        else
            state += "-;";
    return state;
}

// While another program holds the book locked (Thunderbird keeps it so while it runs), its files
// are copied into a private folder, with its write-ahead log or its rollback journal, and the
// copy is opened: SQLite then brings the copy to the last state the other program committed.
Result<TDb> snapshotOfLockedBook(const QString& path)
{
    for (int attempt = 0; attempt < kCopyTries; ++attempt) {
        QTemporaryDir dir;
        if (!dir.isValid())
            return Error{EIO, QStringLiteral("%1: no temporary folder for a copy").arg(path)};
        const QString copy = dir.filePath(QStringLiteral("abook.sqlite"));
        const QByteArray before = filesState(path);
        bool copied = true;
        for (const char* suffix : {"-journal", "-wal", ""}) {
            const QString from = path + QLatin1String(suffix);
            if (!kvn::fs::exists(from, kvn::fs::Follow::Yes))
                continue;
            if (Status done = kvn::fs::copyFile(from, copy + QLatin1String(suffix)); !done) {
                if (*suffix == '\0')
                    return done.error();
                copied = false; // the log or journal went away meanwhile: copy again
            }
        }
        if (!copied || filesState(path) != before)
            continue;
        auto memory = loadIntoMemory(copy, SQLITE_OPEN_READWRITE, path);
        if (memory || memory.error().code != EBUSY)
            return memory;
    }
    return Error{EBUSY, QLatin1String(kBookLocked)};
}

// The book as the reader sees it: a copy in memory of its last committed state.
Result<TDb> snapshotOf(const QString& path)
{
    auto memory = loadIntoMemory(path, SQLITE_OPEN_READONLY, path);
    if (memory || memory.error().code != EBUSY)
        return memory;
    return snapshotOfLockedBook(path);
}

Result<TDb> openForWriting(const QString& path)
{
    return openFile(path, SQLITE_OPEN_READWRITE);
}

Result<TStatement> prepare(sqlite3* db, const char* sql, const QString& path)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return dbError(db, path);
    return TStatement(raw);
}

// Whether the table has the columns; an SQLite failure is no answer but an error.
Result<bool> hasColumns(sqlite3* db, const char* table, const QStringList& columns, const QString& path)
{
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    auto s = prepare(db, sql.constData(), path);
    if (!s)
        return s.error();
    QStringList found;
    int rc;
    while ((rc = sqlite3_step(s->get())) == SQLITE_ROW)
        found << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s->get(), 1)));
    if (rc != SQLITE_DONE)
        return dbError(db, path);
    for (const QString& c : columns)
        if (!found.contains(c))
            return false;
    return true;
}

// Fails unless the book has the table of cards that every Thunderbird book has.
Status checkSchema(sqlite3* db, const QString& path)
{
    auto cards = hasColumns(db, "properties", {"card", "name", "value"}, path);
    if (!cards)
        return cards.error();
    if (!*cards)
        return Error{EINVAL, QStringLiteral("%1: %2").arg(path, QLatin1String(kNotABook))};
    return {};
}

QByteArray columnBytes(sqlite3_stmt* s, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? QByteArray(text, sqlite3_column_bytes(s, column)) : QByteArray();
}

// One card's rows, by name (a name given twice keeps its last value), and its identity.
struct TRows
{
    QMap<QString, QByteArray> Values;
    QByteArray Data; // every name and value, each behind its length
    qint64 Bytes = 0;
    int Count = 0;
    QByteArray Digest() const { return QCryptographicHash::hash(Data, QCryptographicHash::Sha256); }
};

void addRow(TRows& rows, const QByteArray& name, const QByteArray& value)
{
    rows.Values.insert(QString::fromUtf8(name), value);
    for (const QByteArray& part : {name, value})
        rows.Data += QByteArray::number(part.size()) + ':' + part;
    rows.Bytes += name.size() + value.size();
    ++rows.Count;
}

// The card read from its rows; fails for a card beyond a limit or with a damaged vCard.
Result<TAbookCard> cardFrom(const QString& uid, TRows& rows, const vcard::TVCardLimits& limits)
{
    if (rows.Bytes > limits.MaxFileBytes || rows.Count > limits.MaxProperties)
        return Error{EFBIG, QStringLiteral("card %1 is larger than any real card").arg(uid)};
    TAbookCard card;
    card.Uid = uid;
    card.Identity = rows.Digest();
    const auto text = [&](const char* name) {
        return QString::fromUtf8(rows.Values.value(QLatin1String(name)));
    };
    std::optional<vcard::TVCard> parsed;
    if (rows.Values.contains(QStringLiteral("_vCard"))) {
        auto cards = vcard::ParseVCards(rows.Values.value(QStringLiteral("_vCard")), limits);
        if (!cards || cards->size() != 1)
            return Error{EINVAL,
                         QStringLiteral("card %1: %2")
                             .arg(uid, cards ? QStringLiteral("several vCards") : cards.error().message)};
        parsed = cards->first();
    }
    card.DisplayName = text("DisplayName").trimmed();
    if (card.DisplayName.isEmpty() && parsed)
        card.DisplayName = parsed->DisplayName();
    if (card.DisplayName.isEmpty()) {
        const QString last = text("LastName").trimmed(), first = text("FirstName").trimmed();
        card.DisplayName =
            last.isEmpty() || first.isEmpty() ? last + first : last + QStringLiteral(", ") + first;
    }
    if (parsed) {
        card.Version = parsed->Version;
        for (qsizetype e = 0; e < parsed->Emails.size(); ++e)
            if (!parsed->Emails[e].isEmpty()) {
                card.Emails << parsed->Emails[e];
                card.EmailParams << parsed->EmailParams.value(e);
            }
    } else {
        for (const char* key : {"PrimaryEmail", "SecondEmail"})
            if (const QString e = text(key).trimmed(); !e.isEmpty())
                card.Emails << e;
    }
    bool number = false;
    const qint64 seconds = text("LastModifiedDate").toLongLong(&number);
    if (number && seconds > 0)
        card.Modified = QDateTime::fromSecsSinceEpoch(seconds);
    else if (parsed)
        card.Modified = parsed->Revision;
    return card;
}

Result<TRows> rowsOf(sqlite3* db, const QString& path, const QString& uid)
{
    auto s = prepare(db, "SELECT name, value FROM properties WHERE card = ?1 ORDER BY name, value", path);
    if (!s)
        return s.error();
    const QByteArray id = uid.toUtf8();
    sqlite3_bind_text(s->get(), 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    TRows rows;
    int rc;
    while ((rc = sqlite3_step(s->get())) == SQLITE_ROW)
        addRow(rows, columnBytes(s->get(), 0), columnBytes(s->get(), 1));
    if (rc != SQLITE_DONE)
        return dbError(db, path);
    return rows;
}

Status exec(sqlite3* db, const QString& path, const char* sql, const QList<QByteArray>& args = {})
{
    auto s = prepare(db, sql, path);
    if (!s)
        return s.error();
    for (int i = 0; i < args.size(); ++i)
        sqlite3_bind_text(s->get(), i + 1, args[i].constData(), int(args[i].size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s->get()) != SQLITE_DONE)
        return dbError(db, path);
    return {};
}

// Opens the book for writing, starts the one transaction and checks the card is unchanged.
Result<TDb> beginWrite(const QString& path, const QString& uid, const QByteArray& identity, TRows& rows)
{
    auto db = openForWriting(path);
    if (!db)
        return db.error();
    if (Status schema = checkSchema(db->get(), path); !schema)
        return schema.error();
    if (Status begun = exec(db->get(), path, "BEGIN IMMEDIATE"); !begun)
        return begun.error();
    auto current = rowsOf(db->get(), path, uid);
    if (!current)
        return current.error();
    if (current->Count == 0 || current->Digest() != identity)
        return Error{ESTALE, QStringLiteral("%1: card %2 changed since the scan").arg(path, uid)};
    rows.Values = current->Values;
    rows.Count = current->Count;
    return db;
}

Status setProperty(sqlite3* db, const QString& path, const QByteArray& uid, const char* name,
                   const QByteArray& value)
{
    if (Status updated = exec(db, path, "UPDATE properties SET value = ?3 WHERE card = ?1 AND name = ?2",
                              {uid, name, value});
        !updated)
        return updated;
    if (sqlite3_changes(db) > 0)
        return {};
    return exec(db, path, "INSERT INTO properties (card, name, value) VALUES (?1, ?2, ?3)",
                {uid, name, value});
}

} // namespace

QString TAddressBook::PathIn(const QString& profileDir)
{
    return profileDir + QStringLiteral("/abook.sqlite");
}

Result<QVector<TAbookCard>> TAddressBook::ReadCards(const QString& path, QStringList& skipped,
                                                    const vcard::TVCardLimits& limits,
                                                    const std::atomic<bool>* stop)
{
    auto db = snapshotOf(path);
    if (!db)
        return db.error();
    if (Status schema = checkSchema(db->get(), path); !schema)
        return schema.error();
    auto lists = hasColumns(db->get(), "lists", {"uid"}, path);
    if (!lists)
        return lists.error();
    auto s = prepare(
        db->get(),
        *lists ? "SELECT card, name, value FROM properties WHERE card NOT IN (SELECT uid FROM lists) "
                 "ORDER BY card, name, value"
               : "SELECT card, name, value FROM properties ORDER BY card, name, value",
        path);
    if (!s)
        return s.error();
    QVector<TAbookCard> cards;
    QByteArray uid;
    TRows rows;
    const auto finish = [&] {
        if (uid.isEmpty() && rows.Count == 0)
            return;
        auto card = cardFrom(QString::fromUtf8(uid), rows, limits);
        if (card)
            cards << *card;
        else
            skipped << card.error().message;
        rows = TRows();
    };
    int rc;
    while ((rc = sqlite3_step(s->get())) == SQLITE_ROW) {
        if (stop && stop->load())
            return cards;
        const QByteArray card = columnBytes(s->get(), 0);
        if (card != uid || rows.Count == 0) {
            finish();
            uid = card;
        }
        // Past a limit the card is refused anyway: its further rows are only counted.
        if (rows.Bytes <= limits.MaxFileBytes && rows.Count <= limits.MaxProperties)
            addRow(rows, columnBytes(s->get(), 1), columnBytes(s->get(), 2));
        else
            ++rows.Count;
    }
    if (rc != SQLITE_DONE)
        return dbError(db->get(), path);
    finish();
    return cards;
}

Status TAddressBook::CheckWritable(const QString& path)
{
    auto db = openForWriting(path);
    if (!db)
        return db.error();
    if (Status schema = checkSchema(db->get(), path); !schema)
        return schema;
    if (Status begun = exec(db->get(), path, "BEGIN IMMEDIATE"); !begun)
        return begun;
    return exec(db->get(), path, "ROLLBACK");
}

Status TAddressBook::DeleteCard(const QString& path, const QString& uid, const QByteArray& identity,
                                const QString& heir)
{
    TRows rows;
    auto db = beginWrite(path, uid, identity, rows);
    if (!db)
        return db.error();
    const QByteArray id = uid.toUtf8();
    if (!heir.isEmpty()) {
        auto heirRows = rowsOf(db->get(), path, heir);
        if (!heirRows)
            return heirRows.error();
        if (heirRows->Count == 0 || heir == uid)
            return Error{ESTALE, QStringLiteral("%1: card %2, which was to take the place of card %3 in its "
                                                "lists, is no longer in the book")
                                     .arg(path, heir, uid)};
    }
    if (Status gone = exec(db->get(), path, "DELETE FROM properties WHERE card = ?1", {id}); !gone)
        return gone;
    auto memberships = hasColumns(db->get(), "list_cards", {"list", "card"}, path);
    if (!memberships)
        return memberships.error();
    if (*memberships && !heir.isEmpty()) {
        // A list that holds both cards keeps the heir once: the book's key is (list, card).
        if (Status moved =
                exec(db->get(), path,
                     "INSERT INTO list_cards (list, card) SELECT DISTINCT list, ?2 FROM list_cards "
                     "WHERE card = ?1 AND list NOT IN (SELECT list FROM list_cards WHERE card = ?2)",
                     {id, heir.toUtf8()});
            !moved)
            return moved;
    }
    if (*memberships)
        if (Status gone = exec(db->get(), path, "DELETE FROM list_cards WHERE card = ?1", {id}); !gone)
            return gone;
    return exec(db->get(), path, "COMMIT");
}

Result<TAddressBook::TAppended> TAddressBook::AppendEmails(const QString& path, const QString& uid,
                                                           const QByteArray& identity,
                                                           const QVector<vcard::TNewEmail>& added,
                                                           const vcard::TVCardLimits& limits)
{
    TRows rows;
    auto db = beginWrite(path, uid, identity, rows);
    if (!db)
        return db.error();
    sqlite3* h = db->get();
    const QByteArray id = uid.toUtf8();
    QStringList all;
    if (rows.Values.contains(QStringLiteral("_vCard"))) {
        auto written = vcard::AppendEmails(rows.Values.value(QStringLiteral("_vCard")), added, limits);
        if (!written)
            return Error{written.error().code,
                         QStringLiteral("card %1: %2").arg(uid, written.error().message)};
        if (Status s = setProperty(h, path, id, "_vCard", *written); !s)
            return s.error();
        all = vcard::ParseVCards(*written, limits)->first().Emails;
    } else {
        for (const char* key : {"PrimaryEmail", "SecondEmail"})
            if (const QByteArray e = rows.Values.value(QLatin1String(key)).trimmed(); !e.isEmpty())
                all << QString::fromUtf8(e);
        if (all.size() + added.size() > 2)
            return Error{ENOSPC, QStringLiteral("card %1 holds two e-mail addresses at most").arg(uid)};
        for (const vcard::TNewEmail& e : added)
            all << e.Address;
    }
    // The two fields the address book's list shows follow the first two addresses when empty.
    const char* keys[] = {"PrimaryEmail", "SecondEmail"};
    for (int i = 0; i < 2 && i < all.size(); ++i)
        if (rows.Values.value(QLatin1String(keys[i])).trimmed().isEmpty())
            if (Status s = setProperty(h, path, id, keys[i], all[i].toUtf8()); !s)
                return s.error();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (Status s = setProperty(h, path, id, "LastModifiedDate", QByteArray::number(now)); !s)
        return s.error();
    auto after = rowsOf(h, path, uid);
    if (!after)
        return after.error();
    if (Status s = exec(h, path, "COMMIT"); !s)
        return s.error();
    return TAppended{after->Digest(), QDateTime::fromSecsSinceEpoch(now)};
}

} // namespace kvn::abook
