// The fast signal chain built for the SSE2 baseline every x86-64 processor has (4 floats a vector);
// see FastChainKernelImpl.h. Other processors get the same kernel without instruction-set
// intrinsics.
#define ORVANE_FASTCHAIN_ISA sse2
#define ORVANE_FASTCHAIN_WIDE F4
#include "FastChainKernelImpl.h"
