/*
 * When HRL_ALLOCATION_COUNTING is on, replaces the global operator new and delete forms with
 * malloc and free wrappers that bump a thread-local counter while a thread-local flag is set.
 * AllocationCounter sets that flag in its constructor and clears it in its destructor. It reports
 * the difference between the counter and the value it saw at construction. The counter is never
 * reset, so every count is relative to such a snapshot.
 */
#include "tests/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t allocationsOnThisThread = 0;

#if HRL_ALLOCATION_COUNTING
void* allocate (std::size_t size)
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
    // A zero-byte request asks malloc for 1 byte, so operator new still returns a usable non-null
    // pointer.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
#endif
} // namespace

#if HRL_ALLOCATION_COUNTING
void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
    // Unlike allocate(), the nothrow forms return null on failure instead of throwing.
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
    return std::malloc (size == 0 ? 1 : size);
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

namespace hrl::test
{
AllocationCounter::AllocationCounter()
    : startCount (allocationsOnThisThread)
{
    countingOnThisThread = true;
}

AllocationCounter::~AllocationCounter()
{
    countingOnThisThread = false;
}

std::size_t AllocationCounter::getCount() const noexcept
{
    // Without counting builds nothing increments the counter, so this stays 0.
    return allocationsOnThisThread - startCount;
}
} // namespace hrl::test
