#include "core/kvnUtils.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/WinUtils.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"
#include "platform/Processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutex>
#include <QThread>
#include <unistd.h>

namespace {

QMutex translatorLock;
std::function<QString(const QString&)> sizeUnitTranslator;

QString unitText(const char* unit)
{
    QMutexLocker lock(&translatorLock);
    const QString text = QString::fromLatin1(unit);
    return QLatin1Char(' ') + (sizeUnitTranslator ? sizeUnitTranslator(text) : Translate(text));
}

bool IsIgnorableFile(const QString& name, qint64 size, const TKvnScanOptions& options)
{
    if (size == 0 && options.contains(soRemoveZero))
        return true;
    // A ".tmp" file is a leftover only when it holds nothing: "draft.tmp" of 5 MB is someone's work.
    return (size == 0 && name.endsWith(QLatin1String(".tmp"), Qt::CaseInsensitive)) ||
           name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("Thumbs.db"), Qt::CaseInsensitive) == 0;
}

void LogInfo(const QString& text)
{
    Logger().WriteLog(text, lsvInfo);
}

bool WaitUntilGone(pid_t pid, int milliseconds)
{
    // Polled every 10 ms: fine enough for a 500 ms grace period.
    QElapsedTimer timer;
    timer.start();
    while (kvn::proc::isRunning(pid)) {
        if (timer.elapsed() >= milliseconds)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

std::optional<kvn::fs::SeenFolder> kvnProbeEmptyFolder(const QString& folder, QString* reason)
{
    const TKvnScanOptions options = Settings.ScanOptions;
    auto seen = kvn::fs::judgeFolder(
        folder,
        [&options](const QString& name, const kvn::fs::FileStat& st) {
            return st.isRegular() && IsIgnorableFile(name, st.size, options);
        },
        true);
    if (seen)
        return std::move(*seen);
    if (seen.error().code == ENOENT) {
        kvn::fs::SeenFolder gone;
        gone.path = folder;
        return gone; // nothing to remove is no failure
    }
    if (reason)
        *reason = seen.error().message;
    return std::nullopt;
}

bool kvnRemoveSeenEmptyFolder(const kvn::fs::SeenFolder& seen, QString* reason)
{
    if (auto removed = kvn::fs::removeSeenFolder(seen); !removed) {
        LogInfo(QStringLiteral("Failed to clear and delete folder: ") + seen.path + QStringLiteral(" (") +
                removed.error().message + QLatin1Char(')'));
        if (reason)
            *reason = removed.error().message;
        return false;
    }
    return true;
}

bool kvnDeleteEmptyFolder(const QString& folder, bool del)
{
    QString reason;
    const std::optional<kvn::fs::SeenFolder> seen = kvnProbeEmptyFolder(folder, &reason);
    if (!seen) {
        LogInfo(QStringLiteral("Folder is not empty: ") + folder + QStringLiteral(" (") + reason +
                QLatin1Char(')'));
        return false;
    }
    return !del || kvnRemoveSeenEmptyFolder(*seen);
}

qint64 GetFileSizeOf(const QString& path)
{
    auto st = kvn::fs::statPath(path);
    return st ? st->size : 0;
}

QString GetFileSizeText(const QString& path)
{
    auto st = kvn::fs::statPath(path);
    return st ? FormatFileSize(st->size) : QStringLiteral("Unknown");
}

void SetSizeUnitTranslator(std::function<QString(const QString&)> translate)
{
    QMutexLocker lock(&translatorLock);
    sizeUnitTranslator = std::move(translate);
}

std::pair<QString, QString> FormatFileSizeParts(qint64 size)
{
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = kKB * 1024;
    constexpr qint64 kGB = kMB * 1024;
    if (size < kKB)
        return {unitText(KVN_TEXT("B")), QString::number(size)};
    if (size < kMB)
        return {unitText(KVN_TEXT("KB")), QString::number(size / kKB)};
    // Sizes stay short: a decimal mark, no thousands separators ("5120,00 GB").
    QLocale locale = DisplayLocale();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    if (size < kGB)
        return {unitText(KVN_TEXT("MB")), locale.toString(double(size) / double(kMB), 'f', 2)};
    return {unitText(KVN_TEXT("GB")), locale.toString(double(size) / double(kGB), 'f', 2)};
}

QString FormatFileSize(qint64 size)
{
    const auto [unit, number] = FormatFileSizeParts(size);
    return number + unit;
}

QString FormatDuration(double seconds)
{
    const qint64 total = qint64(seconds);
    const qint64 h = total / 3600;
    const qint64 m = total % 3600 / 60;
    const qint64 s = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return QString::number(m) + QLatin1Char(':') + two(s);
}

QString FormatSecondsHMS(qint32 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("00:00:00");
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QLocale DisplayLocale()
{
    // The language files' codes and the locales they stand for.
    static const struct
    {
        const char* code;
        QLocale::Language language;
        QLocale::Territory territory;
    } kLocales[] = {
        {"br", QLocale::Portuguese, QLocale::Brazil},    {"ch", QLocale::Chinese, QLocale::China},
        {"de", QLocale::German, QLocale::Germany},       {"es", QLocale::Spanish, QLocale::Spain},
        {"fr", QLocale::French, QLocale::France},        {"it", QLocale::Italian, QLocale::Italy},
        {"jp", QLocale::Japanese, QLocale::Japan},       {"pt", QLocale::Portuguese, QLocale::Portugal},
        {"ru", QLocale::Russian, QLocale::Russia},       {"tr", QLocale::Turkish, QLocale::Turkey},
        {"ua", QLocale::Ukrainian, QLocale::Ukraine},
    };
    const TLanguageController* languages = TLanguageController::Instance();
    const QString code = languages ? languages->CurrentLanguageCode() : QString();
    for (const auto& entry : kLocales)
        if (code == QLatin1String(entry.code))
            return QLocale(entry.language, entry.territory);
    return QLocale();
}

QString FormatNumberGrouped(qint64 value)
{
    QLocale locale = DisplayLocale();
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

QString GetDateTimeFormatString(bool withTime)
{
    QString format = DisplayLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy"))) {
        if (format.contains(QLatin1String("yy")))
            format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        else
            format = QStringLiteral("dd.MM.yyyy");
    }
    return withTime ? format + QStringLiteral(" hh:mm:ss") : format;
}

std::optional<QDate> ParseIsoDate(const QString& text)
{
    bool okYear = false, okMonth = false, okDay = false;
    const int year = text.mid(0, 4).toInt(&okYear);
    const int month = text.mid(5, 2).toInt(&okMonth);
    const int day = text.mid(8, 2).toInt(&okDay);
    if (!okYear || !okMonth || !okDay)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QDate ReleaseDateFromDayNumber(const QString& dayText, const QDate& today)
{
    bool ok = false;
    const qint64 day = dayText.trimmed().toLongLong(&ok);
    const QDate date = QDate(1899, 12, 30).addDays(day);
    if (!ok || !date.isValid() || date > today || date.year() < 2012)
        return today;
    return date;
}

QDate GetReleaseDate()
{
    // __DATE__ is "Mmm dd yyyy" with a blank-padded day.
    const QDate built =
        QDate::fromString(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    const QDate today = QDate::currentDate();
    if (!built.isValid())
        return today;
    return ReleaseDateFromDayNumber(QString::number(QDate(1899, 12, 30).daysTo(built)), today);
}

QString PadBlanks(const QString& text, int n)
{
    if (n == 1)
        return text;
    QString out = text;
    return out.replace(QLatin1Char(' '), QString(std::max(n, 0), QLatin1Char(' ')));
}

QString ExtractToken(int& position, const QString& text, QChar delimiter)
{
    const int start = std::max(position, 1) - 1;
    if (start >= text.size()) {
        position = int(text.size()) + 1;
        return {};
    }
    qsizetype end = text.indexOf(delimiter, start);
    if (end < 0)
        end = text.size();
    position = int(end) + 2;
    return text.mid(start, end - start);
}

QString ExpandExponentText(const QString& text)
{
    QString result = text.trimmed();
    const qsizetype e = result.indexOf(QLatin1String("E+"));
    if (e < 0)
        return result;
    bool ok = false;
    int exponent = result.mid(e + 2).toInt(&ok);
    if (!ok)
        exponent = 0;
    QString mantissa = result.left(e);
    if (mantissa.size() >= 2 && !mantissa.at(1).isDigit())
        mantissa.remove(1, 1);
    while (mantissa.size() < exponent + 1)
        mantissa.append(QLatin1Char('0'));
    return mantissa;
}

QString DecodeUtf8Chars(const QString& text)
{
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const uint lead = text.at(i).unicode();
        if (lead < 0x80) {
            out.append(QChar(lead));
            ++i;
            continue;
        }
        uint value = lead & 0x1F;
        const int following = (lead & 0x20) ? 2 : 1;
        if (i + following >= text.size())
            break;
        bool broken = false;
        for (int k = 1; k <= following; ++k) {
            const uint c = text.at(i + k).unicode();
            if ((c & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            value = (value << 6) | (c & 0x3F);
        }
        if (broken)
            break;
        out.append(QChar(char16_t(value)));
        i += following + 1;
    }
    return out;
}

void ByteSwap(void* value, int size)
{
    if (size != 2 && size != 4)
        return;
    auto* bytes = static_cast<unsigned char*>(value);
    std::reverse(bytes, bytes + size);
}

bool CloseProcessesByName(const QString& imageName)
{
    const QString wanted = imageName.toLower();
    QVector<pid_t> matches;
    for (const auto& process : kvn::proc::listProcesses()) {
        if (process.imageName.toLower() == wanted)
            matches.push_back(process.pid);
    }
    // The grace period before a process is ended by force (the other platform's window close wait).
    constexpr int kGraceMs = 500;
    bool allClosed = true;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const pid_t pid = *it;
        if (pid == ::getpid() || ::kill(pid, SIGTERM) != 0) {
            allClosed = false;
            continue;
        }
        if (WaitUntilGone(pid, kGraceMs))
            continue;
        if (::kill(pid, SIGKILL) != 0 || !WaitUntilGone(pid, kGraceMs))
            allClosed = false;
    }
    return allClosed;
}

bool HasSymbolicLinkPrivilege()
{
    return HasPrivilege(QStringLiteral("SeCreateSymbolicLinkPrivilege"));
}

kvn::Status MakeSymbolicLink(const QString& linkName, const QString& targetName)
{
    return CreateSymLink(targetName, linkName);
}

bool RegisterShellContextMenu()
{
    return RegisterFolderContextMenu();
}

bool UnregisterShellContextMenu()
{
    return UnregisterFolderContextMenu();
}
