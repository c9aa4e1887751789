#pragma once

#include <QtGlobal>

#include <vector>

// How many threads the next round of a stage runs on, learnt from the rounds before it. Each
// round reports the work it did and the time it took; a thread is kept while it shortens the time
// enough to be worth its CPU (at least half of what a thread would add if nothing were shared:
// from k to k + 1 threads the rate must rise by half of 1/k), and given up when it does not. The
// first rounds run on every thread allowed, the next ones one fewer at a time while the last
// thread does not pay; the count found is tried one higher now and then, as the machine's load and
// the rounds' work change. The count never affects what a round finds, only how fast.
class TThreadTuner
{
public:
    // start: the first round's count; 0: as many as allowed.
    explicit TThreadTuner(int start = 0);

    // The threads for the next round, at most `cap` (the cores free now, the work the round has).
    int Next(int cap) const;
    // A round ran on `threads` threads and did `units` of work in `wallNs`.
    void Done(int threads, qint64 units, qint64 wallNs);

    // A rise in the rate from k to k + 1 threads that pays for the thread added.
    static bool Pays(int k, double rateK, double rateK1);

private:
    double Rate(int k) const;

    int m_count;
    // The rate last seen at each count (work per ns); 0: not seen.
    std::vector<double> m_rates;
    // While above 0 (rounds), a count found not to pay is not tried again.
    int m_holdRounds = 0;
    // The bound of the last Next().
    mutable int m_cap = 1;
};
