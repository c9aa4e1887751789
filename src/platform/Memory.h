#pragma once

namespace kvn::platform {

// Hands the heap's free pages back to the system. The scan frees most of its items at once
// (the files of no group) and its stages free their buffers on threads that end; without this the
// process would keep those pages as its own until it exits.
void ReturnFreedMemory();

} // namespace kvn::platform
