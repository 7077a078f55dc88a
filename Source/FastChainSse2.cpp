// The fast signal chain built for the SSE2 baseline every x86-64 processor has (4 floats a vector); see FastChainKernelImpl.h. Compiled with its own
// instruction-set flags (CMakeLists.txt), called only on processors that have them.
#define ORVANE_FASTCHAIN_ISA sse2
#define ORVANE_FASTCHAIN_WIDE F4
#include "FastChainKernelImpl.h"
