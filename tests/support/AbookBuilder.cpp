#include "support/AbookBuilder.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <sqlite3.h>

namespace kvntest {

namespace {

struct Db
{
    explicit Db(const QString& path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &h), SQLITE_OK) << path.toStdString();
    }
    ~Db() { sqlite3_close(h); }
    sqlite3* h = nullptr;
};

} // namespace

AbookBuilder::AbookBuilder(QString path) : m_path(std::move(path))
{
    exec("PRAGMA journal_mode=WAL");
    exec("CREATE TABLE properties (card TEXT, name TEXT, value TEXT)");
    exec("CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT)");
    exec("CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card))");
    exec("PRAGMA user_version = 4");
}

void AbookBuilder::exec(const QByteArray& sql, const QList<QByteArray>& args) const
{
    Db db(m_path);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.h, sql.constData(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db.h);
    for (int i = 0; i < args.size(); ++i)
        sqlite3_bind_text(s, i + 1, args[i].constData(), int(args[i].size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    EXPECT_TRUE(rc == SQLITE_DONE || rc == SQLITE_ROW) << sqlite3_errmsg(db.h);
    sqlite3_finalize(s);
}

AbookBuilder& AbookBuilder::card(const QByteArray& uid, const Rows& rows)
{
    for (const auto& [name, value] : rows)
        exec("INSERT INTO properties (card, name, value) VALUES (?1, ?2, ?3)", {uid, name, value});
    return *this;
}

AbookBuilder& AbookBuilder::list(const QByteArray& uid, const QByteArray& name,
                                 const QList<QByteArray>& members)
{
    exec("INSERT INTO lists (uid, name, nickName, description) VALUES (?1, ?2, '', '')", {uid, name});
    for (const QByteArray& m : members)
        exec("INSERT INTO list_cards (list, card) VALUES (?1, ?2)", {uid, m});
    return *this;
}

QByteArray AbookBuilder::query(const QByteArray& sql) const
{
    Db db(m_path);
    sqlite3_stmt* s = nullptr;
    QByteArray out;
    if (sqlite3_prepare_v2(db.h, sql.constData(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db.h);
        return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        out += QByteArray(text ? text : "<null>") + '\n';
    }
    sqlite3_finalize(s);
    return out;
}

QByteArray AbookBuilder::dump() const
{
    return query("SELECT card || '|' || name || '|' || value FROM properties ORDER BY 1") +
           query("SELECT list || '|' || card FROM list_cards ORDER BY 1") +
           query("SELECT uid FROM lists ORDER BY 1");
}

AbookBuilder::Rows AbookBuilder::vcardRows(const QByteArray& name, const QList<QByteArray>& emails,
                                           qint64 modified)
{
    QByteArray vcard = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + name + "\r\n";
    for (const QByteArray& e : emails)
        vcard += "EMAIL;PREF=1:" + e + "\r\n";
    vcard += "TEL;VALUE=TEXT:+1 555 0100\r\nUID:x\r\nEND:VCARD\r\n";
    Rows rows{{"DisplayName", name}, {"_vCard", vcard}, {"LastModifiedDate", QByteArray::number(modified)}};
    if (!emails.isEmpty())
        rows.append({"PrimaryEmail", emails[0]});
    if (emails.size() > 1)
        rows.append({"SecondEmail", emails[1]});
    return rows;
}

AbookHolder::AbookHolder(const QString& path, const QList<QByteArray>& statements)
{
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK) << path.toStdString();
    for (const QByteArray& sql : statements) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK)
            << sql.toStdString() << ": " << (error ? error : "");
        sqlite3_free(error);
    }
}

void AbookHolder::release()
{
    if (!m_db)
        return;
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
}

} // namespace kvntest
