/*
 * Turns a song file into a list of fingerprints ordered by sequence number. The audio service
 * decodes the samples, the fingerprint service works on them, and the sample memory then goes back
 * to the thread for its next song. A failed load is returned as an error, while a song that is too
 * short or silent gives an empty list and a log line.
 */
#include "core/kvnScanLog.h"
#include "music/kvnAudioParser.h"
#include "music/kvnAudioService.h"
#include "music/kvnFingerprintConfig.h"
#include "music/kvnFingerprintService.h"
#include "platform/FileName.h"

#include <algorithm>

namespace {

// Made on first use and kept for the process. Both are read only after construction (which C++
// makes safe for statics), so the scan's threads share them.
const TAudioService& audioService()
{
    static const TAudioService service;
    return service;
}

const TFingerprintService& fingerprintService()
{
    static const TFingerprintService service;
    return service;
}

// The log line of a song that gives no fingerprints, and why.
void logFingerprintFailure(const QString& why, const QString& fileName)
{
    Logger().WriteLog(QStringLiteral("Fingerprinting: ") + why + QStringLiteral(" for file ") +
                      kvn::platform::displayFileName(fileName));
}

} // namespace

kvn::Result<std::vector<THashedFingerprint>>
TAudioParserClass::GetFingerprints(const QString& AFileName, float& BitRate, const std::atomic<bool>* cancel)
{
    auto samples = audioService().LoadMonoSamples(AFileName, TLowPassFilter::kTargetRate, cancel);
    if (!samples) {
        BitRate = -1;
        // A cancelled load also arrives here as an error, but stopping is no failure of the file
        // and is not logged.
        if (!(cancel && cancel->load(std::memory_order_relaxed)))
            logFingerprintFailure(samples.error().message, AFileName);
        return samples.error();
    }
    const TFingerprintConfiguration& config = TFingerprintConfiguration::Default();
    auto fingerprints = fingerprintService().FingerprintSamples(*samples, config);
    BitRate = samples->FBitRate;
    if (fingerprints.empty()) {
        const auto count = qint64(samples->FSamples.size());
        const qint64 needed = TSpectrumService::SamplesForOneImage(config.FSpectrogramConfig);
        // An empty result has two explanations: fewer samples than one image needs, or enough
        // samples without usable sound.
        if (count < needed)
            logFingerprintFailure(QStringLiteral("too short (%1 s of sound, %2 s needed)")
                           .arg(double(count) / samples->FSampleRate, 0, 'f', 2)
                           .arg(double(needed) / samples->FSampleRate, 0, 'f', 2),
                       AFileName);
        else
            logFingerprintFailure(QStringLiteral("silent"), AFileName);
    }
    // This must follow the last use of the samples, including the count above, since their buffer
    // may be moved away.
    TAudioService::Recycle(std::move(samples->FSamples));
    // Stable, so fingerprints with equal sequence numbers keep the order the service gave them.
    std::stable_sort(fingerprints.begin(), fingerprints.end(),
                     [](const auto& x, const auto& y) { return x.FSequenceNumber < y.FSequenceNumber; });
    return fingerprints;
}
