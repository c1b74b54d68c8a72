#pragma once

#include <cstddef>

namespace lunavire::test
{
// Counts mutex locks taken by the calling thread (the test binary interposes
// pthread_mutex_lock and pthread_mutex_trylock, which JUCE's CriticalSection
// and std::mutex both use).
std::size_t locksOnThisThread() noexcept;

struct LockProbe
{
    std::size_t start = locksOnThisThread();
    std::size_t count() const noexcept { return locksOnThisThread() - start; }
};
} // namespace lunavire::test
