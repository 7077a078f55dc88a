// High quality's entry points of the AVX2 kernel, compiled apart from Standard's with their own
// options (see cmake/FastChainKernel.cmake).
#define ORVANE_FASTCHAIN_HIGH_QUALITY 1
#include "FastChainAvx2.cpp"
