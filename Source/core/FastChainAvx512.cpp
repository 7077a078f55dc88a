// The fast signal chain built for AVX-512; see FastChainKernelImpl.h. Compiled with its own
// instruction-set flags (CMakeLists.txt), called only on processors that have them. Every build
// compiles this file; for any other processor it compiles to nothing, as FastChainAvx2.cpp does.
//
// It works on 256-bit vectors (8 floats), with the AVX-512 instructions for them: comparisons into
// mask registers, 32 vector registers, the finer reciprocal estimate. The 512-bit registers are left
// alone on purpose. A core that has not run 512-bit instructions for a while runs them slowly for
// some tens of microseconds, and in a host that runs many plug-ins one after the other, each block
// pays that start-up again: through the LV2 wrapper, taking turns with other plug-ins every 20
// blocks of 512 frames, 16-float vectors cost about 27 ns a stereo frame against 15 ns for these,
// although in a loop on their own they were about as fast.
#if defined(__x86_64__) || defined(_M_X64)
 #if ! defined(__AVX512F__) || ! defined(__AVX512VL__) || ! defined(__AVX2__) || ! defined(__FMA__)
  #error "FastChainAvx512.cpp must be compiled with -mavx512f -mavx512vl -mavx2 -mfma for x86-64 code"
 #endif
 #define ORVANE_FASTCHAIN_ISA avx512
 #define ORVANE_FASTCHAIN_WIDE F8
 #include "FastChainKernelImpl.h"
#endif
