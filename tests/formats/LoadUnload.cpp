// Loads and unloads a plug-in binary again and again, as hosts that scan or
// reload plug-ins do; an LV2 sound binary's plug-ins are also instantiated and
// cleaned up each time. Run under valgrind, which counts what is left behind.
// Usage: lunavire-load-unload BINARY CYCLES

#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s BINARY CYCLES\n", argv[0]);
        return 2;
    }
    const int cycles = std::atoi (argv[2]);
    for (int i = 0; i < cycles; ++i)
    {
        void* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", argv[1], dlerror());
            return 1;
        }
        using Entry = const LV2_Descriptor* (*) (uint32_t);
        if (auto entry = reinterpret_cast<Entry> (dlsym (library, "lv2_descriptor")))
            for (uint32_t index = 0; const auto* descriptor = entry (index); ++index)
                if (auto* instance = descriptor->instantiate (descriptor, 48000.0, "", nullptr))
                    descriptor->cleanup (instance);
        dlclose (library);
    }
    return 0;
}
