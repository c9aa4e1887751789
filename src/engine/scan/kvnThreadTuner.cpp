#include "engine/scan/kvnThreadTuner.h"

#include <algorithm>
#include <limits>

namespace {

// Rounds a count found too high stays untried: long enough not to pay its trial often, short
// enough to take cores freed meanwhile.
constexpr int kHoldRounds = 8;
// Of the rise a thread would add alone (1/k from k threads), the share it must bring.
constexpr double kShareOfIdeal = 0.5;

} // namespace

TThreadTuner::TThreadTuner(int start) : m_count(start > 0 ? start : std::numeric_limits<int>::max()) {}

bool TThreadTuner::Pays(int k, double rateK, double rateK1)
{
    if (k < 1 || rateK <= 0)
        return rateK1 > 0;
    return rateK1 >= rateK * (1.0 + kShareOfIdeal / double(k));
}

double TThreadTuner::Rate(int k) const
{
    return k >= 1 && size_t(k) < m_rates.size() ? m_rates[size_t(k)] : 0;
}

int TThreadTuner::Next(int cap) const
{
    m_cap = std::max(1, cap);
    return std::clamp(m_count, 1, m_cap);
}

void TThreadTuner::Done(int threads, qint64 units, qint64 wallNs)
{
    if (threads < 1 || units <= 0 || wallNs <= 0)
        return;
    if (m_rates.size() <= size_t(threads) + 1)
        m_rates.resize(size_t(threads) + 2, 0);
    const double rate = double(units) / double(wallNs);
    // Two rounds' rates averaged: one round of odd files should not decide alone.
    double& seen = m_rates[size_t(threads)];
    seen = seen > 0 ? (seen + rate) / 2 : rate;
    if (m_holdRounds > 0)
        --m_holdRounds;
    int next = threads;
    if (threads > 1 && Rate(threads - 1) > 0 && !Pays(threads - 1, Rate(threads - 1), Rate(threads))) {
        // The last thread does not pay: one fewer, and no more for a while.
        next = threads - 1;
        m_holdRounds = kHoldRounds;
    } else {
        const bool moreDoesNotPay =
            m_holdRounds > 0 && Rate(threads + 1) > 0 && !Pays(threads, Rate(threads), Rate(threads + 1));
        if (threads < m_cap && !moreDoesNotPay) {
            // It paid, or it is not known yet: one more.
            next = threads + 1;
        } else if (threads > 1 && Rate(threads - 1) <= 0) {
            // Whether this count pays over one fewer is not known: try one fewer once.
            next = threads - 1;
            if (moreDoesNotPay)
                m_holdRounds = kHoldRounds;
        }
    }
    m_count = next;
}
