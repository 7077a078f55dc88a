// The fast signal chain built for AVX-512 (16 floats a vector); see FastChainKernelImpl.h. Compiled with its own
// instruction-set flags (CMakeLists.txt), called only on processors that have them.
#define ORVANE_FASTCHAIN_ISA avx512
#define ORVANE_FASTCHAIN_WIDE F16
#include "FastChainKernelImpl.h"
