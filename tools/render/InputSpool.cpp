/*
 * Copies a one-shot input into an unnamed O_TMPFILE file in the temporary folder, so readers can
 * open it by path through /proc/self/fd and seek in it. copy writes the bytes already read first,
 * then the rest of the source, and checks each write against the free space it measured once at
 * the start. isOneShot decides which inputs need this. The descriptor is the copy's only handle,
 * and the destructor closes it.
 */
#include "InputSpool.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lunavire::render
{
juce::File InputSpool::folder()
{
    // TMPDIR counts only as an absolute path; an empty or relative value falls back to /tmp.
    const char* tmp = std::getenv ("TMPDIR");
    return juce::File (tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
}

bool InputSpool::isOneShot (const juce::String& name, const juce::File& file)
{
    if (name == "-")
        return true;
    struct stat st {};
    // If stat fails, the result is false, so a missing path still reaches the caller's existence
    // checks. Pipes and devices count as one-shot.
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode);
}

InputSpool::~InputSpool()
{
    if (fd >= 0)
        ::close (fd);
}

std::unique_ptr<InputSpool> InputSpool::copy (int source, const std::string& prefix, const juce::String& displayName,
                                              juce::String& error)
{
    const auto where = folder();
    std::unique_ptr<InputSpool> result (new InputSpool());
    // O_TMPFILE creates a file with no name. Where the folder's filesystem cannot do that, open
    // fails and errno says why.
    result->fd = ::open (where.getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (result->fd < 0)
    {
        error = "cannot keep a copy of " + displayName + " in " + where.getFullPathName() + ": " + juce::String (std::strerror (errno));
        return nullptr;
    }

    // What the folder has free, less a margin for everything else.
    struct statvfs fs {};
    // For example, 1 GiB free leaves a room of 960 MiB. Under 64 MiB free makes room negative, so
    // the first write fails. If fstatvfs fails, there is no limit.
    const juce::int64 room = ::fstatvfs (result->fd, &fs) == 0 ? (juce::int64) fs.f_bavail * (juce::int64) fs.f_frsize - (64 << 20)
                                                                 : std::numeric_limits<juce::int64>::max();
    const auto writeAll = [&] (const char* data, size_t n)
    {
        for (size_t done = 0; done < n;)
        {
            // Checked before every write, so the copy stops before the folder fills up rather than
            // after.
            if (result->bytes + (juce::int64) (n - done) > room)
            {
                error = displayName + " does not fit into " + where.getFullPathName() + " ("
                        + juce::String (juce::jmax<juce::int64> (0, room) >> 20) + " MB free), where it must be copied to be read twice"
                        + " or sought in; set TMPDIR to a larger folder";
                return false;
            }
            const auto w = ::write (result->fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                error = "cannot keep a copy of " + displayName + ": " + juce::String (std::strerror (errno));
                return false;
            }
            done += (size_t) w;
            result->bytes += w;
        }
        return true;
    };

    if (! writeAll (prefix.data(), prefix.size()))
        return nullptr;
    std::vector<char> data (1 << 16);
    for (;;)
    {
        // Reads 64 KiB at a time. EINTR retries, and zero bytes means the source has ended.
        const auto n = ::read (source, data.data(), data.size());
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot read " + displayName + ": " + juce::String (std::strerror (errno));
            return nullptr;
        }
        if (! writeAll (data.data(), (size_t) n))
            return nullptr;
    }
    ::lseek (result->fd, 0, SEEK_SET);
    return result;
}
} // namespace lunavire::render
