#include "SafeOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lunavire::render
{
class SafeOutputFile::TrackingStream final : public juce::OutputStream
{
public:
    TrackingStream (const juce::File& file, std::shared_ptr<std::atomic<bool>> flag)
        : stream (file), failed (std::move (flag))
    {
        if (stream.failedToOpen())
            failed->store (true);
    }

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

SafeOutputFile::SafeOutputFile (juce::File t) : target (std::move (t)) {}

SafeOutputFile::~SafeOutputFile()
{
    if (created && ! committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

bool SafeOutputFile::create (juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
    {
        error = "cannot write " + target.getFullPathName() + ": folder " + folder.getFullPathName() + " does not exist";
        return false;
    }

    for (int attempt = 0; attempt < 16 && ! created; ++attempt)
    {
        temporary = folder.getChildFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp");
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            created = true;
        }
        else if (errno != EEXIST)
        {
            error = "cannot write to folder " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
            return false;
        }
    }

    if (! created)
        error = "cannot create a temporary file in " + folder.getFullPathName();
    return created;
}

std::unique_ptr<juce::OutputStream> SafeOutputFile::createStream()
{
    return std::make_unique<TrackingStream> (temporary, failed);
}

int SafeOutputFile::openDescriptor()
{
    return ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
}

bool SafeOutputFile::commit (juce::String& error)
{
    const auto path = temporary.getFullPathName();
    const auto fail = [&] (const juce::String& what)
    {
        error = "cannot write " + target.getFullPathName() + ": " + what;
        return false;
    };

    if (hasFailed())
        return fail ("write failed (disk full?)");

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail (juce::String (std::strerror (errno)));
    const bool synced = ::fsync (fd) == 0;
    const int syncError = errno;
    if (::close (fd) != 0 || ! synced)
        return fail (juce::String (std::strerror (synced ? errno : syncError)));

    if (std::rename (path.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return fail (juce::String (std::strerror (errno)));

    committed = true;
    return true;
}

bool SafeOutputFile::isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    return a.getLinkedTarget() == b.getLinkedTarget();
}
} // namespace lunavire::render
