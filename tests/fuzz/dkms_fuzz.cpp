// What `dkms status` prints and a module's dkms.conf.

#include "FuzzInput.h"
#include "platform/stores/Dkms.h"

// Feeds the same bytes to both parsers, whatever parseStatus makes of them; each line it returns
// must carry a module and a state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    if (auto lines = kvn::dkms::parseStatus(bytes)) {
        for (const auto& line : *lines)
            KVN_FUZZ_REQUIRE(!line.module.isEmpty() && !line.state.isEmpty());
    }
    kvn::dkms::packageNameFromConf(bytes);
    return 0;
}
