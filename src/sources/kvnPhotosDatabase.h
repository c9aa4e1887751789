#pragma once

#include <atomic>
#include <functional>
#include <QString>
#include <QVector>

struct sqlite3;

// The database of a Photos library, read through a private copy: the library's own file is opened
// read-only and copied with SQLite's online backup (which takes its write-ahead log along) into the
// program's cache folder; the copy goes when this object goes. A library that is locked by its
// application is tried again once a second, up to a bound, and a stop ends the wait at once.
class TPhotosDatabase
{
public:
    struct TRow
    {
        bool IsReference = false; // fileIsReference above 0: the file lies outside the library
        QString ImagePath;
        QString Uuid;
        qint64 FileSize = -1; // -1 when the column is null
        int Width = 0;
        int Height = 0;
    };
    struct TLimits
    {
        int Attempts = 60;
        int WaitMs = 1000;
    };

    explicit TPhotosDatabase(const QString& ADatabase);
    ~TPhotosDatabase();
    TPhotosDatabase(const TPhotosDatabase&) = delete;
    TPhotosDatabase& operator=(const TPhotosDatabase&) = delete;

    // Makes a fresh copy; false (with Error) when the library cannot be read or the wait was stopped.
    bool Open(const std::atomic<bool>& ACancel, const TLimits& ALimits);
    // The pictures of the library that are in no trash; AReject receives the rows refused and why.
    bool ReadRows(QVector<TRow>& ARows, const std::function<void(const QString&)>& AReject);
    void Close();
    QString CopyPath() const { return FCopy; }
    QString Error() const { return FError; }

private:
    bool Copy(const std::atomic<bool>& ACancel, bool& ALocked);

    QString FDatabase;
    QString FCopy;
    QString FError;
    sqlite3* FConnection = nullptr;
};
