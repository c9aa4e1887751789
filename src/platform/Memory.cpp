#include "platform/Memory.h"

#include <malloc.h>

namespace kvn::platform {

void ReturnFreedMemory()
{
    malloc_trim(0);
}

} // namespace kvn::platform
