/*
 * Interposes pthread_mutex_lock and pthread_mutex_trylock in the test binary, counting each call
 * per thread, then forwarding it to the next definition that dlsym finds.
 */
#include "support/ThreadProbes.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local std::size_t locks = 0;

using LockFunction = int (*) (pthread_mutex_t*);

LockFunction next (const char* name)
{
    return reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, name));
}
} // namespace

std::size_t lunavire::test::locksOnThisThread() noexcept { return locks; }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static const LockFunction real = next ("pthread_mutex_lock");
    ++locks;
    return real (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    // The count rises before forwarding, so a trylock that fails still counts.
    static const LockFunction real = next ("pthread_mutex_trylock");
    ++locks;
    return real (mutex);
}
