#include "core/kvnScanLog.h"

#include "core/kvnCrashHandler.h"
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <fcntl.h>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QThread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kOpenAttempts = 5;
std::atomic<int> g_retryDelayMs{1000};

const char16_t* const kEventNames[] = {
    KVN_TEXT(u"Scan Started"),   KVN_TEXT(u"Scan Finished"),         KVN_TEXT(u"Info"),          KVN_TEXT(u"File Found"),     KVN_TEXT(u"File Skipped"),
    KVN_TEXT(u"Folder Scanned"), KVN_TEXT(u"Folder Skipped"),        KVN_TEXT(u"File Renamed"),  KVN_TEXT(u"File Moved"),     KVN_TEXT(u"File Deleted"),
    KVN_TEXT(u"Error"),          KVN_TEXT(u"Symbolic link created"), KVN_TEXT(u"Media Sync Ok"), KVN_TEXT(u"Media Sync Fail")};
static_assert(std::size(kEventNames) == leMediaLibSyncFail + 1);

const QString kCrLf = QStringLiteral("\r\n");

// The user's locale decides the time separator; almost every locale uses ":".
QString timeSeparator()
{
    static const QString separator = [] {
        const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
        for (qsizetype i = 0; i + 1 < format.size(); ++i) {
            if ((format[i] == u'h' || format[i] == u'H') && format[i + 1] != format[i]) {
                const QChar c = format[i + 1];
                if (!c.isLetter() && c != u'\'')
                    return QString(c);
            }
        }
        return QStringLiteral(":");
    }();
    return separator;
}

QString currentTimeText()
{
    const QTime now = QTime::currentTime();
    const QString sep = timeSeparator();
    auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return two(now.hour()) + sep + two(now.minute()) + sep + two(now.second());
}

QString hexDigits(uint value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

// The file holds valid UTF-16LE whatever the machine's byte order. A byte of a file name that is
// not UTF-8 (carried as U+DC80..U+DCFF), or any other unpaired surrogate, is written as the
// escape "\xNN" (the byte) or "\uNNNN" (the code unit), never as a lone surrogate.
QByteArray toUtf16Le(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    const auto put = [&bytes](char16_t u) {
        bytes.append(char(u & 0xFF));
        bytes.append(char(u >> 8));
    };
    const auto putAscii = [&put](const QString& ascii) {
        for (QChar c : ascii)
            put(c.unicode());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            put(u);
            put(text[++i].unicode());
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            putAscii(QStringLiteral("\\x") + hexDigits(u - 0xDC00, 2));
        } else if (QChar::isSurrogate(u)) {
            putAscii(QStringLiteral("\\u") + hexDigits(u, 4));
        } else {
            put(u);
        }
    }
    return bytes;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

QString logWithTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Lists made on the other platform may carry its long-path prefix; the log shows the plain path.
QString removeLongPathPrefix(const QString& path)
{
    if (path.startsWith(QLatin1String("\\\\?\\UNC\\"), Qt::CaseInsensitive))
        return QStringLiteral("\\\\") + path.mid(8);
    if (path.startsWith(QLatin1String("\\\\?\\")))
        return path.mid(4);
    return path;
}

struct LogSettingsSnapshot
{
    bool enabled = false;
    QString directory;
    TKvnLogEvents events;
    int autoDeletePeriod = 0;
};

// The log lock may be held here: log before settings is the program's lock order.
LogSettingsSnapshot snapshotSettings()
{
    Settings.SettingsCS_Acquire();
    LogSettingsSnapshot s{Settings.EnableLogging, Settings.LogDirectory, Settings.LogEvents,
                          Settings.AutoDeleteLogPeriod};
    Settings.SettingsCS_Release();
    return s;
}

// Runs `fn` on the GUI thread once the current event-loop round is over, so that no caller's
// lock is held while it saves the settings or asks the user. Without an application object
// (a command-line tool) there is nobody to ask and the call is dropped.
void postToGuiThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

int mkdirWithParents(const QString& folder)
{
    const QByteArray bytes = kvn::platform::encodeFileName(folder);
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '/')
            continue;
        const QByteArray part = bytes.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// Creation time when the file system records one, else modification time; never a missing 0.
QDateTime fileAgeTime(const QString& path)
{
    struct statx sx
    {
    };
    const QByteArray bytes = kvn::platform::encodeFileName(path);
    if (::statx(AT_FDCWD, bytes.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return {};
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0)
        return QDateTime::fromSecsSinceEpoch(sx.stx_btime.tv_sec);
    if ((sx.stx_mask & STATX_MTIME) && sx.stx_mtime.tv_sec != 0)
        return QDateTime::fromSecsSinceEpoch(sx.stx_mtime.tv_sec);
    return {};
}

bool isDayFileName(const QString& name)
{
    // "kvn????-??-??.log": the copy files are longer and never match.
    return name.size() == 17 && name.startsWith(QLatin1String("kvn"), Qt::CaseInsensitive) &&
           name.endsWith(QLatin1String(".log"), Qt::CaseInsensitive) && name[7] == u'-' && name[10] == u'-';
}

// The date in a day file's name. A part that is no number stands for 1899, 12 or 31; a date that
// cannot exist stands for the day count 0 (30 Dec 1899): either way the file counts as old.
QDate dateFromDayFileName(const QString& name)
{
    bool ok = false;
    int year = name.mid(3, 4).toInt(&ok);
    if (!ok)
        year = 1899;
    int month = name.mid(8, 2).toInt(&ok);
    if (!ok)
        month = 12;
    int day = name.mid(11, 2).toInt(&ok);
    if (!ok)
        day = 31;
    const QDate date(year, month, day);
    return date.isValid() ? date : QDate(1899, 12, 30);
}

} // namespace

TLogger& Logger()
{
    static TLogger instance;
    return instance;
}

TLogger::TLogger()
{
    PrepareLogEventNames();
}

TLogger::~TLogger()
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    closeFileLocked();
}

void TLogger::SetRetryDelayMs(int ms)
{
    g_retryDelayMs.store(ms);
}

QString TLogger::SeverityName(TLogSeverity severity)
{
    switch (severity) {
    case lsvWarning:
        return QStringLiteral("Warning");
    case lsvError:
        return QStringLiteral("Error");
    case lsvInfo:
        break;
    }
    return QStringLiteral("Info");
}

QString TLogger::DayFileName(const QDate& date, int attempt)
{
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (attempt <= 1)
        return QStringLiteral("kvn%1.log").arg(day);
    return QStringLiteral("kvn%1copy%2.log").arg(day).arg(attempt);
}

void TLogger::PrepareLogEventNames()
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    qsizetype longest = 0;
    for (size_t i = 0; i < FTranslLogEventNames.size(); ++i) {
        FTranslLogEventNames[i] = Translate(QString::fromUtf16(kEventNames[i])).trimmed() + QLatin1Char(' ');
        longest = std::max(longest, FTranslLogEventNames[i].size());
    }
    for (QString& name : FTranslLogEventNames)
        name = name.leftJustified(longest, QLatin1Char(' '));
}

QString TLogger::LogFileName() const
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    return FLogFileName;
}

TKvnLogEvents TLogger::EventMask() const
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    return m_events;
}

void TLogger::closeFileLocked()
{
    if (m_fd >= 0) {
        TCrashHandler::SetLogDescriptor(-1);
        // Closing the descriptor also drops the flock that kept other instances out.
        ::close(m_fd);
        m_fd = -1;
    }
    FLogFileName.clear();
}

void TLogger::StopLogging()
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    deferredLocked({});
    closeFileLocked();
    m_events = {};
    m_failed = false;
}

bool TLogger::openDayFileLocked(const QString& folder)
{
    // A relative folder would depend on the working folder of the moment.
    if (!folder.startsWith(QLatin1Char('/')) || mkdirWithParents(folder) != 0)
        return false;
    const QDate today = QDate::currentDate();
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if (attempt > 1)
            QThread::msleep(g_retryDelayMs.load());
        const QString path = logWithTrailingSlash(folder) + DayFileName(today, attempt);
        const QByteArray bytes = kvn::platform::encodeFileName(path);
        const int fd = ::open(bytes.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue;
        // The exclusive lock stands for "others denied write access": a second instance that
        // finds the day file locked moves on to the copy files.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        static const QByteArray kBom("\xFF\xFE", 2);
        if (::pwrite(fd, kBom.constData(), 2, 0) != 2 || ::lseek(fd, 0, SEEK_END) < 0) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
        FLogFileName = path;
        TCrashHandler::SetLogDescriptor(fd);
        return true;
    }
    return false;
}

void TLogger::StartLogging(const QString& LogDirectoty, TKvnLogEvents Events)
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    const LogSettingsSnapshot settings = snapshotSettings();
    // An explicit start (settings saved, window created) gives a failed log a new chance.
    m_failed = false;
    // Switching logging off in the settings closes the file too: entries written after the
    // user said no would be a surprise.
    closeFileLocked();
    m_events = {};
    if (settings.enabled) {
        if (Events.isEmpty())
            return;
        m_events = Events;
        PrepareLogEventNames();
        // No folder in the settings (they were never loaded) means the default one.
        bool ok = openDayFileLocked(LogDirectoty.isEmpty() ? Settings.GetLogDirectory() : LogDirectoty);
        if (ok)
            ok = writeLocked(kCrLf);
        if (ok && m_events.contains(leInfo))
            writeEventLineLocked(leInfo, QStringLiteral("Application"), QStringLiteral("Korvane"));
        if (!ok) {
            closeFileLocked();
            m_failed = true;
            reportWriteFailure();
        }
    }
    if (settings.autoDeletePeriod > 0)
        DeleteOldLogFiles(settings.directory, settings.autoDeletePeriod);
}

bool TLogger::deferredLocked(std::function<void()> write)
{
    if (kvn::fs::hasOwnDescriptorTable()) {
        if (write)
            m_deferred.push_back(std::move(write));
        return true;
    }
    for (auto& waiting : std::exchange(m_deferred, {}))
        waiting();
    return false;
}

bool TLogger::startOnDemandLocked()
{
    if (m_fd >= 0)
        return true;
    if (m_failed)
        return false;
    const LogSettingsSnapshot settings = snapshotSettings();
    StartLogging(settings.directory, settings.events.isEmpty() ? TKvnLogEvents{leInfo} : settings.events);
    return m_fd >= 0;
}

bool TLogger::writeLocked(const QString& text)
{
    if (m_fd < 0 || !writeAll(m_fd, toUtf16Le(text))) {
        closeFileLocked();
        m_failed = true;
        reportWriteFailure();
        return false;
    }
    return true;
}

void TLogger::WriteLog(const QString& AMsg, TLogSeverity ASeverity)
{
    const QString entry = kCrLf + currentTimeText() + QLatin1Char('\t') + QLatin1Char('[') +
                          SeverityName(ASeverity) + QStringLiteral("]: ") + AMsg;
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    if (deferredLocked([this, entry] {
            if (startOnDemandLocked())
                writeLocked(entry);
        }))
        return;
    if (startOnDemandLocked())
        writeLocked(entry);
}

void TLogger::WriteLogFmr(const QString& AMsg, const QVariantList& Args, TLogSeverity ASeverity)
{
    QString text = AMsg;
    for (const QVariant& arg : Args)
        text = text.arg(arg.toString());
    WriteLog(text, ASeverity);
}

void TLogger::WriteLogException(const QString& AMsg, const std::exception& AException)
{
    WriteLog(AMsg + kCrLf + QString::fromLocal8Bit(AException.what()), lsvError);
}

void TLogger::writeEventLineLocked(TKvnLogEvent Event, const QString& EventObject, const QString& EventData)
{
    if (!m_events.contains(Event))
        return;
    QString line = kCrLf + currentTimeText() + QLatin1Char('\t') + FTranslLogEventNames[Event] +
                   QLatin1Char('\t') + EventObject + QLatin1Char('\t');
    if (!EventData.isEmpty())
        line += QLatin1Char('[') + EventData + QLatin1Char(']');
    writeLocked(line);
}

void TLogger::LogEvent(TKvnLogEvent Event, const QString& EventObject, const QString& EventData)
{
    const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
    if (deferredLocked([this, Event, EventObject, EventData] {
            if (startOnDemandLocked())
                writeEventLineLocked(Event, EventObject, EventData);
        }))
        return;
    if (startOnDemandLocked())
        writeEventLineLocked(Event, EventObject, EventData);
}

void TLogger::LogEvent(TKvnLogEvent Event, const QString& FilePath, const QString& FileName,
                       const QString& EventData)
{
    QString name;
    {
        const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
        name = FTranslLogEventNames[Event];
    }
    WriteLog(name + removeLongPathPrefix(FilePath) + FileName + QLatin1Char(' ') + EventData, lsvInfo);
}

void TLogger::DeleteOldLogFiles(const QString& LogDirectory, int MaxDays)
{
    if (LogDirectory.isEmpty() || !kvn::fs::statPath(LogDirectory).ok())
        return;
    const auto entries = kvn::fs::listDirectory(LogDirectory);
    if (!entries.ok()) {
        reportCleanupFailure();
        return;
    }
    struct stat open
    {
    };
    bool haveOpen = false;
    {
        const std::lock_guard<std::recursive_mutex> lock(fLoggerCS);
        haveOpen = m_fd >= 0 && ::fstat(m_fd, &open) == 0;
    }
    const QDateTime limit = QDateTime::currentDateTime().addDays(-MaxDays);
    bool failed = false;
    for (const kvn::fs::DirEntry& entry : *entries) {
        if (!isDayFileName(entry.name))
            continue;
        const QString path = kvn::fs::joinPath(LogDirectory, entry.name);
        const auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
        if (!st.ok() || !st->isRegular())
            continue;
        if (haveOpen && st->device == quint64(open.st_dev) && st->inode == quint64(open.st_ino))
            continue;
        const QDateTime created = fileAgeTime(path);
        const QDateTime named = dateFromDayFileName(entry.name).startOfDay();
        if ((created.isValid() && limit > created) || limit > named) {
            const QByteArray bytes = kvn::platform::encodeFileName(path);
            if (::unlink(bytes.constData()) != 0 && errno != ENOENT)
                failed = true;
        }
    }
    if (failed)
        reportCleanupFailure();
}

void TLogger::reportWriteFailure()
{
    if (m_failureQueued.exchange(true))
        return;
    postToGuiThread([this] {
        m_failureQueued.store(false);
        Settings.SettingsCS_Acquire();
        Settings.EnableLogging = false;
        Settings.SettingsCS_Release();
        Settings.SaveSettings(false);
        TDialog::MessageOpenLog(
            Translate(QStringLiteral("Unable to write log. Please check program settings and then re-enable "
                                     "logging.")) +
                QStringLiteral("    "),
            mtWarning, {mbOK});
    });
}

void TLogger::reportCleanupFailure()
{
    postToGuiThread([] {
        TDialog::MessageOpenLog(
            Translate(QStringLiteral("Unable to delete old log files. Please check program "
                                     "settings and then re-enable this feature.")),
            mtWarning, {mbOK});
        Settings.SettingsCS_Acquire();
        Settings.AutoDeleteLogPeriod = 0;
        Settings.SettingsCS_Release();
        Settings.SaveSettings(false);
    });
}
