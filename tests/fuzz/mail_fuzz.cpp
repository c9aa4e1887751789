// One mail message as the mail stores read it, and the dates in its headers.

#include "FuzzInput.h"
#include "platform/stores/MailMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    TMailLimits limits;
    limits.MaxHeaderBytes = 64 * 1024;
    limits.MaxHeaderLine = 4096;
    limits.MaxMultiparts = 8;
    ParseMailMessage(bytes, limits);
    if (size < 256)
        ParseMailDate(bytes);
    return 0;
}
