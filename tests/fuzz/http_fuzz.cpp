// The cloud client's reading of an HTTP answer: the first two bytes choose the size of the pieces the
// answer arrives in and the cap, the rest is the answer. Whatever comes, no more body than the cap is
// held, nor more than came, and an answer that failed or passed the cap holds none.

#include "FuzzInput.h"
#include "sources/Scanner.Clouds.Http.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const qint64 cap = data[1] * 16;
    const QByteArray answer = kvn::fuzz::bytes(data + 2, size - 2);
    THttpAnswerReader reader(cap);
    for (qsizetype at = 0; at < answer.size(); at += step)
        reader.Feed(answer.mid(at, step));
    if (answer.size() % 2 == 0)
        reader.Closed();
    const bool failed = reader.Oversize() || reader.State() == THttpAnswerReader::TState::Failed;
    const QByteArray body = reader.TakeBody();
    if (body.size() > cap || body.size() > answer.size() || (failed && !body.isEmpty()))
        std::abort();
    return 0;
}
