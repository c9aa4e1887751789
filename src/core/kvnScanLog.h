#pragma once

#include "core/kvnSettings.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <QString>
#include <QVariant>
#include <vector>

enum TLogSeverity
{
    lsvInfo,
    lsvWarning,
    lsvError
};

// The program log: one UTF-16LE text file per day in the log folder, shared by every thread.
//
// Lock order: the log lock may be held while the settings lock is taken (to read the log
// settings); nobody may write to the log or restart it while holding the settings lock.
// Nothing here ever shows a message while holding the log lock: failures are handed to the
// GUI thread, which switches the feature off, saves the settings and tells the user.
class TLogger
{
public:
    TLogger();
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // (Re)opens the day's file. An empty event set only closes the file.
    void StartLogging(const QString& LogDirectoty, TKvnLogEvents Events);
    void StopLogging();

    // One timestamped entry; safe from any thread. Opens the file on demand.
    void WriteLog(const QString& AMsg, TLogSeverity ASeverity = lsvInfo);
    // Formats with QString::arg in order ("%1", "%2", ...) and writes the result.
    void WriteLogFmr(const QString& AMsg, const QVariantList& Args, TLogSeverity ASeverity = lsvInfo);
    void WriteLogException(const QString& AMsg, const std::exception& AException);

    // A short event line, written only when the event is in the logger's mask.
    void LogEvent(TKvnLogEvent Event, const QString& EventObject, const QString& EventData);
    // A file event, written whatever the masks say: the caller has tested Settings.LogEvents.
    void LogEvent(TKvnLogEvent Event, const QString& FilePath, const QString& FileName,
                  const QString& EventData);

    void PrepareLogEventNames();
    // Deletes day files older than MaxDays by creation (else modification) time or by the date
    // in their name. The file this logger has open is never deleted.
    void DeleteOldLogFiles(const QString& LogDirectory, int MaxDays);

    // The path of the open file; empty while logging is stopped.
    QString LogFileName() const;
    TKvnLogEvents EventMask() const;
    static QString SeverityName(TLogSeverity severity);
    // The day file's name for a date and an attempt (1: the plain name, 2..5: the copy files).
    static QString DayFileName(const QDate& date, int attempt);

    // Wait between two attempts to open a day file; one second, so that a file that another
    // instance is just closing gets its chance. Tests shorten it.
    static void SetRetryDelayMs(int ms);

private:
    bool startOnDemandLocked();
    // True when the calling thread has a descriptor table of its own (a scan's reading thread) and
    // so cannot reach the log's file: `write` waits for the next call from a thread that can. On any
    // other thread, writes out what waits first and returns false.
    bool deferredLocked(std::function<void()> write);
    bool openDayFileLocked(const QString& folder);
    void closeFileLocked();
    bool writeLocked(const QString& text);
    void writeEventLineLocked(TKvnLogEvent Event, const QString& EventObject, const QString& EventData);
    void reportWriteFailure();
    void reportCleanupFailure();

    QString FLogFileName;
    std::array<QString, leMediaLibSyncFail + 1> FTranslLogEventNames;
    // A mutex of the C++ library rather than Qt's, so that the thread sanitizer sees the writes of
    // the scan threads ordered by it.
    mutable std::recursive_mutex fLoggerCS;
    int m_fd = -1;
    std::vector<std::function<void()>> m_deferred;
    TKvnLogEvents m_events;
    // Set after a write or open failure until the next explicit start: writes stop trying to
    // reopen the file (each attempt would cost five seconds on the writing thread).
    // StopLogging clears it too.
    bool m_failed = false;
    std::atomic<bool> m_failureQueued{false};
};

TLogger& Logger();
