#pragma once

#include <atomic>
#include <cstddef>

// ThreadSanitizer's runtime defines the global operator new/delete itself, so
// the test executable cannot replace them there and counting is off.
#if defined(__SANITIZE_THREAD__)
#define HRL_ALLOCATION_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HRL_ALLOCATION_COUNTING 0
#endif
#endif
#ifndef HRL_ALLOCATION_COUNTING
#define HRL_ALLOCATION_COUNTING 1
#endif

namespace hrl::test
{
/** Counts heap allocations made by the calling thread while a scope is
        active. The test executable replaces the global operator new for this,
        except under ThreadSanitizer (see isAvailable()). */
class AllocationCounter
{
public:
    /** Starts counting on the calling thread. */
    AllocationCounter();
    /** Stops counting on the calling thread. */
    ~AllocationCounter();

    /** Allocations seen on this thread since construction (always 0 when
        counting is not available). */
    std::size_t getCount() const noexcept;

    /** False in builds whose runtime owns operator new (ThreadSanitizer);
        tests that check for zero allocations skip themselves there. Any thread. */
    static constexpr bool isAvailable() noexcept { return HRL_ALLOCATION_COUNTING != 0; }

    /** The reason printed by a test that skips because counting is off. */
    static constexpr const char* unavailableReason =
        "allocation counting is off: the ThreadSanitizer runtime owns operator new/delete";

private:
    std::size_t startCount;
};
} // namespace hrl::test
