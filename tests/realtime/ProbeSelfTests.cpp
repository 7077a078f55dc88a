// The probe checked against a library of known behaviour: a small shared library loaded with
// dlopen stands in for the plug-in's binary. What it does inside a section must be seen and
// attributed to it; what it does outside, or what another thread does, must not be seen; what the
// host does inside a section is the host's; a thread's first section is kept apart.

#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace orvane::realtime;

namespace
{
/** The planted library, loaded once. */
struct Planted
{
    // RTLD_NOW binds every symbol at load time, so no lazy binding happens later inside a section.
    // RTLD_LOCAL keeps the library's symbols out of the global lookup. If loading fails, every
    // pointer stays null and SetUp reports dlerror.
    Planted()
    {
        handle = dlopen (ORVANE_PLANTED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        allocateAndRelease = (void (*) (size_t))dlsym (handle, "plantedAllocateAndRelease");
        write = (long (*) (int))dlsym (handle, "plantedWrite");
        lockAndUnlock = (void (*) (pthread_mutex_t*))dlsym (handle, "plantedLockAndUnlock");
        sleep = (void (*) (unsigned))dlsym (handle, "plantedSleep");
        callBack = (void (*) (void (*)()))dlsym (handle, "plantedCallBack");
    }

    static Planted& get()
    {
        // Loaded on the first call and never closed, so the function pointers stay valid for the
        // rest of the process.
        static Planted planted;
        return planted;
    }

    bool isValid() const
    {
        // All five entry points must be found; a library missing any one of them fails SetUp and
        // every test that asserts isValid.
        return allocateAndRelease != nullptr && write != nullptr && lockAndUnlock != nullptr && sleep != nullptr
               && callBack != nullptr;
    }

    void* handle = nullptr;
    void (*allocateAndRelease) (size_t) = nullptr;
    long (*write) (int) = nullptr;
    void (*lockAndUnlock) (pthread_mutex_t*) = nullptr;
    void (*sleep) (unsigned) = nullptr;
    void (*callBack) (void (*)()) = nullptr;
};

// Matched by watchLibrary as a substring of the paths of loaded objects.
constexpr const char* plantedFragment = "liborvane-realtime-planted";

// noinline keeps this as its own frame in the host program. The empty asm makes p look used, so
// the malloc and free can't be dropped.
__attribute__ ((noinline)) void hostAllocatesAndReleases()
{
    void* p = std::malloc (48);
    asm volatile ("" : : "r"(p) : "memory");
    std::free (p);
}

/** Where the action runs: on a fresh thread, outside any section, in the thread's first section,
    or in a later one (after an empty first section). */
enum class Where
{
    outside,
    firstBlock,
    laterBlock
};

// One site a case expects. It matches a recorded site on kind, function name and both flags.
struct Expected
{
    Kind kind;
    const char* function;
    bool inPlugin;
    bool inFirstBlock;
};

struct SelfCase
{
    const char* name;
    Where where;
    std::function<void()> action;
    std::vector<Expected> expected; // each must be recorded, and nothing else
    uint64_t forbidden;             // forbidden events of the planted library after the first block
};

// Created by the first SetUp and shared by all cases. The planted write goes to the write end, and
// nothing reads the pipe.
int pipeFds[2] = {-1, -1};
// Shared by the lock case and the timed-wait test. In the lock case nobody else holds it, so
// lockAndUnlock doesn't block there.
pthread_mutex_t contendedLock = PTHREAD_MUTEX_INITIALIZER;

// Rebuilt on every call; the lambdas hold a reference to the singleton, so copies stay valid. A
// later-block malloc and free add 2 to the forbidden count, while first-block and host events add
// nothing. The lock and sleep cases expect 0, so those kinds must not count as forbidden. In the
// callback case the host's malloc and free count for the library, because a library frame sits
// higher on their stack.
std::vector<SelfCase> selfCases()
{
    auto& planted = Planted::get();
    return {
        {"PlantedAllocationInALaterBlockIsCaught", Where::laterBlock, [&] { planted.allocateAndRelease (64); },
         {{Kind::allocation, "malloc", true, false}, {Kind::release, "free", true, false}},
         2},
        {"PlantedAllocationOutsideTheSectionIsNotSeen", Where::outside, [&] { planted.allocateAndRelease (64); }, {}, 0},
        {"PlantedAllocationInTheFirstBlockIsListedApart", Where::firstBlock,
         [&] { planted.allocateAndRelease (64); },
         {{Kind::allocation, "malloc", true, true}, {Kind::release, "free", true, true}},
         0},
        {"PlantedWriteIsASystemCall", Where::laterBlock, [&] { planted.write (pipeFds[1]); },
         {{Kind::syscall, "write", true, false}},
         1},
        {"HostAllocationInsideTheSectionIsTheHosts", Where::laterBlock, [] { hostAllocatesAndReleases(); },
         {{Kind::allocation, "malloc", false, false}, {Kind::release, "free", false, false}},
         0},
        {"HostCodeCalledBackFromThePlantedLibraryCountsForIt", Where::laterBlock,
         [&] { planted.callBack (&hostAllocatesAndReleases); },
         {{Kind::allocation, "malloc", true, false}, {Kind::release, "free", true, false}},
         2},
        {"PlantedLockIsListedNotFailing", Where::laterBlock, [&] { planted.lockAndUnlock (&contendedLock); },
         {{Kind::lock, "pthread_mutex_lock", true, false}},
         0},
        {"PlantedSleepIsListedNotFailing", Where::laterBlock, [&] { planted.sleep (50); },
         {{Kind::sleep, "usleep", true, false}},
         0},
    };
}

/** Runs the action on a fresh thread, placed as the case says. */
void runOnFreshThread (Where where, const std::function<void()>& action)
{
    // A fresh thread has no sections of its own, so its first enter is the first block; laterBlock
    // uses that up on an empty section. Capturing by reference is fine because the thread is
    // joined before this function returns.
    std::thread worker (
        [&]
        {
            if (where == Where::laterBlock)
            {
                enter();
                leave();
            }
            if (where != Where::outside)
                enter();
            action();
            if (where != Where::outside)
                leave();
        });
    worker.join();
}

class ProbeSelfCheck : public ::testing::TestWithParam<size_t>
{
protected:
    // reset clears the watched range, so watchLibrary must come after it. The pipe is made only
    // once.
    void SetUp() override
    {
        ASSERT_TRUE (Planted::get().isValid()) << "could not load " << ORVANE_PLANTED_LIBRARY << ": " << dlerror();
        if (pipeFds[0] < 0)
            ASSERT_EQ (pipe (pipeFds), 0);
        reset();
        ASSERT_TRUE (watchLibrary (plantedFragment));
    }
};

TEST_P (ProbeSelfCheck, SeesExactlyWhatThePlantedLibraryAndTheHostDoInTheSection)
{
    const auto c = selfCases()[GetParam()];
    runOnFreshThread (c.where, c.action);
    const auto recorded = snapshot();

    // Each expected site must appear with at least one event.
    for (const auto& e : c.expected)
    {
        bool found = false;
        for (const auto& s : recorded.sites)
            found = found
                    || (s.kind == e.kind && s.function == e.function && s.inPlugin == e.inPlugin
                        && s.inFirstBlock == e.inFirstBlock && s.count >= 1);
        EXPECT_TRUE (found) << kindName (e.kind) << " " << e.function << (e.inPlugin ? " in the library" : " in the host")
                            << (e.inFirstBlock ? ", first block" : ", later block") << " was not recorded";
    }

    // Every recorded site must also be expected. A failure names the frame where the event was
    // made.
    for (const auto& s : recorded.sites)
    {
        bool wanted = false;
        for (const auto& e : c.expected)
            wanted = wanted
                     || (s.kind == e.kind && s.function == e.function && s.inPlugin == e.inPlugin
                         && s.inFirstBlock == e.inFirstBlock);
        EXPECT_TRUE (wanted) << "unexpected " << kindName (s.kind) << " " << s.function << " x" << s.count << " at "
                             << describeFrame (s.place);
    }

    // The forbidden count must match exactly, not just be non-zero.
    EXPECT_EQ (recorded.forbiddenInPlugin, c.forbidden);
}

// One test per case index, named after the case.
INSTANTIATE_TEST_SUITE_P (Cases, ProbeSelfCheck, ::testing::Range<size_t> (0, selfCases().size()),
                          [] (const ::testing::TestParamInfo<size_t>& info)
                          { return std::string (selfCases()[info.param].name); });

//==============================================================================
TEST (ProbeSelf, ComesBeforeTheCLibraryInTheProgramsSymbolLookup)
{
    // The probe's own definitions must be what the program's global lookup finds for the C
    // library's names.
    EXPECT_TRUE (isInterposing());
}

TEST (ProbeSelf, WatchesOnlyALoadedLibraryThatMatches)
{
    // Order matters: the failed watchLibrary clears the watched range, so the last check sees the
    // planted function outside it.
    ASSERT_TRUE (Planted::get().isValid());
    EXPECT_TRUE (watchLibrary (plantedFragment));
    EXPECT_TRUE (isInWatchedLibrary ((uintptr_t)Planted::get().allocateAndRelease));
    EXPECT_FALSE (isInWatchedLibrary ((uintptr_t)&hostAllocatesAndReleases));
    EXPECT_FALSE (watchLibrary ("no-library-of-this-name"));
    EXPECT_FALSE (isInWatchedLibrary ((uintptr_t)Planted::get().allocateAndRelease));
}

TEST (ProbeSelf, NamesTheInnermostFrameOfTheLibraryFromItsOwnSymbolTable)
{
    // The site's place must be the local helper inside the library, lie in the watched range and
    // keep a stack.
    ASSERT_TRUE (Planted::get().isValid());
    reset();
    ASSERT_TRUE (watchLibrary (plantedFragment));
    runOnFreshThread (Where::laterBlock, [] { Planted::get().allocateAndRelease (80); });

    const auto recorded = snapshot();
    ASSERT_FALSE (recorded.sites.empty());
    for (const auto& s : recorded.sites)
    {
        // The allocation is made in a local helper, which only the file's .symtab names.
        EXPECT_NE (describeFrame (s.place).find ("allocateAndReleaseInside"), std::string::npos)
            << describeFrame (s.place);
        ASSERT_FALSE (s.stack.empty());
        EXPECT_TRUE (isInWatchedLibrary (s.place));
    }
}

TEST (ProbeSelf, AnotherThreadsAllocationsAreNotSeenWhileASectionRuns)
{
    // The audio thread spends its first section empty, so its second section is a later block. The
    // main thread allocates through the library while that section runs. Sections are per thread,
    // so nothing is recorded: 2 sections, 1 of them first.
    ASSERT_TRUE (Planted::get().isValid());
    reset();
    ASSERT_TRUE (watchLibrary (plantedFragment));

    std::atomic<bool> inside{false}, done{false};
    std::thread audio (
        [&]
        {
            enter();
            leave();
            enter();
            inside = true;
            // The wait loop doesn't yield, because yield goes through the watched sched_yield and
            // would be recorded as a host site inside the section.
            while (!done.load())
            {
            }
            leave();
        });

    while (!inside.load())
        std::this_thread::yield();
    Planted::get().allocateAndRelease (96);
    done = true;
    audio.join();

    const auto recorded = snapshot();
    EXPECT_TRUE (recorded.sites.empty());
    EXPECT_EQ (recorded.forbiddenInPlugin, 0u);
    EXPECT_EQ (recorded.sections, 2u);
    EXPECT_EQ (recorded.firstSections, 1u);
}

TEST (ProbeSelf, TimesTheWaitForALockAnotherThreadHolds)
{
    // The holder takes the lock and sleeps outside any section, so its own calls are never
    // recorded.
    ASSERT_TRUE (Planted::get().isValid());
    reset();
    ASSERT_TRUE (watchLibrary (plantedFragment));

    // The holder keeps the lock for 20 ms after the other thread is about to take it, so the
    // recorded wait cannot be shorter than a few milliseconds however the threads are scheduled.
    std::atomic<bool> held{false}, aboutToLock{false};
    std::thread holder (
        [&]
        {
            pthread_mutex_lock (&contendedLock);
            held = true;
            while (!aboutToLock.load())
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            pthread_mutex_unlock (&contendedLock);
        });
    while (!held.load())
        std::this_thread::yield();

    runOnFreshThread (Where::laterBlock,
                      [&]
                      {
                          aboutToLock = true;
                          Planted::get().lockAndUnlock (&contendedLock);
                      });
    holder.join();

    const auto recorded = snapshot();
    uint64_t longest = 0;
    // Takes the longest wait over every plug-in lock site.
    for (const auto& s : recorded.sites)
        if (s.kind == Kind::lock && s.inPlugin)
            longest = std::max (longest, s.longestWaitNs);
    // 5'000'000 ns is 5 ms, a quarter of the holder's 20 ms sleep.
    EXPECT_GE (longest, 5'000'000u);
    // The lock wait is listed but adds nothing to the forbidden count.
    EXPECT_EQ (recorded.forbiddenInPlugin, 0u);
}
} // namespace
