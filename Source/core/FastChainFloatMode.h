// The floating-point mode the fast chain runs its blocks in: subnormal inputs and results are
// flushed to zero, so that a filter or envelope decaying towards silence never drops into the
// range that many processors handle far more slowly. Plain C++ without JUCE, so that the kernel's
// own test program sets exactly the mode the plug-in sets, on every processor it is built for.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace orvane::fastchain
{
/** Sets the flush-to-zero mode on the calling thread for its lifetime and puts the previous mode
    back on destruction.

    x86: MXCSR's flush-to-zero (results) and denormals-are-zero (inputs) bits.
    ARM64: FPCR's FZ bit, which flushes subnormal inputs and results alike.
    32-bit ARM with a VFP unit: FPSCR's FZ bit, the same meaning.
    Elsewhere the mode is left alone: flushBits is zero there and isActive() says false. */
class ScopedFlushToZero
{
public:
#if defined(__aarch64__)
    using Register = std::uint64_t;
    static constexpr Register flushBits = Register { 1 } << 24;
#elif defined(__SSE__) || defined(__x86_64__)
    using Register = std::uint32_t;
    static constexpr Register flushBits = 0x8000 | 0x0040;
#elif defined(__arm__) && defined(__ARM_FP)
    using Register = std::uint32_t;
    static constexpr Register flushBits = Register { 1 } << 24;
#else
    using Register = std::uint32_t;
    static constexpr Register flushBits = 0;
#endif

    ScopedFlushToZero() noexcept : previous (read()) { write (previous | flushBits); }
    ~ScopedFlushToZero() noexcept { write (previous); }

    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

    /** True while the calling thread flushes subnormals to zero as this class sets it. */
    static bool isActive() noexcept { return flushBits != 0 && (read() & flushBits) == flushBits; }

    static Register read() noexcept
    {
        Register value = 0;
#if defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(value));
#elif defined(__SSE__) || defined(__x86_64__)
        value = _mm_getcsr();
#elif defined(__arm__) && defined(__ARM_FP)
        asm volatile ("vmrs %0, fpscr" : "=r"(value));
#endif
        return value;
    }

    static void write ([[maybe_unused]] Register value) noexcept
    {
#if defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(value) : "memory");
#elif defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (value);
#elif defined(__arm__) && defined(__ARM_FP)
        asm volatile ("vmsr fpscr, %0" : : "r"(value) : "memory");
#endif
    }

private:
    Register previous;
};
} // namespace orvane::fastchain
