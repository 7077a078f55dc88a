// High quality's entry points of the AVX-512 kernel, compiled apart from Standard's with their own
// options (see cmake/FastChainKernel.cmake).
#define ORVANE_FASTCHAIN_HIGH_QUALITY 1
#include "FastChainAvx512.cpp"
