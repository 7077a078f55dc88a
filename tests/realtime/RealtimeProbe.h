#pragma once

// Watches what the audio thread does while it is inside the plug-in's process call.
//
// The probe is a shared library that a test program links as one of its own (DT_NEEDED) libraries,
// so that the dynamic linker finds its definitions of the functions below before the C library's,
// as LD_PRELOAD would: every call the program, the host code or a plug-in loaded later makes to
// one of them through the dynamic linker lands here first. Each replacement calls the C library's
// own function and, only on a thread that is inside an enter() / leave() section and only when
// not already inside the probe, records the call as an event: the kind, the function, the stack
// (glibc's backtrace() into a fixed buffer) and, for locks, waits and sleeps, how long the call
// took (CLOCK_MONOTONIC). Recording never allocates: events land in fixed tables.
//
// An event belongs to the plug-in when any frame of its stack lies in the mapped range of the
// library named by watchLibrary(); other events belong to the host. Events of a thread's first
// section are kept apart from the later ones ("first block": lazy set-up there is tolerated).
//
// The functions replaced, by kind:
//
//   allocation  malloc, calloc, realloc, reallocarray, memalign, posix_memalign, aligned_alloc,
//               valloc, pvalloc (operator new and JUCE's HeapBlock end up in these)
//   release     free (free of a null pointer is not counted: it does nothing)
//   lock        pthread_mutex_lock, _trylock, _timedlock, _clocklock; pthread_rwlock_rdlock,
//               _wrlock, _tryrdlock, _trywrlock, _timedrdlock, _timedwrlock, _clockrdlock,
//               _clockwrlock; pthread_spin_lock, pthread_spin_trylock
//   wait        pthread_cond_wait, _timedwait, _clockwait; sem_wait, sem_timedwait,
//               sem_clockwait; pthread_join
//   sleep       nanosleep, clock_nanosleep, usleep, sleep, sched_yield
//   syscall     read, write, readv, writev, pread, pread64, pwrite, pwrite64, open, open64,
//               openat, openat64, creat, close, ioctl, fcntl, poll, ppoll, select, pselect,
//               epoll_wait, epoll_pwait, mmap, mmap64, munmap, mremap, mprotect, madvise,
//               syscall, send, sendto, sendmsg, recv, recvfrom, recvmsg, stat, fstat, lstat,
//               fstatat, stat64, fstat64, lstat64, fstatat64, statx, access, faccessat,
//               eventfd_write, eventfd_read, pipe, pipe2, getrandom, getpid, gettid, fopen,
//               fopen64, fclose, fflush
//
// Not seen: calls that the C library makes to its own functions internally (the C library's
// stdio reaching write(), malloc reaching mmap(): the outer call is what is seen), functions
// reached through the vDSO (clock_gettime, gettimeofday), raw system call instructions, and the
// wake side of waits (pthread_cond_signal, sem_post).
//
// The probe replaces the allocator, so it cannot be built together with a sanitizer, which owns
// the allocator itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::realtime
{
enum class Kind : uint8_t
{
    allocation,
    release,
    lock,
    wait,
    sleep,
    syscall
};

const char* kindName (Kind) noexcept;

/** Allocations, releases and system calls are what an audio thread must never do. */
constexpr bool isForbidden (Kind kind) noexcept
{
    return kind == Kind::allocation || kind == Kind::release || kind == Kind::syscall;
}

//==============================================================================
/** Marks the calling thread as inside the plug-in's process call until leave(). Sections do not
    nest. Never allocates, never calls a watched function. */
void enter() noexcept;
void leave() noexcept;

/** Finds the loaded library whose path contains the fragment and attributes events with any stack
    frame inside its mapped segments to it from now on. Returns false when no loaded library
    matches. Call while no section runs (it replaces the previous library). */
bool watchLibrary (const char* pathFragment);

/** Forgets every event and section so far, and the watched library. Call while no section runs. */
void reset() noexcept;

/** True when this program's malloc and pthread_mutex_lock resolve to the probe's, i.e. the probe
    comes before the C library in the program's symbol lookup. */
bool isInterposing() noexcept;

//==============================================================================
/** Events recorded since the last reset(), grouped by function, owner, phase and place. */
struct Site
{
    Kind kind;
    std::string function;
    bool inPlugin;       // a frame of the stack lies in the watched library
    bool inFirstBlock;   // made during the recording thread's first section
    uintptr_t place;     // innermost frame in the watched library, or the caller for host events
    uint64_t count;
    uint64_t longestWaitNs, totalWaitNs;
    std::vector<uintptr_t> stack; // the first event's stack, innermost first, probe frames left out
};

struct Snapshot
{
    std::vector<Site> sites;
    uint64_t sections = 0;          // sections entered, on all threads
    uint64_t firstSections = 0;     // of which were a thread's first
    uint64_t forbiddenInPlugin = 0; // forbidden events of the plug-in after a thread's first block
    uint64_t sitesDropped = 0;      // events counted but not kept for lack of room
};

/** Copies what was recorded. Call from a thread outside any section; allocates freely. */
Snapshot snapshot();

//==============================================================================
/** One stack frame made readable: "function + 0x12 (library)", the function from the library's
    symbol table (local symbols included, when the file has them) and demangled. */
std::string describeFrame (uintptr_t address);

/** True when the address lies in the library last given to watchLibrary(). */
bool isInWatchedLibrary (uintptr_t address) noexcept;
} // namespace orvane::realtime
