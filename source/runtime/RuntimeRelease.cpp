// The C++ runtime is linked into each shipped binary, and with it the pool
// libstdc++ keeps for exceptions thrown when memory runs out (about 70 KB,
// allocated as the binary loads). Hosts that scan or reload plug-ins load and
// unload them many times, so the pool goes when the binary does.

namespace __gnu_cxx
{
void __freeres() noexcept;
}

namespace
{
[[gnu::destructor]] void releaseRuntime()
{
    __gnu_cxx::__freeres();
}
} // namespace
