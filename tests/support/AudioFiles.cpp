#include "support/AudioFiles.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace kvntest {

namespace {

QStringList encoderArgs(const QString& format)
{
    if (format == QLatin1String("mp3"))
        return {"-c:a", "libmp3lame", "-b:a", "128k"};
    if (format == QLatin1String("flac"))
        return {"-c:a", "flac"};
    if (format == QLatin1String("ogg"))
        return {"-c:a", "libvorbis", "-q:a", "4"};
    if (format == QLatin1String("m4a"))
        return {"-c:a", "aac", "-b:a", "128k"};
    if (format == QLatin1String("wma"))
        return {"-c:a", "wmav2", "-b:a", "128k"};
    return {};
}

bool encode(const QString& out, const QString& format, const SongTags& tags, double seconds)
{
    const QStringList codec = encoderArgs(format);
    if (codec.isEmpty()) {
        ADD_FAILURE() << "no encoder for " << format.toStdString();
        return false;
    }
    QStringList args = {"-nostdin",
                        "-hide_banner",
                        "-loglevel",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                        "-ac",
                        "2"};
    args += codec;
    for (const auto& [key, value] : tags)
        args << "-metadata" << key + QLatin1Char('=') + value;
    args << out;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << out.toStdString() << ": "
                      << ffmpeg.readAllStandardError().toStdString() << ffmpeg.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace

bool MakeSong(const QString& path, const QString& format, const SongTags& tags, double seconds)
{
    static std::mutex lock;
    static QTemporaryDir cache;
    static std::map<QString, QString> made;
    QString key = format + QLatin1Char('|') + QString::number(seconds);
    for (const auto& [k, v] : tags)
        key += QLatin1Char('|') + k + QLatin1Char('=') + v;
    QString source;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = made.find(key);
        if (it == made.end()) {
            const QString out = cache.path() + QStringLiteral("/song%1.").arg(made.size()) + format;
            if (!encode(out, format, tags, seconds))
                return false;
            it = made.emplace(key, out).first;
        }
        source = it->second;
    }
    QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !QFile::copy(source, path)) {
        ADD_FAILURE() << "cannot copy a song to " << path.toStdString();
        return false;
    }
    return true;
}

SongTags TitleArtist(const QString& title, const QString& artist)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("artist"), artist}};
}

} // namespace kvntest
