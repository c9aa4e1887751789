#include "platform/AddressBook.h"

#include <cerrno>
#include <memory>
#include <QCryptographicHash>
#include <QMap>
#include <sqlite3.h>

namespace kvn::abook {

namespace {

const char kNotABook[] = "not a Thunderbird address book";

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

Error dbError(sqlite3* db, const QString& path)
{
    return Error{
        EIO, QStringLiteral("%1: %2").arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : "no database"))};
}

Result<TDb> openBook(const QString& path, bool write)
{
    sqlite3* raw = nullptr;
    const int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    TDb db(raw);
    if (rc != SQLITE_OK)
        return dbError(raw, path);
    // Thunderbird may hold the book briefly while it writes; a read waits for it a little.
    sqlite3_busy_timeout(db.get(), 2000);
    return db;
}

Result<TStatement> prepare(sqlite3* db, const char* sql, const QString& path)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return dbError(db, path);
    return TStatement(raw);
}

bool hasColumns(sqlite3* db, const char* table, const QStringList& columns)
{
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &raw, nullptr) != SQLITE_OK)
        return false;
    TStatement s(raw);
    QStringList found;
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        found << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
    for (const QString& c : columns)
        if (!found.contains(c))
            return false;
    return true;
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
        for (const QString& e : parsed->Emails)
            if (!e.isEmpty())
                card.Emails << e;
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
    auto db = openBook(path, true);
    if (!db)
        return db.error();
    if (!hasColumns(db->get(), "properties", {"card", "name", "value"}))
        return Error{EINVAL, QStringLiteral("%1: %2").arg(path, QLatin1String(kNotABook))};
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
    auto db = openBook(path, false);
    if (!db)
        return db.error();
    if (!hasColumns(db->get(), "properties", {"card", "name", "value"}))
        return Error{EINVAL, QStringLiteral("%1: %2").arg(path, QLatin1String(kNotABook))};
    const bool lists = hasColumns(db->get(), "lists", {"uid"});
    auto s =
        prepare(db->get(),
                lists ? "SELECT card, name, value FROM properties WHERE card NOT IN (SELECT uid FROM lists) "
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

Status TAddressBook::DeleteCard(const QString& path, const QString& uid, const QByteArray& identity)
{
    TRows rows;
    auto db = beginWrite(path, uid, identity, rows);
    if (!db)
        return db.error();
    const QByteArray id = uid.toUtf8();
    if (Status gone = exec(db->get(), path, "DELETE FROM properties WHERE card = ?1", {id}); !gone)
        return gone;
    if (hasColumns(db->get(), "list_cards", {"list", "card"}))
        if (Status gone = exec(db->get(), path, "DELETE FROM list_cards WHERE card = ?1", {id}); !gone)
            return gone;
    return exec(db->get(), path, "COMMIT");
}

Result<QByteArray> TAddressBook::AppendEmails(const QString& path, const QString& uid,
                                              const QByteArray& identity, const QStringList& added,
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
        all += added;
    }
    // The two fields the address book's list shows follow the first two addresses when empty.
    const char* keys[] = {"PrimaryEmail", "SecondEmail"};
    for (int i = 0; i < 2 && i < all.size(); ++i)
        if (rows.Values.value(QLatin1String(keys[i])).trimmed().isEmpty())
            if (Status s = setProperty(h, path, id, keys[i], all[i].toUtf8()); !s)
                return s.error();
    const QByteArray now = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    if (Status s = setProperty(h, path, id, "LastModifiedDate", now); !s)
        return s.error();
    auto after = rowsOf(h, path, uid);
    if (!after)
        return after.error();
    if (Status s = exec(h, path, "COMMIT"); !s)
        return s.error();
    return after->Digest();
}

} // namespace kvn::abook
