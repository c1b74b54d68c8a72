#pragma once

#include <cstddef>

namespace lunavire::test
{
// What the calling thread did: heap allocations (the test binary replaces the
// global operator new) and mutex locks (it interposes pthread_mutex_lock and
// pthread_mutex_trylock, which JUCE's CriticalSection and std::mutex both use).
std::size_t allocationsOnThisThread() noexcept;
std::size_t locksOnThisThread() noexcept;

// Counts from construction on.
template <std::size_t (&counter)() noexcept>
struct Probe
{
    std::size_t start = counter();
    std::size_t count() const noexcept { return counter() - start; }
};

using AllocationProbe = Probe<allocationsOnThisThread>;
using LockProbe = Probe<locksOnThisThread>;
} // namespace lunavire::test
