// Library databases that are not what they should be: the reader says so and reads nothing.
#include "sources/kvnPhotosDatabase.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

// Each row makes one bad file and tells how far the reader gets: with opens false Open itself
// refuses, with opens true Open succeeds and ReadRows is the first to fail.
struct BadDatabase
{
    const char* name;
    std::function<void(const QString&)> make;
    bool opens; // copied fine, the query then fails
};

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT leaves this helper only, not the test that called it, and needs a function
    // returning void.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void writeSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(PhotosDatabase, hostileFilesAreRefusedWithAReason)
{
    QTemporaryDir tmp;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.filePath("cache")));
    // The header case gives the length 16 by hand, 15 characters and the zero byte, because a
    // plain literal would end before that zero.
    const BadDatabase cases[] = {
        {"missing", [](const QString&) {}, false},
        {"garbage", [](const QString& p) { writeBytes(p, QByteArray(5000, '\x5a')); }, false},
        {"truncatedHeader", [](const QString& p) { writeBytes(p, QByteArray("SQLite format 3\0", 16)); },
         false},
        {"otherSchema", [](const QString& p) { writeSql(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); },
         true},
        {"columnsMissing",
         [](const QString& p) {
             writeSql(p, "CREATE TABLE RKMaster(modelId); CREATE TABLE RKVersion(modelId);"
                         "CREATE TABLE RKAlbum(uuid); CREATE TABLE RKCustomSortOrder(containerUuid);");
         },
         true},
    };
    for (const BadDatabase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QString("%1.db").arg(c.name));
        c.make(path);
        TPhotosDatabase db(path);
        std::atomic<bool> cancel{false};
        const bool opened = db.Open(cancel, {2, 10});
        EXPECT_EQ(opened, c.opens) << db.Error().toStdString();
        const QString copy = db.CopyPath();
        // An empty path and a path without a file both count as no copy.
        EXPECT_EQ(!copy.isEmpty() && QFile::exists(copy), c.opens) << "a copy only of what could be read";
        QVector<TPhotosDatabase::TRow> rows;
        // Called after a refused Open as well: it has to return false, leave rows empty and still
        // have an error to tell.
        EXPECT_FALSE(db.ReadRows(rows, [](const QString&) {}));
        EXPECT_TRUE(rows.isEmpty());
        EXPECT_FALSE(db.Error().isEmpty());
        db.Close();
        // The path was taken before Close, which has to remove the copy.
        EXPECT_FALSE(!copy.isEmpty() && QFile::exists(copy));
    }
    qunsetenv("XDG_CACHE_HOME");
}

} // namespace
