#pragma once

namespace orvane::test
{
/** Heap allocations made so far on the calling thread through operator new. */
long allocationCount() noexcept;
} // namespace orvane::test
