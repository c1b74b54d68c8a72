#pragma once

#include <cstddef>

namespace lunavire::test
{
// Counts heap allocations made by the calling thread (the test binary
// replaces the global operator new).
std::size_t allocationsOnThisThread() noexcept;

struct AllocationProbe
{
    std::size_t start = allocationsOnThisThread();
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }
};
} // namespace lunavire::test
