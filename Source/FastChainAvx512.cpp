// The fast signal chain built for AVX-512; see FastChainKernelImpl.h. Compiled with its own
// instruction-set flags (CMakeLists.txt), called only on processors that have them.
//
// It works on 256-bit vectors (8 floats), with the AVX-512 instructions for them: comparisons into
// mask registers, 32 vector registers, the finer reciprocal estimate. The 512-bit registers are left
// alone on purpose. A core that has not run 512-bit instructions for a while runs them slowly for
// some tens of microseconds, and in a host that runs many plug-ins one after the other, each block
// pays that start-up again: through the LV2 wrapper, taking turns with other plug-ins every 20
// blocks of 512 frames, 16-float vectors cost about 27 ns a stereo frame against 15 ns for these,
// although in a loop on their own they were about as fast.
#define ORVANE_FASTCHAIN_ISA avx512
#define ORVANE_FASTCHAIN_WIDE F8
#include "FastChainKernelImpl.h"
