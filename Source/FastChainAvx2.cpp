// The fast signal chain built for AVX2 with FMA (8 floats a vector); see FastChainKernelImpl.h.
// Compiled with its own instruction-set flags (CMakeLists.txt), called only on processors that
// have them.
#define ORVANE_FASTCHAIN_ISA avx2
#define ORVANE_FASTCHAIN_WIDE F8
#include "FastChainKernelImpl.h"
