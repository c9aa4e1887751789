#include "support/EncodedFile.h"

#include <gtest/gtest.h>
#include <QProcess>

namespace kvntest {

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
    args << path;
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

} // namespace kvntest
