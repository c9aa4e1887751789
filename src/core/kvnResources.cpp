#include "core/kvnResources.h"

#include "core/kvnScanLog.h"

#include <dlfcn.h>
#include <QMutex>
#include <QSet>
#include <QSslSocket>

namespace {

// Each missing library is logged once per process.
void LogMissingOnce(const QString& what)
{
    static QMutex lock;
    static QSet<QString> logged;
    QMutexLocker locker(&lock);
    if (logged.contains(what))
        return;
    logged.insert(what);
    Logger().WriteLog(QStringLiteral("Library not available: ") + what, lsvWarning);
}

// Each library of the group under any of its names (the versioned one first, as Debian 12 ships them).
bool AnyPresent(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (IsSystemLibraryPresent(QString::fromLatin1(name)))
            return true;
    }
    LogMissingOnce(QString::fromLatin1(*names.begin()));
    return false;
}

} // namespace

bool IsSystemLibraryPresent(const QString& soname)
{
    void* handle = ::dlopen(soname.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

bool IsAudioLibraryAvailable()
{
    const bool format = AnyPresent({"libavformat.so.59", "libavformat.so.60", "libavformat.so"});
    const bool codec = AnyPresent({"libavcodec.so.59", "libavcodec.so.60", "libavcodec.so"});
    const bool resample = AnyPresent({"libswresample.so.4", "libswresample.so"});
    return format && codec && resample;
}

bool IsTlsLibraryAvailable()
{
    if (QSslSocket::supportsSsl())
        return true;
    LogMissingOnce(QStringLiteral("OpenSSL (TLS for HTTPS)"));
    return false;
}
