/*
 * Puts output files under their target name only when they are complete. create takes an unnamed
 * O_TMPFILE file in the target's folder, or falls back to a hidden named file. Writers reach it
 * through writePath, via createStream or openDescriptor, and commit syncs it and then links it
 * (no-clobber) or renames it into place. Named temporaries are listed in fixed slots that the
 * signal handler unlinks, and the destructor removes anything not committed. The failed flag is
 * shared with every TrackingStream, so write errors are still known after the stream is gone.
 */
#include "SafeOutputFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace lunavire::render
{
namespace
{
// The temporaries not yet renamed into place, where a signal handler can
// read them: fixed slots, as a handler may neither allocate nor lock.
// A slot is free (0), being filled (1) or holds a path (2).
struct PendingTemporary
{
    // Moves from 0 to 1 only by compare-exchange and from 1 to 2 only after the path is copied, so
    // the handler, which reads only state 2, never sees a half-written path.
    std::atomic<int> state { 0 };
    char path[PATH_MAX];
};
// Eight slots: a ninth temporary alive at the same time gets slot -1 and is not listed.
PendingTemporary pending[8];
// The handler loads these atomics, so they must not fall back to a lock.
static_assert (std::atomic<int>::is_always_lock_free, "read from a signal handler");

int addPending (const juce::String& path)
{
    const auto* utf8 = path.toRawUTF8();
    // A path that does not fit a slot is not listed, and a signal then leaves that file behind.
    if (std::strlen (utf8) >= PATH_MAX)
        return -1;
    for (int i = 0; i < (int) std::size (pending); ++i)
    {
        int expected = 0;
        // The compare-exchange lets only one caller claim a free slot.
        if (pending[i].state.compare_exchange_strong (expected, 1))
        {
            std::strcpy (pending[i].path, utf8);
            pending[i].state.store (2);
            return i;
        }
    }
    return -1; // more at once than any render makes: that one is not cleaned up
}

void removePending (int slot)
{
    // Slot -1, meaning never listed, is ignored.
    if (slot >= 0)
        pending[slot].state.store (0);
}

// A fresh name of the tool's own in the folder, short whatever the target's.
juce::File hiddenNameIn (const juce::File& folder)
{
    // Gives names such as ".lunavire-render.1234.0000abcd.tmp": the pid, then 8 lowercase hex
    // digits, the form isOwnTemporaryName accepts.
    return folder.getChildFile (".lunavire-render." + juce::String (::getpid()) + "."
                                + juce::String::toHexString ((juce::uint32) juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)
                                + ".tmp");
}

extern "C" void removeTemporariesAndEnd (int signal)
{
    // unlink may change errno under the interrupted code, so errno is saved first.
    const int savedErrno = errno;
    for (auto& p : pending)
        if (p.state.load() == 2)
            ::unlink (p.path);
    // The default action is then restored and the signal raised again, so the process ends as that
    // signal would have ended it.
    errno = savedErrno;
    ::signal (signal, SIG_DFL);
    ::raise (signal);
}
} // namespace

// Wraps a FileOutputStream and sets the shared flag on any failure; the shared_ptr keeps the flag
// alive after the writer deletes the stream.
class SafeOutputFile::TrackingStream final : public juce::OutputStream
{
public:
    TrackingStream (const juce::File& file, std::shared_ptr<std::atomic<bool>> flag)
        : stream (file), failed (std::move (flag))
    {
        // A failed open is recorded, so commit refuses even if the writer never checks.
        if (stream.failedToOpen())
            failed->store (true);
    }

    // The final flush happens here, so a failure while the stream is closed is still recorded.
    ~TrackingStream() override
    {
        stream.flush();
        check();
    }

    void flush() override
    {
        stream.flush();
        check();
    }

    bool setPosition (juce::int64 pos) override { return record (stream.setPosition (pos)); }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool write (const void* data, size_t bytes) override { return record (stream.write (data, bytes)); }

private:
    // Records both the call's own result and the stream's status.
    bool record (bool ok)
    {
        if (! ok)
            failed->store (true);
        check();
        return ok;
    }

    void check()
    {
        if (stream.getStatus().failed())
            failed->store (true);
    }

    juce::FileOutputStream stream;
    std::shared_ptr<std::atomic<bool>> failed;
};

SafeOutputFile::SafeOutputFile (juce::File t, bool replaceTarget) : target (std::move (t)), replace (replaceTarget) {}

// Closing the unnamed descriptor discards a file that never got a name; an uncommitted named
// temporary is unlinked, and its slot freed.
SafeOutputFile::~SafeOutputFile()
{
    if (unnamed >= 0)
        ::close (unnamed);
    if (! committed && temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    removePending (slot);
}

bool SafeOutputFile::isOwnTemporaryName (const juce::String& name, int& pid)
{
    static const juce::String prefix (".lunavire-render."), suffix (".tmp");
    if (! name.startsWith (prefix) || ! name.endsWith (suffix))
        return false;
    const auto middle = name.substring (prefix.length(), name.length() - suffix.length());
    const auto pidText = middle.upToFirstOccurrenceOf (".", false, false);
    const auto random = middle.fromFirstOccurrenceOf (".", false, false);
    // At most 9 pid digits keeps getIntValue within int; ".lunavire-render.1234.0000abcd.tmp"
    // gives pid 1234, while uppercase hex or 7 digits is rejected.
    if (pidText.isEmpty() || pidText.length() > 9 || ! pidText.containsOnly ("0123456789")
        || random.length() != 8 || ! random.containsOnly ("0123456789abcdef"))
        return false;
    pid = pidText.getIntValue();
    return pid > 0;
}

void SafeOutputFile::sweepStaleTemporaries (const juce::File& folder)
{
    // Only this tool's names, only regular files of this user, only those
    // whose render is gone: another render's file is never touched.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".lunavire-render.*.tmp", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        int pid = 0;
        struct stat st {};
        // Skips this process's own files, symlinks (lstat does not follow them) and files of other
        // users.
        if (! isOwnTemporaryName (file.getFileName(), pid) || pid == ::getpid()
            || ::lstat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Signal 0 only probes: just ESRCH, no such process, removes the file, while EPERM means
        // the process lives and the file stays.
        if (::kill (pid, 0) != 0 && errno == ESRCH)
            ::unlink (file.getFullPathName().toRawUTF8());
    }
}

bool SafeOutputFile::create (juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": folder " + folder.getFullPathName() + " does not exist";
        return false;
    }
    // This gives an early error before rendering; in commit the link makes the final decision.
    if (! replace && target.exists())
    {
        error = target.getFullPathName() + " exists, and --no-clobber keeps it";
        return false;
    }

    // An unnamed file vanishes with the process, however it ends.
    unnamed = ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // Opening /proc/self/fd/N by path reaches the same unnamed file, so writers need no descriptor
    // of their own.
    if (unnamed >= 0)
    {
        // Re-opened by path, the file descriptor's link leads writers to it.
        writePath = "/proc/self/fd/" + juce::String (unnamed);
        created = true;
        return true;
    }
    const int openError = errno;
    // These errors mean the kernel or file system has no O_TMPFILE, so the named fallback follows;
    // any other error, such as EACCES, is returned.
    if (openError != EOPNOTSUPP && openError != EISDIR && openError != EINVAL)
    {
        error = "cannot write to folder " + folder.getFullPathName() + ": " + juce::String (std::strerror (openError));
        return false;
    }
    return createNamed (error);
}

bool SafeOutputFile::createNamed (juce::String& error)
{
    const auto folder = target.getParentDirectory();
    sweepStaleTemporaries (folder);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporary = hiddenNameIn (folder);
        // Listed before it exists, so that no signal finds it created but
        // unlisted; a name that turns out taken is unlisted at once.
        slot = addPending (temporary.getFullPathName());
        // O_EXCL fails with EEXIST on a taken name, and the loop tries another. The descriptor is
        // closed at once, as writers reopen the file by writePath.
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            writePath = temporary.getFullPathName();
            created = true;
            return true;
        }
        const int openError = errno;
        removePending (slot);
        slot = -1;
        temporary = juce::File();
        if (openError != EEXIST)
        {
            error = "cannot write to folder " + folder.getFullPathName() + ": " + juce::String (std::strerror (openError));
            return false;
        }
    }
    // Reached only after 16 taken names in a row.
    error = "cannot create a temporary file in " + folder.getFullPathName();
    return false;
}

std::unique_ptr<juce::OutputStream> SafeOutputFile::createStream()
{
    return std::make_unique<TrackingStream> (juce::File (writePath), failed);
}

// Writes through this descriptor bypass TrackingStream, so the failed flag does not see them.
int SafeOutputFile::openDescriptor()
{
    return ::open (writePath.toRawUTF8(), O_RDWR | O_CLOEXEC);
}

bool SafeOutputFile::nameTemporary (juce::String& error)
{
    // A named temporary already has its name and its slot.
    if (unnamed < 0)
        return true;
    const auto folder = target.getParentDirectory();
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporary = hiddenNameIn (folder);
        slot = addPending (temporary.getFullPathName());
        // AT_SYMLINK_FOLLOW links the file that /proc/self/fd/N leads to, not the link itself. On
        // success the slot stays listed until commit.
        if (::linkat (AT_FDCWD, writePath.toRawUTF8(), AT_FDCWD, temporary.getFullPathName().toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        const int linkError = errno;
        removePending (slot);
        slot = -1;
        temporary = juce::File();
        if (linkError != EEXIST)
        {
            error = "cannot write " + target.getFullPathName() + ": " + juce::String (std::strerror (linkError));
            return false;
        }
    }
    error = "cannot write " + target.getFullPathName() + ": no free temporary name";
    return false;
}

bool SafeOutputFile::commit (juce::String& error)
{
    const auto fail = [&] (const juce::String& what)
    {
        error = "cannot write " + target.getFullPathName() + ": " + what;
        return false;
    };

    // The temporary is left to the destructor to remove.
    if (hasFailed())
        return fail ("write failed (disk full?)");

    // Reopened only to fsync, so the data is on disk before any name leads to it.
    const int fd = ::open (writePath.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail (juce::String (std::strerror (errno)));
    const bool synced = ::fsync (fd) == 0;
    // close may overwrite errno, so the fsync error is kept first.
    const int syncError = errno;
    if (::close (fd) != 0 || ! synced)
        return fail (juce::String (std::strerror (synced ? errno : syncError)));

    const auto targetPath = target.getFullPathName();
    if (! replace)
    {
        // A link never replaces: an output that appeared meanwhile is kept.
        const bool linked = unnamed >= 0
                              ? ::linkat (AT_FDCWD, writePath.toRawUTF8(), AT_FDCWD, targetPath.toRawUTF8(), AT_SYMLINK_FOLLOW) == 0
                              : ::link (temporary.getFullPathName().toRawUTF8(), targetPath.toRawUTF8()) == 0;
        // EEXIST here means the target appeared after create's check.
        if (! linked)
            return errno == EEXIST ? fail ("it exists, and --no-clobber keeps it") : fail (juce::String (std::strerror (errno)));
        // The named temporary is unlinked, so only the target's name remains; an unnamed file has
        // no other name.
        if (unnamed < 0)
            ::unlink (temporary.getFullPathName().toRawUTF8());
    }
    else
    {
        // A rename replaces in one step; the unnamed file first gets a name.
        if (! nameTemporary (error))
            return false;
        // rename replaces an existing target in one step; on failure the named temporary stays for
        // the destructor to remove.
        if (std::rename (temporary.getFullPathName().toRawUTF8(), targetPath.toRawUTF8()) != 0)
            return fail (juce::String (std::strerror (errno)));
    }

    // A signal between the two finds no file under the temporary's name.
    committed = true;
    removePending (slot);
    slot = -1;
    return true;
}

void SafeOutputFile::removeTemporariesOnSignals()
{
    // SIGPIPE as well: a batch's renders report through a pipe, and learn
    // from it that the batch is gone, however it ended.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
    {
        struct sigaction current {};
        // An ignored signal stays ignored.
        if (::sigaction (signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue; // nohup and the like keep their say
        // No SA_RESETHAND is set: the handler itself restores the default action before raising
        // the signal again.
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset (&action.sa_mask);
        ::sigaction (signal, &action, nullptr);
    }
}

// Compares device and inode when both names can be stat'ed.
bool SafeOutputFile::isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    // When either cannot be stat'ed, for example because it does not exist yet, the resolved link
    // targets are compared instead.
    return a.getLinkedTarget() == b.getLinkedTarget();
}
} // namespace lunavire::render
