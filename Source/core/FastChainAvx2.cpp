// The fast signal chain built for AVX2 with FMA (8 floats a vector); see FastChainKernelImpl.h.
// Compiled with its own instruction-set flags (CMakeLists.txt), called only on processors that
// have them. Every build compiles this file; for any other processor (an arm64 slice of a universal
// macOS build, an ARM64 Linux build) it compiles to nothing.
#if defined(__x86_64__) || defined(_M_X64)
 #if ! defined(__AVX2__) || ! defined(__FMA__)
  #error "FastChainAvx2.cpp must be compiled with -mavx2 -mfma for x86-64 code"
 #endif
 #define ORVANE_FASTCHAIN_ISA avx2
 #define ORVANE_FASTCHAIN_WIDE F8
 #include "FastChainKernelImpl.h"
#endif
