#include "core/kvnXdg.h"

#include "platform/FileName.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace kvn::xdg {

namespace {

// The XDG base-directory rules accept absolute paths only; a relative value counts as unset.
QString fromEnv(const char* name, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackBelowHome);
}

} // namespace

QString configHome()
{
    return fromEnv("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return fromEnv("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString stateHome()
{
    return fromEnv("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString cacheHome()
{
    return fromEnv("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

QString runtimeDir()
{
    const QString value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value) && QDir(value).exists())
        return QDir::cleanPath(value);
    // No session runtime folder (a bare CI shell): a private per-user folder under /tmp.
    const QString fallback = QStringLiteral("/tmp/korvane-runtime-%1").arg(::getuid());
    ::mkdir(fallback.toLocal8Bit().constData(), 0700);
    return fallback;
}

QStringList userDirs()
{
    const QString home = QDir::cleanPath(QDir::homePath());
    QStringList dirs;
    QFile file(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly)) {
        // The names xdg-user-dirs gives them when it has not run yet.
        for (const char* name :
             {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"})
            dirs << home + QLatin1Char('/') + QLatin1String(name);
        return dirs;
    }
    // A few lines of XDG_<NAME>_DIR="$HOME/<folder>" (or an absolute path); 64 KiB is far beyond
    // what the tool writes.
    constexpr qint64 kMaxBytes = 64 * 1024;
    for (const QByteArray& raw : file.read(kMaxBytes).split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (line.startsWith('#') || eq <= 0 || !line.startsWith("XDG_") || !line.left(eq).endsWith("_DIR"))
            continue;
        QByteArray value = line.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        QString path;
        if (value == "$HOME" || value.startsWith("$HOME/"))
            path = home + kvn::platform::decodeFileName(value.mid(5));
        else if (value.startsWith('/'))
            path = kvn::platform::decodeFileName(value);
        else
            continue;
        path = QDir::cleanPath(path);
        // "$HOME/" switches a folder off: the home folder is no user folder.
        if (path != home && !dirs.contains(path))
            dirs << path;
    }
    return dirs;
}

} // namespace kvn::xdg
