#include "support/EncodedFile.h"

#include "support/AudioFiles.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>

namespace kvntest {

namespace {

bool runEncoder(const QStringList& args, const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << path.toStdString() << ": "
                      << ffmpeg.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

} // namespace

bool EncodeTone(const QString& path, const QStringList& outputOptions, int sampleRate)
{
    QStringList args = {"-nostdin",
                        "-hide_banner",
                        "-loglevel",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        QStringLiteral("sine=frequency=440:sample_rate=%1:duration=1").arg(sampleRate)};
    args += outputOptions;
    const QString key = QStringLiteral("tone|") + args.join(QLatin1Char(' '));
    return MakeCachedFile(path, key, QFileInfo(path).suffix(), [&](const QString& out) {
        return runEncoder(args + QStringList{out}, path);
    });
}

} // namespace kvntest
