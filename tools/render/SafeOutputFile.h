#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace lunavire::render
{
// Writes go to a hidden temporary file next to the target, which replaces the
// target (one rename) only once everything has been written and synced, so a
// failure never leaves a partial or clobbered file behind.
class SafeOutputFile
{
public:
    explicit SafeOutputFile (juce::File target);
    ~SafeOutputFile();

    // Creates the temporary file; fails if the folder cannot be written.
    bool create (juce::String& error);

    // A stream into the temporary file that records any failed write, flush or
    // close, even after a writer that owns it has deleted it.
    std::unique_ptr<juce::OutputStream> createStream();

    // A read-write descriptor of the temporary file, for libraries that
    // write through one; -1 with errno on failure. The caller closes it
    // before commit.
    int openDescriptor();

    bool hasFailed() const noexcept { return failed->load(); }

    // Syncs and renames into place; the stream must be gone by now.
    bool commit (juce::String& error);

    const juce::File& getTarget() const noexcept { return target; }

    // True when both names lead to the same file (symlinks, hard links).
    static bool isSameFile (const juce::File& a, const juce::File& b);

    // From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE (unless ignored) first delete
    // the temporary files not yet renamed into place, then end the process
    // as they would have: an interrupted render leaves nothing behind.
    static void removeTemporariesOnSignals();

private:
    class TrackingStream;

    juce::File target, temporary;
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>> (false);
    bool created = false, committed = false;
    int slot = -1;

    JUCE_DECLARE_NON_COPYABLE (SafeOutputFile)
};
} // namespace lunavire::render
