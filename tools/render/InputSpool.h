#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace lunavire::render
{
// An input that cannot be read twice or sought in (a pipe, standard input, a
// character device) copied once into an unnamed temporary file, which goes
// with the process however it ends. The copy may take what the temporary
// folder has free, less a margin; beyond that it fails and says so.
class InputSpool
{
public:
    // Copies `prefix` (bytes already read) and then `source` to its end.
    static std::unique_ptr<InputSpool> copy (int source, const std::string& prefix, const juce::String& displayName,
                                             juce::String& error);
    ~InputSpool();

    // A path that opens the copy, for readers that take a path.
    juce::String getPath() const { return "/proc/self/fd/" + juce::String (fd); }
    juce::int64 getBytes() const noexcept { return bytes; }
    // Where the copy is kept, for messages.
    static juce::File folder();

    // True for inputs that cannot be read twice: "-", and anything but a
    // regular file (named pipes, /dev/stdin, process substitution).
    static bool isOneShot (const juce::String& name, const juce::File& file);

private:
    InputSpool() = default;
    int fd = -1;
    juce::int64 bytes = 0;

    JUCE_DECLARE_NON_COPYABLE (InputSpool)
};
} // namespace lunavire::render
