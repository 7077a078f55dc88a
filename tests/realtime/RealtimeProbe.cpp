// The probe's replacements of the C library's functions and its fixed event tables. See
// RealtimeProbe.h for what is watched and why.
//
// Rules for everything reachable from a replacement while a section is recorded: no allocation,
// no function-local static with a dynamic initialiser (its guard may lock), no thread_local that
// needs an initialiser call, nothing from the C++ library that may allocate. The thread state is
// in the initial-exec TLS model, which reads it at a fixed offset without calling __tls_get_addr.

#undef _FORTIFY_SOURCE

#include "RealtimeProbe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #error "The real-time probe replaces the allocator and cannot be built with a sanitizer"
#endif
#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #error "The real-time probe replaces the allocator and cannot be built with a sanitizer"
 #endif
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// The C library's own allocator entry points. The replacements call these directly instead of
// asking dlsym for the next malloc, so allocation works before anything is resolved, and dlsym may
// allocate without landing in an unresolved replacement.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
    void __libc_free (void*);
}

namespace orvane::realtime
{
namespace
{
//==============================================================================
// Every watched function: its name, its kind, and the symbol version to ask the C library for
// where the unversioned name could give an old one (the condition variable functions keep a
// pre-2.3.2 version for old binaries).
#define ORVANE_WATCHED_FUNCTIONS(X)                                                                      \
    X (malloc, allocation, nullptr)                                                                      \
    X (calloc, allocation, nullptr)                                                                      \
    X (realloc, allocation, nullptr)                                                                     \
    X (reallocarray, allocation, nullptr)                                                                \
    X (memalign, allocation, nullptr)                                                                    \
    X (posix_memalign, allocation, nullptr)                                                              \
    X (aligned_alloc, allocation, nullptr)                                                               \
    X (valloc, allocation, nullptr)                                                                      \
    X (pvalloc, allocation, nullptr)                                                                     \
    X (free, release, nullptr)                                                                           \
    X (pthread_mutex_lock, lock, nullptr)                                                                \
    X (pthread_mutex_trylock, lock, nullptr)                                                             \
    X (pthread_mutex_timedlock, lock, nullptr)                                                           \
    X (pthread_mutex_clocklock, lock, nullptr)                                                           \
    X (pthread_rwlock_rdlock, lock, nullptr)                                                             \
    X (pthread_rwlock_wrlock, lock, nullptr)                                                             \
    X (pthread_rwlock_tryrdlock, lock, nullptr)                                                          \
    X (pthread_rwlock_trywrlock, lock, nullptr)                                                          \
    X (pthread_rwlock_timedrdlock, lock, nullptr)                                                        \
    X (pthread_rwlock_timedwrlock, lock, nullptr)                                                        \
    X (pthread_rwlock_clockrdlock, lock, nullptr)                                                        \
    X (pthread_rwlock_clockwrlock, lock, nullptr)                                                        \
    X (pthread_spin_lock, lock, nullptr)                                                                 \
    X (pthread_spin_trylock, lock, nullptr)                                                              \
    X (pthread_cond_wait, wait, "GLIBC_2.3.2")                                                           \
    X (pthread_cond_timedwait, wait, "GLIBC_2.3.2")                                                      \
    X (pthread_cond_clockwait, wait, nullptr)                                                            \
    X (sem_wait, wait, nullptr)                                                                          \
    X (sem_timedwait, wait, nullptr)                                                                     \
    X (sem_clockwait, wait, nullptr)                                                                     \
    X (pthread_join, wait, nullptr)                                                                      \
    X (nanosleep, sleep, nullptr)                                                                        \
    X (clock_nanosleep, sleep, nullptr)                                                                  \
    X (usleep, sleep, nullptr)                                                                           \
    X (sleep, sleep, nullptr)                                                                            \
    X (sched_yield, sleep, nullptr)                                                                      \
    X (read, syscall, nullptr)                                                                           \
    X (write, syscall, nullptr)                                                                          \
    X (readv, syscall, nullptr)                                                                          \
    X (writev, syscall, nullptr)                                                                         \
    X (pread, syscall, nullptr)                                                                          \
    X (pread64, syscall, nullptr)                                                                        \
    X (pwrite, syscall, nullptr)                                                                         \
    X (pwrite64, syscall, nullptr)                                                                       \
    X (open, syscall, nullptr)                                                                           \
    X (open64, syscall, nullptr)                                                                         \
    X (openat, syscall, nullptr)                                                                         \
    X (openat64, syscall, nullptr)                                                                       \
    X (creat, syscall, nullptr)                                                                          \
    X (close, syscall, nullptr)                                                                          \
    X (ioctl, syscall, nullptr)                                                                          \
    X (fcntl, syscall, nullptr)                                                                          \
    X (poll, syscall, nullptr)                                                                           \
    X (ppoll, syscall, nullptr)                                                                          \
    X (select, syscall, nullptr)                                                                         \
    X (pselect, syscall, nullptr)                                                                        \
    X (epoll_wait, syscall, nullptr)                                                                     \
    X (epoll_pwait, syscall, nullptr)                                                                    \
    X (mmap, syscall, nullptr)                                                                           \
    X (mmap64, syscall, nullptr)                                                                         \
    X (munmap, syscall, nullptr)                                                                         \
    X (mremap, syscall, nullptr)                                                                         \
    X (mprotect, syscall, nullptr)                                                                       \
    X (madvise, syscall, nullptr)                                                                        \
    X (syscall, syscall, nullptr)                                                                        \
    X (send, syscall, nullptr)                                                                           \
    X (sendto, syscall, nullptr)                                                                         \
    X (sendmsg, syscall, nullptr)                                                                        \
    X (recv, syscall, nullptr)                                                                           \
    X (recvfrom, syscall, nullptr)                                                                       \
    X (recvmsg, syscall, nullptr)                                                                        \
    X (stat, syscall, nullptr)                                                                           \
    X (fstat, syscall, nullptr)                                                                          \
    X (lstat, syscall, nullptr)                                                                          \
    X (fstatat, syscall, nullptr)                                                                        \
    X (stat64, syscall, nullptr)                                                                         \
    X (fstat64, syscall, nullptr)                                                                        \
    X (lstat64, syscall, nullptr)                                                                        \
    X (fstatat64, syscall, nullptr)                                                                      \
    X (statx, syscall, nullptr)                                                                          \
    X (access, syscall, nullptr)                                                                         \
    X (faccessat, syscall, nullptr)                                                                      \
    X (eventfd_write, syscall, nullptr)                                                                  \
    X (eventfd_read, syscall, nullptr)                                                                   \
    X (pipe, syscall, nullptr)                                                                           \
    X (pipe2, syscall, nullptr)                                                                          \
    X (getrandom, syscall, nullptr)                                                                      \
    X (getpid, syscall, nullptr)                                                                         \
    X (gettid, syscall, nullptr)                                                                         \
    X (fopen, syscall, nullptr)                                                                          \
    X (fopen64, syscall, nullptr)                                                                        \
    X (fclose, syscall, nullptr)                                                                         \
    X (fflush, syscall, nullptr)

// One enumerator per watched function, in table order, with count last. makeKey keeps 13 bits of
// it, which leaves room for 8192 functions.
enum class Fn : uint16_t
{
#define ORVANE_ENUM_ENTRY(name, kind, version) name,
    ORVANE_WATCHED_FUNCTIONS (ORVANE_ENUM_ENTRY)
#undef ORVANE_ENUM_ENTRY
        count
};

// One row per watched function: its name for dlsym, its kind for the report, and the symbol
// version to ask for first, or nullptr.
struct FunctionInfo
{
    const char* name;
    Kind kind;
    const char* version;
};

// Indexed by Fn. Both are expanded from the same macro, so their orders match, and the
// static_assert below checks that the counts do too.
constexpr FunctionInfo functionInfo[] = {
#define ORVANE_INFO_ENTRY(name, kind, version) {#name, Kind::kind, version},
    ORVANE_WATCHED_FUNCTIONS (ORVANE_INFO_ENTRY)
#undef ORVANE_INFO_ENTRY
};

constexpr auto numFunctions = (size_t)Fn::count;
static_assert (sizeof (functionInfo) / sizeof (functionInfo[0]) == numFunctions);

//==============================================================================
// The C library's own functions, found once with dlsym (RTLD_NEXT) and kept here. The allocator
// needs none of them: it forwards to the __libc_* entry points, so dlsym may allocate freely.
std::atomic<void*> realFunctions[numFunctions];

// Tries the versioned symbol first, so the condition variable functions get their current version,
// and falls back to the plain name. RTLD_NEXT looks only in objects after the probe's own, so it
// finds the C library's definition rather than the replacement. The result is stored even when
// null, and a null entry is looked up again on the next call.
void* resolveReal (Fn fn) noexcept
{
    const auto& info = functionInfo[(size_t)fn];
    void* found = info.version != nullptr ? dlvsym (RTLD_NEXT, info.name, info.version) : nullptr;
    if (found == nullptr)
        found = dlsym (RTLD_NEXT, info.name);
    realFunctions[(size_t)fn].store (found, std::memory_order_release);
    return found;
}

template <typename Function>
Function real (Fn fn) noexcept
{
    // The acquire load pairs with resolveReal's release store. startProbe fills every
    // non-allocator entry in advance, so lazy resolution with dlsym normally happens outside
    // sections.
    auto* found = realFunctions[(size_t)fn].load (std::memory_order_acquire);
    if (found == nullptr)
        found = resolveReal (fn);
    return reinterpret_cast<Function> (found);
}

//==============================================================================
struct ThreadState
{
    // Set by enter and cleared by leave; watching() reads it together with busy.
    bool inSection;
    // Set by each enter: true only in this thread's first section since the last reset.
    bool inFirstBlock;
    int busy; // > 0 while the probe itself runs on this thread: its own calls are not events
    uint64_t generation; // the reset() this thread's sections count from
    // Sections this thread has entered in its generation; zero means the next one is the first
    // block.
    uint64_t sectionsEntered;
};

// Zero-initialised with no constructor. A new thread therefore starts outside any section with
// generation 0, which never equals the global value, so its first enter starts counting afresh.
__attribute__ ((tls_model ("initial-exec"))) thread_local ThreadState threadState{};

// Starts at 1 so that no thread's zero state matches it. Each reset() adds 1, which makes every
// thread's next enter a first block again.
std::atomic<uint64_t> generation{1};

// Events count only inside a section and outside the probe's own work, so record's backtrace and
// the probe's other calls don't record themselves.
inline bool watching() noexcept
{
    const auto& t = threadState;
    return t.inSection && t.busy == 0;
}

// clock_gettime isn't a watched function, so timing adds no events. Example: 2 s and 500 ns give
// 2000000500.
uint64_t nowNs() noexcept
{
    timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

//==============================================================================
struct AddressRange
{
    // A half-open span [begin, end). With both at 0, as after reset or a failed watchLibrary, it
    // contains no address.
    std::atomic<uintptr_t> begin{0}, end{0};

    bool contains (uintptr_t address) const noexcept
    {
        return address >= begin.load (std::memory_order_relaxed) && address < end.load (std::memory_order_relaxed);
    }
};

// watchedLibrary is set by watchLibrary and cleared by reset. probeLibrary is set once, by
// startProbe, to the object that holds the probe.
AddressRange watchedLibrary, probeLibrary;

// Asks findObjectRange for the object whose path contains pathFragment or, when pathFragment is
// null, the one whose range contains containedAddress. found says whether begin and end were
// filled in.
struct RangeSearch
{
    const char* pathFragment;
    uintptr_t containedAddress;
    uintptr_t begin = 0, end = 0;
    bool found = false;
};

/** The span from the lowest to the highest loadable segment of one loaded object. */
int findObjectRange (dl_phdr_info* info, size_t, void* data)
{
    // Called by dl_iterate_phdr for each loaded object; returning 1 stops the walk, so the first
    // match wins. The span includes any gaps between segments. Example: load address
    // 0x7f0000000000 with segments at 0 (size 0x1000) and 0x3000 (size 0x500) gives
    // [0x7f0000000000, 0x7f0000003500).
    auto* search = static_cast<RangeSearch*> (data);
    uintptr_t begin = UINTPTR_MAX, end = 0;

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        begin = std::min<uintptr_t> (begin, info->dlpi_addr + segment.p_vaddr);
        end = std::max<uintptr_t> (end, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }

    const bool matches = search->pathFragment != nullptr
                             ? info->dlpi_name != nullptr && std::strstr (info->dlpi_name, search->pathFragment) != nullptr
                             : search->containedAddress >= begin && search->containedAddress < end;
    // An object without loadable segments keeps begin at UINTPTR_MAX and end at 0, so it never
    // matches.
    if (!matches || begin >= end)
        return 0;

    search->begin = begin;
    search->end = end;
    search->found = true;
    return 1;
}

//==============================================================================
// The event table: open addressing on a 64-bit key made of the place, the function, the phase and
// the owner. A slot is claimed once by compare-and-swap; its first event's stack is written by the
// thread that claimed it and published through stackReady.
constexpr int maxFrames = 64;
// A power of two, so the hash's top 11 bits index the table directly.
constexpr size_t tableSize = 2048;

// A key of 0 marks a free slot. Every thread that hits the slot updates its counters. depth and
// frames are written only by the thread that claimed the slot, before it sets stackReady.
struct Slot
{
    std::atomic<uint64_t> key;
    std::atomic<uint64_t> count, longestWaitNs, totalWaitNs;
    std::atomic<bool> stackReady;
    int depth;
    void* frames[maxFrames];
};

// Statics start zeroed, so every slot starts free.
Slot slots[tableSize];
// Global counts across all threads, cleared by reset and read by snapshot. sitesDropped counts
// events that found no slot left.
std::atomic<uint64_t> sectionsEntered{0}, firstSections{0}, forbiddenInPlugin{0}, sitesDropped{0};

// Set in every key, so even place 0, function 0 and both flags false give 0x8000 rather than 0.
// That keeps 0 free to mark an empty slot.
constexpr uint64_t occupiedBit = 1u << 15;

// Bits 16 and up hold the place, of which only the low 48 bits survive. Bit 15 is occupiedBit,
// bits 2 to 14 hold the function, bit 1 the first-block flag and bit 0 the plug-in flag. snapshot
// decodes the same layout.
uint64_t makeKey (uintptr_t place, Fn fn, bool inFirstBlock, bool inPlugin) noexcept
{
    return ((uint64_t)place << 16) | occupiedBit | ((uint64_t)fn << 2) | ((uint64_t)inFirstBlock << 1)
           | (uint64_t)inPlugin;
}

// Linear probing from a hashed start. An equal key returns its slot, and a free slot is claimed by
// compare-and-swap. If another thread wins the race with the same key, that slot is used; with a
// different key the search goes on. After 2048 probes with no match, it returns nullptr and the
// event counts only as dropped.
Slot* slotFor (uint64_t key, bool& claimed) noexcept
{
    claimed = false;
    // The product's top 11 bits give 0 to 2047, so the modulo changes nothing here. It matters
    // only when the probe wraps from 2047 back to 0.
    auto index = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 53) % tableSize;

    for (size_t probe = 0; probe < tableSize; ++probe, index = (index + 1) % tableSize)
    {
        auto& slot = slots[index];
        auto current = slot.key.load (std::memory_order_acquire);
        if (current == key)
            return &slot;
        if (current == 0)
        {
            // On failure, compare_exchange_strong writes the key it found into current, which the
            // next check reads.
            if (slot.key.compare_exchange_strong (current, key, std::memory_order_acq_rel))
            {
                claimed = true;
                return &slot;
            }
            if (current == key)
                return &slot;
        }
    }
    return nullptr;
}

// A lock-free maximum. A failed weak exchange reloads current, and the loop ends once candidate is
// no longer larger. Example: with 3 ms stored, a candidate of 5 ms stores 5 ms, and a candidate of
// 2 ms writes nothing.
void raiseTo (std::atomic<uint64_t>& value, uint64_t candidate) noexcept
{
    auto current = value.load (std::memory_order_relaxed);
    while (candidate > current && !value.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}

void record (Fn fn, uint64_t waitNs) noexcept
{
    auto& t = threadState;
    // Raising busy first keeps the calls record makes, backtrace among them, from being recorded
    // in turn.
    ++t.busy;

    void* frames[maxFrames];
    const int depth = backtrace (frames, maxFrames);

    int first = 0;
    // Skips the probe's own frames (record, watchedCall, the replacement), so place starts at the
    // code that called the watched function.
    while (first < depth && probeLibrary.contains ((uintptr_t)frames[first]))
        ++first;

    // If every frame belongs to the probe, place is 0.
    uintptr_t place = first < depth ? (uintptr_t)frames[first] : 0;
    bool inPlugin = false;
    // The innermost frame inside the watched library decides. The event then counts for the
    // plug-in and is keyed by that frame, even when host code the plug-in called made the call.
    // Otherwise place stays at the first caller outside the probe.
    for (int i = first; i < depth; ++i)
    {
        if (watchedLibrary.contains ((uintptr_t)frames[i]))
        {
            inPlugin = true;
            place = (uintptr_t)frames[i];
            break;
        }
    }

    const auto kind = functionInfo[(size_t)fn].kind;
    // Only plug-in events outside the first block, of kinds that isForbidden accepts, add to the
    // forbidden count.
    if (inPlugin && !t.inFirstBlock && isForbidden (kind))
        forbiddenInPlugin.fetch_add (1, std::memory_order_relaxed);

    bool claimed = false;
    // Events with the same place, function and flags share one slot, so repeated calls from one
    // spot add to its count.
    if (auto* slot = slotFor (makeKey (place, fn, t.inFirstBlock, inPlugin), claimed))
    {
        if (claimed)
        {
            // The kept stack starts at the first frame outside the probe, not at place.
            slot->depth = depth - first;
            std::memcpy (slot->frames, frames + first, sizeof (void*) * (size_t)slot->depth);
            // The release store pairs with snapshot's acquire load, so a reader that sees true
            // also sees depth and frames.
            slot->stackReady.store (true, std::memory_order_release);
        }
        slot->count.fetch_add (1, std::memory_order_relaxed);
        slot->totalWaitNs.fetch_add (waitNs, std::memory_order_relaxed);
        raiseTo (slot->longestWaitNs, waitNs);
    }
    else
    {
        sitesDropped.fetch_add (1, std::memory_order_relaxed);
    }

    --t.busy;
}

/** Calls the C library's function and, inside a section, records the call with its duration. */
template <typename Function, typename... Args>
auto watchedCall (Fn fn, Args... args) noexcept
{
    // Resolves the real function before checking watching(), so calls outside sections are
    // forwarded too. Inside a section the call is timed; for locks and waits that time includes
    // any time spent blocked. errno is saved after the call and restored after record, so the
    // caller sees what the real function left. busy isn't raised around the real call, so watched
    // functions it reaches through the replacements are recorded as well.
    const auto function = real<Function> (fn);
    if (!watching())
        return function (args...);

    const auto start = nowNs();
    const auto result = function (args...);
    const auto elapsed = nowNs() - start;
    const auto savedErrno = errno;
    record (fn, elapsed);
    errno = savedErrno;
    return result;
}

/** For the allocator, which forwards to the __libc_* entry points. */
template <typename Result>
Result recordAllocation (Fn fn, Result result) noexcept
{
    // The allocation is already done when this runs, because its result is an argument. The event
    // is recorded with no wait time, errno is kept, and the result passes through unchanged.
    if (watching())
    {
        const auto savedErrno = errno;
        record (fn, 0);
        errno = savedErrno;
    }
    return result;
}

//==============================================================================
__attribute__ ((constructor (101))) void startProbe()
{
    // The constructor priority 101 runs this before constructors that have no priority. It
    // resolves every function except the allocator's in advance and finds the probe's own range
    // from the address of startProbe. busy is raised so that none of this is recorded.
    ++threadState.busy;

    // Allocation and release are skipped because their replacements call the __libc_* entry points
    // and never read realFunctions.
    for (size_t i = 0; i < numFunctions; ++i)
        if (functionInfo[i].kind != Kind::allocation && functionInfo[i].kind != Kind::release)
            resolveReal ((Fn)i);

    // backtrace() loads the unwinder on its first call; that happens here, outside any section.
    void* frames[4];
    backtrace (frames, 4);

    RangeSearch self{nullptr, (uintptr_t)&startProbe};
    dl_iterate_phdr (findObjectRange, &self);
    probeLibrary.begin = self.begin;
    probeLibrary.end = self.end;

    --threadState.busy;
}
} // namespace

//==============================================================================
const char* kindName (Kind kind) noexcept
{
    // Short labels for reports, with "?" for any value outside the six kinds.
    switch (kind)
    {
        case Kind::allocation: return "alloc";
        case Kind::release: return "free";
        case Kind::lock: return "lock";
        case Kind::wait: return "wait";
        case Kind::sleep: return "sleep";
        case Kind::syscall: return "syscall";
    }
    return "?";
}

void enter() noexcept
{
    // A thread whose generation is older than the global one starts counting its sections again.
    // Example: after a reset the global value is 2, so a thread still at 1 sets its count to 0 and
    // this section is its first block. Its next enter sees 2 and a count of 1, so that section is
    // a later block. Sections don't nest: one leave ends the section.
    auto& t = threadState;
    const auto current = generation.load (std::memory_order_acquire);
    if (t.generation != current)
    {
        t.generation = current;
        t.sectionsEntered = 0;
    }

    t.inFirstBlock = t.sectionsEntered == 0;
    ++t.sectionsEntered;
    sectionsEntered.fetch_add (1, std::memory_order_relaxed);
    if (t.inFirstBlock)
        firstSections.fetch_add (1, std::memory_order_relaxed);
    // inSection is set last, after the counters, so nothing enter does is watched.
    t.inSection = true;
}

void leave() noexcept
{
    threadState.inSection = false;
}

// When nothing matches, the range is cleared and false is returned, so a failed call also stops
// watching the previous library. busy keeps anything watched that the search calls from being
// recorded.
bool watchLibrary (const char* pathFragment)
{
    ++threadState.busy;
    RangeSearch search{pathFragment, 0};
    dl_iterate_phdr (findObjectRange, &search);
    watchedLibrary.begin = search.found ? search.begin : 0;
    watchedLibrary.end = search.found ? search.end : 0;
    --threadState.busy;
    return search.found;
}

bool isInWatchedLibrary (uintptr_t address) noexcept
{
    return watchedLibrary.contains (address);
}

// Clears every slot, storing the key last with release. It also clears the watched range, so
// watchLibrary must be called again, and bumps generation so that each thread's next section is a
// first block.
void reset() noexcept
{
    for (auto& slot : slots)
    {
        slot.stackReady.store (false, std::memory_order_relaxed);
        slot.count = 0;
        slot.longestWaitNs = 0;
        slot.totalWaitNs = 0;
        slot.depth = 0;
        slot.key.store (0, std::memory_order_release);
    }
    sectionsEntered = 0;
    firstSections = 0;
    forbiddenInPlugin = 0;
    sitesDropped = 0;
    watchedLibrary.begin = 0;
    watchedLibrary.end = 0;
    generation.fetch_add (1, std::memory_order_acq_rel);
}

// For four sample names, asks the global lookup which definition a caller would get and checks
// that each lies in the probe's own object. Any name that resolves elsewhere, or not at all, gives
// false.
bool isInterposing() noexcept
{
    ++threadState.busy;
    bool allOurs = true;
    for (const auto* name : {"malloc", "free", "pthread_mutex_lock", "write"})
    {
        Dl_info info{};
        auto* resolved = dlsym (RTLD_DEFAULT, name);
        allOurs = allOurs && resolved != nullptr && dladdr (resolved, &info) != 0
                  && probeLibrary.contains ((uintptr_t)resolved);
    }
    --threadState.busy;
    return allOurs;
}

// Reads the counters first and then each slot in turn, so events arriving in between may show in
// sites but not in the counters. It allocates for its result, so it belongs outside sections, on a
// reporting thread.
Snapshot snapshot()
{
    Snapshot result;
    result.sections = sectionsEntered.load();
    result.firstSections = firstSections.load();
    result.forbiddenInPlugin = forbiddenInPlugin.load();
    result.sitesDropped = sitesDropped.load();

    for (auto& slot : slots)
    {
        const auto key = slot.key.load (std::memory_order_acquire);
        if (key == 0)
            continue;

        // Decodes makeKey's layout: the function from bits 2 to 14, the plug-in flag from bit 0,
        // the first-block flag from bit 1 and the place from bit 16 up.
        const auto fn = (size_t)((key >> 2) & 0x1fff);
        Site site{functionInfo[fn].kind,
                  functionInfo[fn].name,
                  (key & 1) != 0,
                  (key & 2) != 0,
                  (uintptr_t)(key >> 16),
                  slot.count.load(),
                  slot.longestWaitNs.load(),
                  slot.totalWaitNs.load(),
                  {}};

        // A slot that is claimed but not yet published gives a site with an empty stack.
        if (slot.stackReady.load (std::memory_order_acquire))
            for (int i = 0; i < slot.depth; ++i)
                site.stack.push_back ((uintptr_t)slot.frames[i]);

        result.sites.push_back (std::move (site));
    }
    return result;
}
} // namespace orvane::realtime

//==============================================================================
// The replacements. Each keeps the C library's signature; the variadic ones read their optional
// argument as the C library itself does.

using orvane::realtime::Fn;
using orvane::realtime::real;
using orvane::realtime::recordAllocation;
using orvane::realtime::watchedCall;

// Defined with the C library's names and signatures. When the probe comes first in the lookup, as
// isInterposing checks, calls to these names that go through the global lookup land here.
extern "C"
{
    //==============================================================================
    void* malloc (size_t size)
    {
        // __libc_malloc runs before recordAllocation, so the event is recorded after the
        // allocation and the result is unchanged.
        return recordAllocation (Fn::malloc, __libc_malloc (size));
    }

    void* calloc (size_t count, size_t size)
    {
        return recordAllocation (Fn::calloc, __libc_calloc (count, size));
    }

    void* realloc (void* p, size_t size)
    {
        return recordAllocation (Fn::realloc, __libc_realloc (p, size));
    }

    void* reallocarray (void* p, size_t count, size_t size)
    {
        // A product that would overflow size_t is rejected without allocating or recording.
        // Example with a 64-bit size_t: count 2^62 with size 8 exceeds SIZE_MAX / 8 and fails with
        // ENOMEM.
        if (size != 0 && count > SIZE_MAX / size)
        {
            errno = ENOMEM;
            return nullptr;
        }
        return recordAllocation (Fn::reallocarray, __libc_realloc (p, count * size));
    }

    void* memalign (size_t alignment, size_t size)
    {
        return recordAllocation (Fn::memalign, __libc_memalign (alignment, size));
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        // Invalid alignments return EINVAL without being recorded. With 8-byte pointers, 24 fails
        // as not a power of two and 4 fails as not a multiple of the pointer size.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
            return EINVAL;
        auto* p = __libc_memalign (alignment, size);
        // A failed non-empty allocation is recorded and returns ENOMEM, leaving *result untouched.
        // A null result for size 0 counts as success.
        if (p == nullptr && size != 0)
            return recordAllocation (Fn::posix_memalign, ENOMEM);
        *result = p;
        return recordAllocation (Fn::posix_memalign, 0);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        // Forwards to memalign with no alignment check of its own.
        return recordAllocation (Fn::aligned_alloc, __libc_memalign (alignment, size));
    }

    void* valloc (size_t size)
    {
        return recordAllocation (Fn::valloc, __libc_valloc (size));
    }

    void* pvalloc (size_t size)
    {
        return recordAllocation (Fn::pvalloc, __libc_pvalloc (size));
    }

    void free (void* p)
    {
        // free(nullptr) returns before recording, so it is never an event.
        if (p == nullptr)
            return;
        __libc_free (p);
        // The release is recorded after __libc_free returns, with a wait of 0 like every allocator
        // event.
        recordAllocation (Fn::free, 0);
    }

    //==============================================================================
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        // For the lock functions, the recorded wait is the time the real call took, including any
        // time blocked on a holder.
        return watchedCall<decltype (&pthread_mutex_lock)> (Fn::pthread_mutex_lock, m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        return watchedCall<decltype (&pthread_mutex_trylock)> (Fn::pthread_mutex_trylock, m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* until)
    {
        return watchedCall<decltype (&pthread_mutex_timedlock)> (Fn::pthread_mutex_timedlock, m, until);
    }

    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t clock, const timespec* until)
    {
        return watchedCall<decltype (&pthread_mutex_clocklock)> (Fn::pthread_mutex_clocklock, m, clock, until);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        return watchedCall<decltype (&pthread_rwlock_rdlock)> (Fn::pthread_rwlock_rdlock, l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        return watchedCall<decltype (&pthread_rwlock_wrlock)> (Fn::pthread_rwlock_wrlock, l);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
    {
        return watchedCall<decltype (&pthread_rwlock_tryrdlock)> (Fn::pthread_rwlock_tryrdlock, l);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
    {
        return watchedCall<decltype (&pthread_rwlock_trywrlock)> (Fn::pthread_rwlock_trywrlock, l);
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* until)
    {
        return watchedCall<decltype (&pthread_rwlock_timedrdlock)> (Fn::pthread_rwlock_timedrdlock, l, until);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* until)
    {
        return watchedCall<decltype (&pthread_rwlock_timedwrlock)> (Fn::pthread_rwlock_timedwrlock, l, until);
    }

    int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t clock, const timespec* until)
    {
        return watchedCall<decltype (&pthread_rwlock_clockrdlock)> (Fn::pthread_rwlock_clockrdlock, l, clock,
                                                                      until);
    }

    int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t clock, const timespec* until)
    {
        return watchedCall<decltype (&pthread_rwlock_clockwrlock)> (Fn::pthread_rwlock_clockwrlock, l, clock,
                                                                      until);
    }

    int pthread_spin_lock (pthread_spinlock_t* l)
    {
        return watchedCall<decltype (&pthread_spin_lock)> (Fn::pthread_spin_lock, l);
    }

    int pthread_spin_trylock (pthread_spinlock_t* l)
    {
        return watchedCall<decltype (&pthread_spin_trylock)> (Fn::pthread_spin_trylock, l);
    }

    //==============================================================================
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        // This one and pthread_cond_timedwait resolve the GLIBC_2.3.2 version first, as their
        // table rows ask.
        return watchedCall<decltype (&pthread_cond_wait)> (Fn::pthread_cond_wait, c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* until)
    {
        return watchedCall<decltype (&pthread_cond_timedwait)> (Fn::pthread_cond_timedwait, c, m, until);
    }

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* until)
    {
        return watchedCall<decltype (&pthread_cond_clockwait)> (Fn::pthread_cond_clockwait, c, m, clock, until);
    }

    int sem_wait (sem_t* s)
    {
        return watchedCall<decltype (&sem_wait)> (Fn::sem_wait, s);
    }

    int sem_timedwait (sem_t* s, const timespec* until)
    {
        return watchedCall<decltype (&sem_timedwait)> (Fn::sem_timedwait, s, until);
    }

    int sem_clockwait (sem_t* s, clockid_t clock, const timespec* until)
    {
        return watchedCall<decltype (&sem_clockwait)> (Fn::sem_clockwait, s, clock, until);
    }

    int pthread_join (pthread_t thread, void** result)
    {
        return watchedCall<decltype (&pthread_join)> (Fn::pthread_join, thread, result);
    }

    //==============================================================================
    int nanosleep (const timespec* duration, timespec* remaining)
    {
        return watchedCall<decltype (&nanosleep)> (Fn::nanosleep, duration, remaining);
    }

    int clock_nanosleep (clockid_t clock, int flags, const timespec* duration, timespec* remaining)
    {
        return watchedCall<decltype (&clock_nanosleep)> (Fn::clock_nanosleep, clock, flags, duration, remaining);
    }

    int usleep (useconds_t microseconds)
    {
        return watchedCall<decltype (&usleep)> (Fn::usleep, microseconds);
    }

    unsigned int sleep (unsigned int seconds)
    {
        return watchedCall<decltype (&sleep)> (Fn::sleep, seconds);
    }

    int sched_yield()
    {
        return watchedCall<decltype (&sched_yield)> (Fn::sched_yield);
    }

    //==============================================================================
    ssize_t read (int fd, void* buffer, size_t size)
    {
        return watchedCall<decltype (&read)> (Fn::read, fd, buffer, size);
    }

    ssize_t write (int fd, const void* buffer, size_t size)
    {
        return watchedCall<decltype (&write)> (Fn::write, fd, buffer, size);
    }

    ssize_t readv (int fd, const iovec* parts, int count)
    {
        return watchedCall<decltype (&readv)> (Fn::readv, fd, parts, count);
    }

    ssize_t writev (int fd, const iovec* parts, int count)
    {
        return watchedCall<decltype (&writev)> (Fn::writev, fd, parts, count);
    }

    ssize_t pread (int fd, void* buffer, size_t size, off_t offset)
    {
        return watchedCall<decltype (&pread)> (Fn::pread, fd, buffer, size, offset);
    }

    ssize_t pread64 (int fd, void* buffer, size_t size, off64_t offset)
    {
        return watchedCall<decltype (&pread64)> (Fn::pread64, fd, buffer, size, offset);
    }

    ssize_t pwrite (int fd, const void* buffer, size_t size, off_t offset)
    {
        return watchedCall<decltype (&pwrite)> (Fn::pwrite, fd, buffer, size, offset);
    }

    ssize_t pwrite64 (int fd, const void* buffer, size_t size, off64_t offset)
    {
        return watchedCall<decltype (&pwrite64)> (Fn::pwrite64, fd, buffer, size, offset);
    }

    // open's mode argument is there only when the flags create a file.
    static mode_t modeArgument (int flags, va_list& arguments) noexcept
    {
        // O_TMPFILE shares bits with O_DIRECTORY, so only the full O_TMPFILE mask means a
        // temporary file. When no file is created, the mode is not read from the list and 0 is
        // passed instead.
        return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg (arguments, mode_t) : 0;
    }

    int open (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeArgument (flags, arguments);
        va_end (arguments);
        // The real open is called as a variadic function, with the mode always passed.
        return watchedCall<int (*) (const char*, int, ...)> (Fn::open, path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeArgument (flags, arguments);
        va_end (arguments);
        return watchedCall<int (*) (const char*, int, ...)> (Fn::open64, path, flags, mode);
    }

    int openat (int folder, const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeArgument (flags, arguments);
        va_end (arguments);
        return watchedCall<int (*) (int, const char*, int, ...)> (Fn::openat, folder, path, flags, mode);
    }

    int openat64 (int folder, const char* path, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        const auto mode = modeArgument (flags, arguments);
        va_end (arguments);
        return watchedCall<int (*) (int, const char*, int, ...)> (Fn::openat64, folder, path, flags, mode);
    }

    int creat (const char* path, mode_t mode)
    {
        return watchedCall<decltype (&creat)> (Fn::creat, path, mode);
    }

    int close (int fd)
    {
        return watchedCall<decltype (&close)> (Fn::close, fd);
    }

    int ioctl (int fd, unsigned long request, ...)
    {
        va_list arguments;
        va_start (arguments, request);
        // The one optional argument is read as a pointer-sized value whatever the request and
        // passed on as it is; fcntl below does the same.
        auto* argument = va_arg (arguments, void*);
        va_end (arguments);
        return watchedCall<int (*) (int, unsigned long, ...)> (Fn::ioctl, fd, request, argument);
    }

    int fcntl (int fd, int command, ...)
    {
        va_list arguments;
        va_start (arguments, command);
        auto* argument = va_arg (arguments, void*);
        va_end (arguments);
        return watchedCall<int (*) (int, int, ...)> (Fn::fcntl, fd, command, argument);
    }

    int poll (pollfd* fds, nfds_t count, int timeoutMs)
    {
        return watchedCall<decltype (&poll)> (Fn::poll, fds, count, timeoutMs);
    }

    int ppoll (pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
    {
        return watchedCall<decltype (&ppoll)> (Fn::ppoll, fds, count, timeout, mask);
    }

    int select (int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout)
    {
        return watchedCall<decltype (&select)> (Fn::select, count, readable, writable, failed, timeout);
    }

    int pselect (int count, fd_set* readable, fd_set* writable, fd_set* failed, const timespec* timeout,
                 const sigset_t* mask)
    {
        return watchedCall<decltype (&pselect)> (Fn::pselect, count, readable, writable, failed, timeout, mask);
    }

    int epoll_wait (int fd, epoll_event* events, int maxEvents, int timeoutMs)
    {
        return watchedCall<decltype (&epoll_wait)> (Fn::epoll_wait, fd, events, maxEvents, timeoutMs);
    }

    int epoll_pwait (int fd, epoll_event* events, int maxEvents, int timeoutMs, const sigset_t* mask)
    {
        return watchedCall<decltype (&epoll_pwait)> (Fn::epoll_pwait, fd, events, maxEvents, timeoutMs, mask);
    }

    void* mmap (void* address, size_t size, int protection, int flags, int fd, off_t offset)
    {
        return watchedCall<decltype (&mmap)> (Fn::mmap, address, size, protection, flags, fd, offset);
    }

    void* mmap64 (void* address, size_t size, int protection, int flags, int fd, off64_t offset)
    {
        return watchedCall<decltype (&mmap64)> (Fn::mmap64, address, size, protection, flags, fd, offset);
    }

    int munmap (void* address, size_t size)
    {
        return watchedCall<decltype (&munmap)> (Fn::munmap, address, size);
    }

    void* mremap (void* address, size_t oldSize, size_t newSize, int flags, ...)
    {
        va_list arguments;
        va_start (arguments, flags);
        // The new address is read only with MREMAP_FIXED, the only case in which it is passed.
        auto* newAddress = (flags & MREMAP_FIXED) != 0 ? va_arg (arguments, void*) : nullptr;
        va_end (arguments);
        return watchedCall<void* (*) (void*, size_t, size_t, int, ...)> (Fn::mremap, address, oldSize, newSize,
                                                                        flags, newAddress);
    }

    int mprotect (void* address, size_t size, int protection)
    {
        return watchedCall<decltype (&mprotect)> (Fn::mprotect, address, size, protection);
    }

    int madvise (void* address, size_t size, int advice)
    {
        return watchedCall<decltype (&madvise)> (Fn::madvise, address, size, advice);
    }

    long syscall (long number, ...)
    {
        va_list arguments;
        va_start (arguments, number);
        // Six arguments are read for every system call number, six being the most a Linux system
        // call takes, and all six are passed on.
        long a[6];
        for (auto& argument : a)
            argument = va_arg (arguments, long);
        va_end (arguments);
        return watchedCall<long (*) (long, ...)> (Fn::syscall, number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }

    ssize_t send (int fd, const void* buffer, size_t size, int flags)
    {
        return watchedCall<decltype (&send)> (Fn::send, fd, buffer, size, flags);
    }

    ssize_t sendto (int fd, const void* buffer, size_t size, int flags, const sockaddr* to, socklen_t toLength)
    {
        return watchedCall<decltype (&sendto)> (Fn::sendto, fd, buffer, size, flags, to, toLength);
    }

    ssize_t sendmsg (int fd, const msghdr* message, int flags)
    {
        return watchedCall<decltype (&sendmsg)> (Fn::sendmsg, fd, message, flags);
    }

    ssize_t recv (int fd, void* buffer, size_t size, int flags)
    {
        return watchedCall<decltype (&recv)> (Fn::recv, fd, buffer, size, flags);
    }

    ssize_t recvfrom (int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* fromLength)
    {
        return watchedCall<decltype (&recvfrom)> (Fn::recvfrom, fd, buffer, size, flags, from, fromLength);
    }

    ssize_t recvmsg (int fd, msghdr* message, int flags)
    {
        return watchedCall<decltype (&recvmsg)> (Fn::recvmsg, fd, message, flags);
    }

    int stat (const char* path, struct stat* result)
    {
        return watchedCall<decltype (&stat)> (Fn::stat, path, result);
    }

    int fstat (int fd, struct stat* result)
    {
        return watchedCall<decltype (&fstat)> (Fn::fstat, fd, result);
    }

    int lstat (const char* path, struct stat* result)
    {
        return watchedCall<decltype (&lstat)> (Fn::lstat, path, result);
    }

    int fstatat (int folder, const char* path, struct stat* result, int flags)
    {
        return watchedCall<decltype (&fstatat)> (Fn::fstatat, folder, path, result, flags);
    }

    int stat64 (const char* path, struct stat64* result)
    {
        return watchedCall<decltype (&stat64)> (Fn::stat64, path, result);
    }

    int fstat64 (int fd, struct stat64* result)
    {
        return watchedCall<decltype (&fstat64)> (Fn::fstat64, fd, result);
    }

    int lstat64 (const char* path, struct stat64* result)
    {
        return watchedCall<decltype (&lstat64)> (Fn::lstat64, path, result);
    }

    int fstatat64 (int folder, const char* path, struct stat64* result, int flags)
    {
        return watchedCall<decltype (&fstatat64)> (Fn::fstatat64, folder, path, result, flags);
    }

    int statx (int folder, const char* path, int flags, unsigned int mask, struct statx* result)
    {
        return watchedCall<decltype (&statx)> (Fn::statx, folder, path, flags, mask, result);
    }

    int access (const char* path, int mode)
    {
        return watchedCall<decltype (&access)> (Fn::access, path, mode);
    }

    int faccessat (int folder, const char* path, int mode, int flags)
    {
        return watchedCall<decltype (&faccessat)> (Fn::faccessat, folder, path, mode, flags);
    }

    int eventfd_write (int fd, eventfd_t value)
    {
        return watchedCall<decltype (&eventfd_write)> (Fn::eventfd_write, fd, value);
    }

    int eventfd_read (int fd, eventfd_t* value)
    {
        return watchedCall<decltype (&eventfd_read)> (Fn::eventfd_read, fd, value);
    }

    int pipe (int fds[2])
    {
        return watchedCall<decltype (&pipe)> (Fn::pipe, fds);
    }

    int pipe2 (int fds[2], int flags)
    {
        return watchedCall<decltype (&pipe2)> (Fn::pipe2, fds, flags);
    }

    ssize_t getrandom (void* buffer, size_t size, unsigned int flags)
    {
        return watchedCall<decltype (&getrandom)> (Fn::getrandom, buffer, size, flags);
    }

    pid_t getpid()
    {
        // getpid and gettid are recorded as system calls, like the rest of this group.
        return watchedCall<decltype (&getpid)> (Fn::getpid);
    }

    pid_t gettid()
    {
        return watchedCall<decltype (&gettid)> (Fn::gettid);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        // The stdio functions may allocate or write inside the C library. Any such calls that
        // reach the replacements are recorded as events of their own.
        return watchedCall<decltype (&fopen)> (Fn::fopen, path, mode);
    }

    FILE* fopen64 (const char* path, const char* mode)
    {
        return watchedCall<decltype (&fopen64)> (Fn::fopen64, path, mode);
    }

    int fclose (FILE* file)
    {
        return watchedCall<decltype (&fclose)> (Fn::fclose, file);
    }

    int fflush (FILE* file)
    {
        return watchedCall<decltype (&fflush)> (Fn::fflush, file);
    }
}
