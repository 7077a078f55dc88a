// Counts heap allocations made on the calling thread, so a test can prove that a piece of code
// allocates nothing. Normally the C allocation functions are interposed (glibc lets a program
// replace them and exposes the originals as __libc_*); operator new and JUCE's HeapBlock both end up
// there. A sanitizer owns the allocator itself, so sanitized builds count through its malloc hook.
#include "AllocationCounter.h"

#include <cstddef>

#if ORVANE_SANITIZED
 #include <sanitizer/allocator_interface.h>

namespace
{
thread_local long allocationsOnThisThread = 0;

void countAllocation (const volatile void*, std::size_t)
{
    ++allocationsOnThisThread;
}

void ignoreFree (const volatile void*) {}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, ignoreFree) != 0;
} // namespace

long orvane::test::allocationCount() noexcept
{
    (void) hooksInstalled;
    return allocationsOnThisThread;
}

#else

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
// Plain static thread-local storage: reading it never allocates.
thread_local long allocationsOnThisThread = 0;
} // namespace

long orvane::test::allocationCount() noexcept
{
    return allocationsOnThisThread;
}

extern "C"
{
    void* malloc (std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_memalign (alignment, size);
    }
}

extern "C"
{
    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        ++allocationsOnThisThread;
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_memalign (alignment, size);
    }
}

#endif
