#include "support/ThreadProbes.h"

#include <cstddef>

// Every heap allocation of the calling thread is counted at the allocator
// itself, so operator new, JUCE's HeapBlock (malloc, calloc, realloc) and the
// aligned forms are all seen.

namespace
{
thread_local std::size_t allocations = 0;
} // namespace

std::size_t lunavire::test::allocationsOnThisThread() noexcept { return allocations; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer owns malloc and calls this hook on every allocation. Declared
// here: GCC's runtime exports it but ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
void onAllocation (const volatile void*, std::size_t) { ++allocations; }
void onRelease (const volatile void*) {}

const bool hookInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease) != 0;
} // namespace
#else
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t size)
{
    ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    ++allocations;
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL

    ++allocations;
    *out = __libc_memalign (alignment, size);
    return *out != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
}
#endif
