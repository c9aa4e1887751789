/*
 * Reads the pictures of a Photos library from a snapshot, so that the query never runs on the
 * library's own file. Open makes the snapshot through Copy, repeating it while the library is
 * locked, and leaves a read-only connection to it; ReadRows then runs one fixed query there. Close
 * drops the connection and the snapshot together, and Open calls it first, so an object holds at
 * most one. ReadRows needs a successful Open before it and returns false without one.
 */
#include "sources/kvnPhotosDatabase.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <sqlite3.h>

namespace {

// ReadRows takes the columns by position, counted from 0: 0 fileIsReference, 1 imagePath, 3 uuid,
// 5 fileSize, 6 width, 7 height. A change to the select list must keep these places. The inner
// select gathers the versions in an album named :TrashName that is not itself in the trash, and
// the outer one leaves them out. Rows are per version, so a master with two versions can appear
// twice.
const char* const kQuery =
    "SELECT [RKMaster].[fileIsReference],        [RKMaster].[imagePath],        [RKMaster].[fileName],      "
    "  "
    "[RKVersion].[uuid],        [RKVersion].[name],        [RKMaster].[fileSize],        "
    "[RKMaster].[width],     "
    "   [RKMaster].[height],        [RKVersion].[masterUuid]   FROM [RKVersion] INNER JOIN [RKMaster] ON "
    "[RKVersion].[masterId] = [RKMaster].[modelId]  WHERE [RKMaster].[isInTrash] = 0 and        "
    "[RKVersion].[isInTrash] = 0 and        [RKVersion].[modelId] not in(SELECT [RKVersion].[modelId] FROM "
    "[RKAlbum] INNER JOIN [RKCustomSortOrder] ON [RKAlbum].[uuid] = [RKCustomSortOrder].[containerUuid] "
    "INNER "
    "JOIN [RKVersion] ON [RKCustomSortOrder].[objectUuid] = [RKVersion].[uuid] WHERE [RKAlbum].[isInTrash] "
    "= 0 "
    "AND [RKAlbum].[name] = :TrashName)";

// Waits AMs in slices, false as soon as the scan is stopped.
bool Wait(int AMs, const std::atomic<bool>& ACancel)
{
    // Short sleeps let a stop be noticed within about 20 ms; a wait of 50 ms is slept as roughly
    // 20, 20 and 10.
    const QDeadlineTimer deadline(AMs);
    while (!deadline.hasExpired()) {
        if (ACancel)
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, deadline.remainingTime())));
    }
    return !ACancel;
}

QString Text(sqlite3_stmt* AStatement, int AColumn)
{
    // The text is fetched first so that sqlite3_column_bytes counts its UTF-8 bytes. A null column
    // gives a null string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(AStatement, AColumn));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(AStatement, AColumn)) : QString();
}

} // namespace

TPhotosDatabase::TPhotosDatabase(const QString& ADatabase) : FDatabase(ADatabase) {}

TPhotosDatabase::~TPhotosDatabase()
{
    Close();
}

void TPhotosDatabase::Close()
{
    if (FConnection)
        sqlite3_close_v2(FConnection);
    FConnection = nullptr;
    if (!FCopy.isEmpty())
        QFile::remove(FCopy);
    FCopy.clear();
}

bool TPhotosDatabase::Copy(const std::atomic<bool>& ACancel, bool& ALocked)
{
    ALocked = false;
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    // Every later exit goes through here. A handle exists even after most failed opens and must be
    // closed too; closing a null one does nothing. An incomplete copy is removed.
    auto finish = [&](bool AOk) {
        sqlite3_close_v2(source);
        sqlite3_close_v2(target);
        if (!AOk)
            QFile::remove(FCopy);
        return AOk;
    };
    // Read-only, and never made: a missing database is an error, not a new empty file.
    if (sqlite3_open_v2(QFile::encodeName(FDatabase).constData(), &source, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        FError = QString::fromUtf8(sqlite3_errmsg(source));
        return finish(false);
    }
    // ATries counts the earlier calls for the same lock, so 0 to 20 each sleep 50 ms and the next
    // gives up: about one second, less after a stop. The handler's pointer to ACancel stays valid
    // because finish closes source before Copy returns.
    sqlite3_busy_handler(
        source,
        [](void* ACancel, int ATries) {
            return *static_cast<const std::atomic<bool>*>(ACancel) || ATries > 20 ? 0
                                                                                  : (sqlite3_sleep(50), 1);
        },
        const_cast<std::atomic<bool>*>(&ACancel));
    QFile::remove(FCopy);
    if (sqlite3_open_v2(QFile::encodeName(FCopy).constData(), &target,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        FError = QString::fromUtf8(sqlite3_errmsg(target));
        return finish(false);
    }
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) {
        FError = QString::fromUtf8(sqlite3_errmsg(target));
        return finish(false);
    }
    // With -1 all pages are copied in one step, so the copy shows the library at a single moment.
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        ALocked = step == SQLITE_BUSY || step == SQLITE_LOCKED;
        FError = QString::fromUtf8(sqlite3_errstr(step));
        return finish(false);
    }
    return finish(true);
}

bool TPhotosDatabase::Open(const std::atomic<bool>& ACancel, const TLimits& ALimits)
{
    Close();
    FError.clear();
    if (FDatabase.isEmpty() || !QFile::exists(FDatabase)) {
        FError = QStringLiteral("no database at \"%1\"").arg(FDatabase);
        return false;
    }
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/photos");
    if (!QDir().mkpath(folder)) {
        FError = QStringLiteral("cannot make the folder \"%1\"").arg(folder);
        return false;
    }
    // The hash of the path gives a library the same file name each time, so a leftover copy is
    // replaced instead of piling up.
    FCopy =
        folder + QLatin1Char('/') +
        QString::fromLatin1(QCryptographicHash::hash(FDatabase.toUtf8(), QCryptographicHash::Sha1).toHex()) +
        QStringLiteral(".kvncopy");
    for (int attempt = 1;; ++attempt) {
        if (ACancel) {
            FError = QStringLiteral("stopped");
            break;
        }
        bool locked = false;
        if (Copy(ACancel, locked)) {
            if (sqlite3_open_v2(QFile::encodeName(FCopy).constData(), &FConnection, SQLITE_OPEN_READONLY,
                                nullptr) == SQLITE_OK)
                return true;
            FError = QString::fromUtf8(sqlite3_errmsg(FConnection));
            break;
        }
        // Only a lock is worth another attempt. With the default limits that makes 60 attempts
        // with 59 waits between them.
        if (!locked || attempt >= ALimits.Attempts || !Wait(ALimits.WaitMs, ACancel))
            break;
    }
    Close();
    return false;
}

bool TPhotosDatabase::ReadRows(QVector<TRow>& ARows, const std::function<void(const QString&)>& AReject)
{
    ARows.clear();
    if (!FConnection)
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FConnection, kQuery, -1, &statement, nullptr) != SQLITE_OK) {
        FError = QString::fromUtf8(sqlite3_errmsg(FConnection));
        return false;
    }
    sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":TrashName"), "KVN Trash", -1,
                      SQLITE_STATIC);
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        TRow row;
        if (sqlite3_column_type(statement, 3) != SQLITE_TEXT || Text(statement, 3).isEmpty()) {
            AReject(QStringLiteral("a row without a uuid"));
            continue;
        }
        row.Uuid = Text(statement, 3);
        row.IsReference = sqlite3_column_int64(statement, 0) > 0;
        row.ImagePath = Text(statement, 1);
        if (sqlite3_column_type(statement, 5) != SQLITE_NULL)
            row.FileSize = sqlite3_column_int64(statement, 5);
        row.Width = sqlite3_column_int(statement, 6);
        row.Height = sqlite3_column_int(statement, 7);
        ARows << row;
    }
    // Finalized before the status is judged, so both outcomes free the statement. After an error
    // ARows keeps the rows read so far, so callers must heed the result.
    sqlite3_finalize(statement);
    if (status != SQLITE_DONE) {
        FError = QString::fromUtf8(sqlite3_errstr(status));
        return false;
    }
    return true;
}
