// A small shared library that stands in for a plug-in's binary in the probe's self-check: the
// test loads it with dlopen, as a host loads a plug-in, and watches it. Each function does one
// thing that the probe must see. The work is done by local (hidden) helpers, so the self-check also
// shows that frames are named from the library's own symbol table.

#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace
{
/** Keeps the compiler from dropping an allocation whose result nobody reads. */
inline void keep (void* p)
{
    asm volatile ("" : : "r"(p) : "memory");
}

__attribute__ ((noinline)) void allocateAndReleaseInside (size_t size)
{
    void* p = std::malloc (size);
    keep (p);
    std::free (p);
}

__attribute__ ((noinline)) long writeInside (int fd)
{
    const char byte = 1;
    return (long)::write (fd, &byte, 1);
}
} // namespace

extern "C"
{
    __attribute__ ((visibility ("default"))) void plantedAllocateAndRelease (size_t size)
    {
        allocateAndReleaseInside (size);
    }

    __attribute__ ((visibility ("default"))) long plantedWrite (int fd)
    {
        return writeInside (fd);
    }

    __attribute__ ((visibility ("default"))) void plantedLockAndUnlock (pthread_mutex_t* mutex)
    {
        pthread_mutex_lock (mutex);
        pthread_mutex_unlock (mutex);
    }

    __attribute__ ((visibility ("default"))) void plantedSleep (unsigned microseconds)
    {
        ::usleep (microseconds);
    }

    /** Calls back into the host, as a plug-in calls a host's interface. */
    __attribute__ ((visibility ("default"))) void plantedCallBack (void (*hostFunction)())
    {
        hostFunction();
        keep ((void*)hostFunction);
    }
}
