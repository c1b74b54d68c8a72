// Preloaded into a host (LD_PRELOAD), this library counts the calls an audio
// thread must never make, made with the plug-in on the stack: the allocator,
// mutexes, condition variables, semaphores, and the system calls a wait or a
// message post needs. The plug-ins link their C++ runtime statically, so
// their operator new and std::mutex reach libc through these symbols.
//
// Which threads count: a thread the host marked with lunavire_probe_enter()
// (our test hosts), or with LUNAVIRE_PROBE_ANY_THREAD=1 every thread but the
// main one (hosts we cannot change, such as jalv, whose main thread is its
// UI thread). Either way a call counts only if a frame on its stack lies in
// one of the modules named in LUNAVIRE_PROBE_MODULES (file names, separated
// by colons). At exit the counts and the first calls' stacks go to the file
// named by LUNAVIRE_PROBE_REPORT, if set.

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// glibc's own allocator entry points. The wrappers below hand calls to these, so the counted
// malloc and free reach the real allocator without calling themselves.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
// Frames kept per recorded call; deeper stacks are cut at this many.
constexpr int maxFrames = 48;
// Only the first this-many counted calls keep a stack. Later ones are still counted in total and
// counts.
constexpr int maxRecords = 8;

struct Record
{
    const char* function;
    void* frames[maxFrames];
    int numFrames;
};

// Per-thread nesting count set by lunavire_probe_enter and leave. The initial-exec model puts both
// variables in the static TLS block, so reading them inside malloc needs no lazy allocation.
[[gnu::tls_model ("initial-exec")]] thread_local int marked = 0;
// Re-entry guard: backtrace, dladdr and the report code may call the wrapped functions themselves,
// and while this is nonzero nothing on the thread is counted.
[[gnu::tls_model ("initial-exec")]] thread_local int inside = 0;

bool anyThread = false;
// Colon-separated module file names, filled by start. It holds at most 1023 characters, since
// snprintf truncates.
char modules[1024] = {};
std::atomic<long> total { 0 };
// Counts every counted call, even past maxRecords. Its old value picks the record slot.
std::atomic<int> recorded { 0 };
Record records[maxRecords];

enum Function
{
    fMalloc, fCalloc, fRealloc, fFree, fAlignedAlloc, fPosixMemalign, fMemalign,
    fMutexLock, fMutexTrylock, fMutexTimedlock,
    fRwlockRdlock, fRwlockWrlock, fRwlockTryrdlock, fRwlockTrywrlock,
    fCondWait, fCondTimedwait, fCondSignal, fCondBroadcast,
    fSemWait, fSemTrywait, fSemTimedwait, fSemPost,
    fWrite, fRead, fWritev, fPoll, fNanosleep, fClockNanosleep, fUsleep, fSchedYield, fSyscall,
    numFunctions
};

// Indexed by Function, so this list must keep the enum's order.
const char* const names[numFunctions] = {
    "malloc", "calloc", "realloc", "free", "aligned_alloc", "posix_memalign", "memalign",
    "pthread_mutex_lock", "pthread_mutex_trylock", "pthread_mutex_timedlock",
    "pthread_rwlock_rdlock", "pthread_rwlock_wrlock", "pthread_rwlock_tryrdlock", "pthread_rwlock_trywrlock",
    "pthread_cond_wait", "pthread_cond_timedwait", "pthread_cond_signal", "pthread_cond_broadcast",
    "sem_wait", "sem_trywait", "sem_timedwait", "sem_post",
    "write", "read", "writev", "poll", "nanosleep", "clock_nanosleep", "usleep", "sched_yield", "syscall",
};
std::atomic<long> counts[numFunctions];

// Compares the path's base name with each colon-separated entry, exactly and in full. For example,
// "/usr/lib/lv2/Lunavire.lv2/Lunavire.so" matches the default "Lunavire.so", while "xLunavire.so"
// fails on length.
bool isWatchedModule (const char* path)
{
    const char* base = std::strrchr (path, '/');
    base = base != nullptr ? base + 1 : path;
    const size_t length = std::strlen (base);
    for (const char* m = modules; *m != 0;)
    {
        const char* end = std::strchr (m, ':');
        const size_t n = end != nullptr ? (size_t) (end - m) : std::strlen (m);
        if (n == length && std::strncmp (m, base, n) == 0)
            return true;
        if (end == nullptr)
            break;
        m = end + 1;
    }
    return false;
}

// Counts the call if this thread is watched and the plug-in is on its stack.
void note (Function function)
{
    if (inside != 0)
        return;
    // On Linux, gettid equals getpid only on the main thread. So with anyThread set, every other
    // thread counts, even one never marked.
    if (marked == 0 && ! (anyThread && gettid() != getpid()))
        return;

    ++inside;
    // The record is filled on the stack and kept only if a watched module is on the stack.
    Record record {};
    record.function = names[function];
    record.numFrames = backtrace (record.frames, maxFrames);
    bool ours = false;
    for (int i = 0; i < record.numFrames && ! ours; ++i)
    {
        Dl_info info {};
        ours = dladdr (record.frames[i], &info) != 0 && info.dli_fname != nullptr && isWatchedModule (info.dli_fname);
    }
    if (ours)
    {
        ++total;
        ++counts[function];
        // recorded++ gives each call its own slot even across threads. Slots 0 to 7 are filled and
        // later calls only raise the counts.
        if (const int slot = recorded++; slot < maxRecords)
            records[slot] = record;
    }
    --inside;
}

// Uses ::syscall, the wrapper in this file, which counts nothing while inside is raised, as it is
// in lunavire_probe_print. It loops over short writes and stops on an error or a zero return.
void writeText (int fd, const char* text)
{
    for (size_t done = 0, length = std::strlen (text); done < length;)
    {
        const auto n = ::syscall (SYS_write, fd, text + done, length - done);
        if (n <= 0)
            return;
        done += (size_t) n;
    }
}

// RTLD_NEXT finds the next definition after this library in lookup order, which is the libc
// function being wrapped.
template <typename Fn>
Fn next (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

// Runs at load, before the host's main. It reads the environment once, and inside keeps its own
// calls out of the counts.
[[gnu::constructor]] void start()
{
    ++inside;
    // Only the exact value "1" turns on counting every non-main thread.
    anyThread = std::getenv ("LUNAVIRE_PROBE_ANY_THREAD") != nullptr && std::strcmp (std::getenv ("LUNAVIRE_PROBE_ANY_THREAD"), "1") == 0;
    const char* watched = std::getenv ("LUNAVIRE_PROBE_MODULES");
    std::snprintf (modules, sizeof modules, "%s", watched != nullptr ? watched : "Lunavire.so:libLunavire.so");
    // The first backtrace loads the unwinder, which allocates: done here.
    void* frames[4];
    // Warming the unwinder here keeps its one-time allocation out of the first counted call.
    backtrace (frames, 4);
    --inside;
}
} // namespace

extern "C"
{
// enter and leave nest as a counter, so Scopes inside Scopes keep the thread marked until the
// outermost one ends.
__attribute__ ((visibility ("default"))) void lunavire_probe_enter() { ++marked; }
__attribute__ ((visibility ("default"))) void lunavire_probe_leave() { --marked; }
__attribute__ ((visibility ("default"))) long lunavire_probe_calls() { return total.load(); }

// The records array is not cleared. Setting recorded to zero hides the old stacks from the report,
// and new calls overwrite them.
__attribute__ ((visibility ("default"))) void lunavire_probe_reset()
{
    total = 0;
    recorded = 0;
    for (auto& c : counts)
        c = 0;
}

// The counts, then each recorded call with its stack.
__attribute__ ((visibility ("default"))) void lunavire_probe_print (int fd)
{
    // Raised so that this function's own formatting and writes are not counted.
    ++inside;
    char line[256];
    std::snprintf (line, sizeof line, "calls %ld\n", total.load());
    writeText (fd, line);
    for (int f = 0; f < numFunctions; ++f)
        if (const long n = counts[f].load(); n > 0)
        {
            std::snprintf (line, sizeof line, "  %s: %ld\n", names[f], n);
            writeText (fd, line);
        }
    // Capped because recorded goes on counting past the slots.
    const int shown = recorded.load() < maxRecords ? recorded.load() : maxRecords;
    for (int r = 0; r < shown; ++r)
    {
        std::snprintf (line, sizeof line, "--- %s on the audio thread, from:\n", records[r].function);
        writeText (fd, line);
        // Writes each frame's symbol straight to fd, with no buffer allocated for the strings.
        backtrace_symbols_fd (records[r].frames, records[r].numFrames, fd);
    }
    --inside;
}
}

namespace
{
// Runs at unload or process exit. It writes the report only when LUNAVIRE_PROBE_REPORT names a
// file, and it truncates any earlier contents.
[[gnu::destructor]] void finish()
{
    const char* path = std::getenv ("LUNAVIRE_PROBE_REPORT");
    if (path == nullptr)
        return;
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    lunavire_probe_print (fd);
    ::close (fd);
}
} // namespace

// C linkage with default visibility. When preloaded, these definitions come before libc's in
// symbol lookup, so the host and the plug-ins reach them.
#define LUNAVIRE_EXPORT extern "C" __attribute__ ((visibility ("default")))

LUNAVIRE_EXPORT void* malloc (size_t size) { note (fMalloc); return __libc_malloc (size); }
LUNAVIRE_EXPORT void* calloc (size_t n, size_t size) { note (fCalloc); return __libc_calloc (n, size); }
LUNAVIRE_EXPORT void* realloc (void* p, size_t size) { note (fRealloc); return __libc_realloc (p, size); }
// free(nullptr) does nothing, so it is not counted.
LUNAVIRE_EXPORT void free (void* p)
{
    if (p != nullptr)
        note (fFree);
    __libc_free (p);
}
LUNAVIRE_EXPORT void* aligned_alloc (size_t alignment, size_t size) { note (fAlignedAlloc); return __libc_memalign (alignment, size); }
LUNAVIRE_EXPORT void* memalign (size_t alignment, size_t size) { note (fMemalign); return __libc_memalign (alignment, size); }
LUNAVIRE_EXPORT int posix_memalign (void** out, size_t alignment, size_t size)
{
    note (fPosixMemalign);
    // The alignment must be a power of two and a multiple of sizeof(void*). For example, 24 fails
    // as not a power of two, and 4 fails on a 64-bit build. The call was already noted, so refused
    // calls count too.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    *out = __libc_memalign (alignment, size);
    // Null from a zero-size request is success. Any other null is reported as out of memory.
    return *out != nullptr || size == 0 ? 0 : 12; // ENOMEM
}

// The function-local static resolves the real function on the first call only. note comes before
// the forward, so a call that blocks and never returns is still counted.
#define LUNAVIRE_FORWARD(fn, id, ret, params, args)                                   \
    LUNAVIRE_EXPORT ret fn params                                                      \
    {                                                                                  \
        static const auto real = next<ret (*) params> (#fn);                           \
        note (id);                                                                     \
        return real args;                                                              \
    }

LUNAVIRE_FORWARD (pthread_mutex_lock, fMutexLock, int, (pthread_mutex_t* m), (m))
LUNAVIRE_FORWARD (pthread_mutex_trylock, fMutexTrylock, int, (pthread_mutex_t* m), (m))
LUNAVIRE_FORWARD (pthread_mutex_timedlock, fMutexTimedlock, int, (pthread_mutex_t* m, const timespec* t), (m, t))
LUNAVIRE_FORWARD (pthread_rwlock_rdlock, fRwlockRdlock, int, (pthread_rwlock_t* l), (l))
LUNAVIRE_FORWARD (pthread_rwlock_wrlock, fRwlockWrlock, int, (pthread_rwlock_t* l), (l))
LUNAVIRE_FORWARD (pthread_rwlock_tryrdlock, fRwlockTryrdlock, int, (pthread_rwlock_t* l), (l))
LUNAVIRE_FORWARD (pthread_rwlock_trywrlock, fRwlockTrywrlock, int, (pthread_rwlock_t* l), (l))
LUNAVIRE_FORWARD (pthread_cond_wait, fCondWait, int, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
LUNAVIRE_FORWARD (pthread_cond_timedwait, fCondTimedwait, int, (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t), (c, m, t))
LUNAVIRE_FORWARD (pthread_cond_signal, fCondSignal, int, (pthread_cond_t* c), (c))
LUNAVIRE_FORWARD (pthread_cond_broadcast, fCondBroadcast, int, (pthread_cond_t* c), (c))
LUNAVIRE_FORWARD (sem_wait, fSemWait, int, (sem_t* s), (s))
LUNAVIRE_FORWARD (sem_trywait, fSemTrywait, int, (sem_t* s), (s))
LUNAVIRE_FORWARD (sem_timedwait, fSemTimedwait, int, (sem_t* s, const timespec* t), (s, t))
LUNAVIRE_FORWARD (sem_post, fSemPost, int, (sem_t* s), (s))
LUNAVIRE_FORWARD (write, fWrite, ssize_t, (int fd, const void* b, size_t n), (fd, b, n))
LUNAVIRE_FORWARD (read, fRead, ssize_t, (int fd, void* b, size_t n), (fd, b, n))
LUNAVIRE_FORWARD (writev, fWritev, ssize_t, (int fd, const iovec* v, int n), (fd, v, n))
LUNAVIRE_FORWARD (poll, fPoll, int, (pollfd* f, nfds_t n, int t), (f, n, t))
LUNAVIRE_FORWARD (nanosleep, fNanosleep, int, (const timespec* a, timespec* b), (a, b))
LUNAVIRE_FORWARD (clock_nanosleep, fClockNanosleep, int, (clockid_t c, int f, const timespec* a, timespec* b), (c, f, a, b))
LUNAVIRE_FORWARD (usleep, fUsleep, int, (useconds_t u), (u))
LUNAVIRE_FORWARD (sched_yield, fSchedYield, int, (), ())

// Futex waits and wakes, as std::atomic::wait and others make them.
LUNAVIRE_EXPORT long syscall (long number, ...)
{
    // The number of arguments is not known here, so six longs, the most a Linux system call takes,
    // are read and passed on.
    static const auto real = next<long (*) (long, ...)> ("syscall");
    va_list args;
    va_start (args, number);
    long a[6];
    for (auto& v : a)
        v = va_arg (args, long);
    va_end (args);
    note (fSyscall);
    return real (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
