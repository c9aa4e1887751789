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

} // namespace

kvn::Result<std::vector<THashedFingerprint>>
TAudioParserClass::GetFingerprints(const QString& AFileName, float& BitRate, const std::atomic<bool>* cancel)
{
    auto samples = audioService().LoadMonoSamples(AFileName, TLowPassFilter::kTargetRate, cancel);
    if (!samples) {
        BitRate = -1;
        if (!(cancel && cancel->load(std::memory_order_relaxed)))
            Logger().WriteLog(QStringLiteral("Unsupported file type: ") +
                              kvn::platform::displayFileName(AFileName));
        return samples.error();
    }
    auto fingerprints =
        fingerprintService().FingerprintSamples(*samples, TFingerprintConfiguration::Default());
    BitRate = samples->FBitRate;
    std::stable_sort(fingerprints.begin(), fingerprints.end(),
                     [](const auto& x, const auto& y) { return x.FSequenceNumber < y.FSequenceNumber; });
    return fingerprints;
}
