#include "music/kvnFingerprints.h"

#include "core/kvnScanLog.h"
#include "music/kvnAudioParser.h"
#include "music/kvnFingerprintConfig.h"

#include <algorithm>

namespace {

// Equal bytes of two bins, at most four.
int equalBytes(qint32 a, qint32 b, int bytesPerBin)
{
    auto x = quint32(a) ^ quint32(b);
    int count = 0;
    for (int i = 0; i < bytesPerBin; ++i, x >>= 8)
        count += (x & 0xFF) == 0;
    return count;
}

} // namespace

kvn::Status GetFileFingerprints(const QString& fullPath, TFingerprints& fingerprints,
                                const std::atomic<bool>* cancel)
{
    float bitRate = fingerprints.BitRate;
    auto result = TAudioParserClass::GetFingerprints(fullPath, bitRate, cancel);
    if (cancel && cancel->load(std::memory_order_relaxed))
        return kvn::Error{ECANCELED, QStringLiteral("Cancelled")};
    fingerprints.BitRate = bitRate;
    if (!result) {
        fingerprints.Data.clear();
        return result.error();
    }
    fingerprints.Data = std::move(*result);
    return {};
}

double CompareFingerprints(const TFingerprints& a, const TFingerprints& b)
{
    const size_t shorter = std::min(a.Data.size(), b.Data.size());
    const size_t longer = std::max(a.Data.size(), b.Data.size());
    if (shorter == 0 || shorter * 2 < longer)
        return 0;
    const int perBin = THashingConfig::Default().FNumberOfMinHashesPerTable;
    qint64 sum = 0;
    for (size_t j = 0; j < shorter; ++j) {
        const auto& x = a.Data[j].FHashBins;
        const auto& y = b.Data[j].FHashBins;
        const size_t bins = std::min(x.size(), y.size());
        for (size_t k = 0; k < bins; ++k)
            sum += equalBytes(x[k], y[k], perBin);
    }
    double score = double(sum / qint64(shorter));
    if (score >= kFactorFloor && a.BitRate != b.BitRate && a.BitRate > 0 && b.BitRate > 0) {
        const double hi = std::max(a.BitRate, b.BitRate), lo = std::min(a.BitRate, b.BitRate);
        score *= (hi / lo - 1) / 2 + 1;
    }
    return score;
}
