#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <utility>

struct sqlite3;

namespace kvntest {

// Writes a Thunderbird address book (abook.sqlite) with the program's three tables, in WAL mode
// as the program keeps it. Every failure is reported to the running test.
class AbookBuilder
{
public:
    using Rows = QList<std::pair<QByteArray, QByteArray>>; // (name, value) of one card

    explicit AbookBuilder(QString path);
    const QString& path() const { return m_path; }
    AbookBuilder& card(const QByteArray& uid, const Rows& rows);
    AbookBuilder& list(const QByteArray& uid, const QByteArray& name, const QList<QByteArray>& members);
    // Runs one statement; the first column of each row, one row a line.
    QByteArray query(const QByteArray& sql) const;
    // Every row of the three tables, sorted: what a test compares before and after.
    QByteArray dump() const;

    // A card's rows with a vCard of the given addresses and the usual fields beside it.
    static Rows vcardRows(const QByteArray& name, const QList<QByteArray>& emails,
                          qint64 modified = 1700000000);

private:
    void exec(const QByteArray& sql, const QList<QByteArray>& args = {}) const;
    QString m_path;
};

// Another connection that holds the book, as the mail program does while it runs: its statements
// run at once, and the connection stays open (with whatever lock they took) until released.
class AbookHolder
{
public:
    AbookHolder(const QString& path, const QList<QByteArray>& statements);
    ~AbookHolder() { release(); }
    AbookHolder(const AbookHolder&) = delete;
    AbookHolder& operator=(const AbookHolder&) = delete;
    // Rolls back what is still open and closes the connection.
    void release();

private:
    ::sqlite3* m_db = nullptr;
};

} // namespace kvntest
