#pragma once

#include <atomic>
#include <cstddef>

namespace hrl::test
{
/** Counts heap allocations made by the calling thread while a scope is
        active. The test executable replaces the global operator new for this. */
class AllocationCounter
{
public:
    /** Starts counting on the calling thread. */
    AllocationCounter();
    /** Stops counting on the calling thread. */
    ~AllocationCounter();

    /** Allocations seen on this thread since construction. */
    std::size_t getCount() const noexcept;

private:
    std::size_t startCount;
};
} // namespace hrl::test
