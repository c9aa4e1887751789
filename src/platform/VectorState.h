#pragma once

// After code that used the 256- or 512-bit vector registers and did not clear their upper halves
// (some of the audio decoder's routines leave them so), every following 128-bit vector or scalar
// float instruction of code built for the base x86-64 set runs many times slower (measured: 25 to
// 40 times for a loop that calls the math library) until the halves are cleared. The fingerprint's
// own arithmetic is built for the base set, so it clears them after decoding.
namespace kvn::platform {

// Clears the upper halves of the vector registers where the processor has them; does nothing
// elsewhere. Costs a few cycles.
void clearUpperVectorState();

} // namespace kvn::platform
