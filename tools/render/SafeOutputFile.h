#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace lunavire::render
{
// Writes go to an unnamed temporary file in the target's folder (O_TMPFILE),
// which is linked into place only once everything has been written and
// synced: a failure, a signal or a crash never leaves a partial, clobbered or
// stray file behind, and the target's name may be as long as the folder
// allows. Where the file system has no unnamed files, a short hidden name of
// this tool's own takes its place, and such files left by renders that died
// are swept away.
class SafeOutputFile
{
public:
    // With `replace` false an existing target is never overwritten.
    explicit SafeOutputFile (juce::File target, bool replace = true);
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

    // Syncs and links or renames into place; the stream must be gone by now.
    bool commit (juce::String& error);

    // The hidden names used where unnamed files are not available:
    // ".lunavire-render.PID.RANDOM.tmp".
    static bool isOwnTemporaryName (const juce::String& name, int& pid);

    const juce::File& getTarget() const noexcept { return target; }

    // True when both names lead to the same file (symlinks, hard links).
    static bool isSameFile (const juce::File& a, const juce::File& b);

    // From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE (unless ignored) first delete
    // the temporary files not yet renamed into place, then end the process
    // as they would have: an interrupted render leaves nothing behind.
    static void removeTemporariesOnSignals();

private:
    class TrackingStream;

    bool createNamed (juce::String& error);
    // Gives the written file a hidden name in the folder, listed for the
    // signal handlers, unless it has one already.
    bool nameTemporary (juce::String& error);
    static void sweepStaleTemporaries (const juce::File& folder);

    const juce::File target;
    const bool replace;
    juce::File temporary;       // the hidden name, once there is one
    juce::String writePath;     // where writers open the file
    int unnamed = -1;           // the unnamed file, while it has no name
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>> (false);
    bool created = false, committed = false;
    int slot = -1;

    JUCE_DECLARE_NON_COPYABLE (SafeOutputFile)
};
} // namespace lunavire::render
