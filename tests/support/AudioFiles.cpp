#include "support/AudioFiles.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>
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

bool runFfmpeg(const QString& out, const QStringList& inputArgs)
{
    QStringList args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i"};
    args += inputArgs;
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

bool encode(const QString& out, const QString& format, const SongTags& tags, double seconds)
{
    const QStringList codec = encoderArgs(format);
    if (codec.isEmpty()) {
        ADD_FAILURE() << "no encoder for " << format.toStdString();
        return false;
    }
    QStringList args = {QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                        "-ac", "2"};
    args += codec;
    for (const auto& [key, value] : tags)
        args << "-metadata" << key + QLatin1Char('=') + value;
    return runFfmpeg(out, args);
}

// The made-up music: two voices whose notes (semitones above 220 and 110 Hz) come from a hash of
// the beat and the song number, so that no two songs share a melody; the level falls within each
// note as a struck string's does. Commas are escaped for the filter graph.
QString musicSource(int song, double seconds, double silence)
{
    const QString s = QString::number(song);
    const QString voice1 =
        QStringLiteral("0.4*sin(2*PI*220*pow(2\\,floor(12*abs(sin(floor(t*4)*12.9898+%1*78.233)))/12)*t)")
            .arg(s);
    const QString voice2 =
        QStringLiteral("0.3*sin(2*PI*110*pow(2\\,floor(12*abs(sin(floor(t*2)*39.3468+%1*11.135)))/12)*t)")
            .arg(s);
    const QString expr =
        QStringLiteral("if(lt(t\\,%1)\\,0\\,(%2+%3)*(1-0.5*mod(t*4\\,1)))").arg(silence).arg(voice1, voice2);
    return QStringLiteral("aevalsrc=exprs=%1:s=44100:d=%2").arg(expr).arg(seconds + silence);
}

// Where encoded songs are kept between test processes: the build folder's test-audio/, else a
// folder of this process.
QString cacheFolder()
{
    static const QString folder = [] {
#ifdef KORVANE_TEST_AUDIO_CACHE
        const QString shared = QStringLiteral(KORVANE_TEST_AUDIO_CACHE);
        if (QDir().mkpath(shared))
            return shared;
#endif
        static QTemporaryDir own;
        return own.path();
    }();
    return folder;
}

// The encoder the files were made with: a new ffmpeg makes new files.
QString encoderStamp()
{
    static const QString stamp = [] {
        const QFileInfo ffmpeg(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
        return ffmpeg.canonicalFilePath() + QLatin1Char('|') + QString::number(ffmpeg.size()) +
               QLatin1Char('|') + QString::number(ffmpeg.lastModified().toMSecsSinceEpoch());
    }();
    return stamp;
}

} // namespace

bool MakeCachedFile(const QString& path, const QString& key, const QString& suffix,
                    const std::function<bool(const QString&)>& make)
{
    const QByteArray digest =
        QCryptographicHash::hash((encoderStamp() + QLatin1Char('|') + key).toUtf8(), QCryptographicHash::Sha1)
            .toHex();
    const QString source = cacheFolder() + QLatin1Char('/') + QString::fromLatin1(digest) + QLatin1Char('.') + suffix;
    if (!QFileInfo::exists(source)) {
        // Made under a name of this process and renamed into place, so that a test process beside
        // this one sees either no file or the whole file.
        const QString part = source + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid()) +
                             QLatin1Char('.') + suffix;
        QFile::remove(part);
        if (!make(part))
            return false;
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(source).constData()) != 0) {
            ADD_FAILURE() << "cannot keep an encoded song as " << source.toStdString();
            QFile::remove(part);
            return false;
        }
    }
    QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !QFile::copy(source, path)) {
        ADD_FAILURE() << "cannot copy a song to " << path.toStdString();
        return false;
    }
    return true;
}

bool MakeSong(const QString& path, const QString& format, const SongTags& tags, double seconds)
{
    QString key = format + QLatin1Char('|') + QString::number(seconds);
    for (const auto& [k, v] : tags)
        key += QLatin1Char('|') + k + QLatin1Char('=') + v;
    return MakeCachedFile(path, key, format,
                          [&](const QString& out) { return encode(out, format, tags, seconds); });
}

bool MakeMusic(const QString& path, int song, const QStringList& codec, int rate, int channels,
               double seconds, double silence)
{
    const QString suffix = QFileInfo(path).suffix();
    const QString key = QStringLiteral("music|%1|%2|%3|%4|%5|%6|")
                            .arg(song)
                            .arg(rate)
                            .arg(channels)
                            .arg(seconds)
                            .arg(silence)
                            .arg(suffix) +
                        codec.join(QLatin1Char(' '));
    return MakeCachedFile(path, key, suffix, [&](const QString& out) {
        QStringList args = {musicSource(song, seconds, silence), "-ac", QString::number(channels), "-ar",
                            QString::number(rate)};
        return runFfmpeg(out, args + codec);
    });
}

bool MakeNoise(const QString& path, const QStringList& codec, double seconds)
{
    const QString suffix = QFileInfo(path).suffix();
    const QString key =
        QStringLiteral("noise|%1|%2|").arg(seconds).arg(suffix) + codec.join(QLatin1Char(' '));
    return MakeCachedFile(path, key, suffix, [&](const QString& out) {
        // A fixed seed: the same noise for every build folder.
        const QStringList args = {
            QStringLiteral("anoisesrc=color=pink:sample_rate=44100:amplitude=0.5:seed=7:duration=%1")
                .arg(seconds),
            "-ac", "2"};
        return runFfmpeg(out, args + codec);
    });
}

SongTags TitleArtist(const QString& title, const QString& artist)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("artist"), artist}};
}

} // namespace kvntest
