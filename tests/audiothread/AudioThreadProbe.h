#pragma once

// The preloaded probe (AudioThreadProbe.cpp) as a test in the host process
// reaches it: found at run time, so the test says so when it is missing.

#include <dlfcn.h>

namespace lunavire::test
{
class AudioThreadProbe
{
public:
    AudioThreadProbe()
        : enter (find<void (*)()> ("lunavire_probe_enter")),
          leave (find<void (*)()> ("lunavire_probe_leave")),
          calls (find<long (*)()> ("lunavire_probe_calls")),
          reset (find<void (*)()> ("lunavire_probe_reset")),
          print (find<void (*) (int)> ("lunavire_probe_print"))
    {
    }

    bool isLoaded() const noexcept { return enter && leave && calls && reset && print; }
    void clear() const { reset(); }
    long count() const { return calls(); }
    // The counts and the first calls' stacks, on standard error.
    void report() const { print (2); }

    // This thread is an audio thread for the scope's life.
    struct Scope
    {
        explicit Scope (const AudioThreadProbe& p) : probe (p) { probe.enter(); }
        ~Scope() { probe.leave(); }
        const AudioThreadProbe& probe;
    };

private:
    template <typename Fn>
    static Fn find (const char* name) { return reinterpret_cast<Fn> (dlsym (RTLD_DEFAULT, name)); }

    void (*enter)();
    void (*leave)();
    long (*calls)();
    void (*reset)();
    void (*print) (int);
};
} // namespace lunavire::test
