#include "core/kvnXdg.h"

#include <QDir>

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

} // namespace kvn::xdg
