#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvane
{
/** A queue of fixed-size slots between one producer thread and one consumer thread, without locks.

    The producer fills slots in place and then publishes them; the consumer reads published slots in
    place and then releases them. Neither side ever waits for the other: a producer that finds no
    free slot drops what it had to write, and a consumer that finds nothing ready reads nothing.
    Every call is a few loads and stores; none allocates, locks or enters the kernel.

    The storage is allocated once, before either side uses the ring, and kept for the ring's life,
    so a side that starts later never sees it move. */
template <typename Slot>
class SpscRing
{
public:
    SpscRing() = default;

    /** Allocates room for `capacity` slots (rounded up to a power of two, at least 2). Does nothing
        when the ring already has storage. Call it before either side runs; afterwards any thread
        may ask isAllocated. */
    void allocate (int capacity)
    {
        if (isAllocated())
            return;

        std::uint32_t size = 2;
        while ((int) size < capacity)
            size *= 2;

        storage = std::make_unique<Slot[]> (size);
        mask = size - 1;
        slots.store (storage.get(), std::memory_order_release);
    }

    bool isAllocated() const noexcept { return slots.load (std::memory_order_acquire) != nullptr; }

    int getCapacity() const noexcept { return isAllocated() ? (int) mask + 1 : 0; }

    //==============================================================================
    // The producer's side.

    /** How many slots the producer may fill now. */
    int freeSlots() const noexcept
    {
        if (slots.load (std::memory_order_relaxed) == nullptr)
            return 0;

        const auto written = writeIndex.load (std::memory_order_relaxed);
        const auto read = readIndex.load (std::memory_order_acquire);
        return (int) (mask + 1 - (written - read));
    }

    /** The slot `ahead` places after the last one published; ahead < freeSlots(). */
    Slot& slotToWrite (int ahead) noexcept
    {
        const auto written = writeIndex.load (std::memory_order_relaxed);
        return slots.load (std::memory_order_relaxed)[(written + (std::uint32_t) ahead) & mask];
    }

    /** Hands the next `count` filled slots to the consumer. */
    void publish (int count) noexcept
    {
        writeIndex.store (writeIndex.load (std::memory_order_relaxed) + (std::uint32_t) count,
                          std::memory_order_release);
    }

    //==============================================================================
    // The consumer's side.

    /** How many published slots wait to be read. */
    int readySlots() const noexcept
    {
        if (slots.load (std::memory_order_acquire) == nullptr)
            return 0;

        const auto written = writeIndex.load (std::memory_order_acquire);
        return (int) (written - readIndex.load (std::memory_order_relaxed));
    }

    /** The slot `ahead` places after the oldest one not yet released; ahead < readySlots(). */
    const Slot& slotToRead (int ahead) const noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);
        return slots.load (std::memory_order_relaxed)[(read + (std::uint32_t) ahead) & mask];
    }

    /** Gives the oldest `count` slots back to the producer. */
    void release (int count) noexcept
    {
        readIndex.store (readIndex.load (std::memory_order_relaxed) + (std::uint32_t) count,
                         std::memory_order_release);
    }

    /** Releases everything published so far without reading it. */
    void releaseAll() noexcept { release (readySlots()); }

private:
    std::unique_ptr<Slot[]> storage;
    std::atomic<Slot*> slots { nullptr };
    std::uint32_t mask = 0;

    // Each index on a cache line of its own, so that the two sides do not make each other's line
    // travel on every write.
    alignas (64) std::atomic<std::uint32_t> writeIndex { 0 };
    alignas (64) std::atomic<std::uint32_t> readIndex { 0 };
};
} // namespace orvane
