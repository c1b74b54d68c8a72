/*
 * Renders a batch by starting one child run of this same executable per input, passing the shared
 * render options plus --progress-lines, with at most a set number running at once. Each child's
 * stderr comes back over its own pipe. The parent polls all the pipes, turns "progress" lines into
 * a per-job fraction for one combined progress bar, and holds every other line until that child
 * ends. A child's end shows as end of file on its pipe, after which it is reaped and judged by its
 * exit status. Output names are checked for collisions before any child starts.
 */
#include "BatchRenderer.h"

#include "ProgressBar.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so each child inherits this process's environment.
extern char** environ;

namespace lunavire::render
{
namespace
{
// One input's child run: pid and fd hold meaning only while it runs, and its stderr lines are held
// until it ends.
struct Job
{
    juce::String input;   // as given
    juce::File output;
    pid_t pid = -1;
    int fd = -1;          // the run's stderr
    std::string pending;  // a line not yet complete
    juce::StringArray lines;
    // The last fraction the child reported, from 0 to 1.
    double fraction = 0.0;
};

// The cores this process may run on (taskset and container limits included).
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    // Falls back to the machine's CPU count when the affinity cannot be read; jmax keeps the count
    // at least 1.
    return ::sched_getaffinity (0, sizeof (set), &set) == 0 ? juce::jmax (1, CPU_COUNT (&set)) : juce::SystemStats::getNumCpus();
}

bool spawn (Job& job, const RenderOptions& options)
{
    int pipeFds[2];
    // Close-on-exec keeps later children from inheriting this pipe's write end; a stray holder
    // would keep the pipe open, and end of file would never arrive.
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return false;

    // The running binary itself, so each child is this tool whatever PATH or argv[0] say.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();
    juce::StringArray args { self };
    args.addArray (ArgumentParser::renderArguments (options));
    // "--" ends the options, so an input name starting with '-' is still read as a file.
    args.addArray ({ "--progress-lines", "--", job.input, job.output.getFullPathName() });
    // storage owns the strings for as long as argv points into them, and argv ends with the null
    // that posix_spawn needs.
    std::vector<std::string> storage;
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child gets no stdin and discards stdout; its stderr goes into the pipe. The dup2 copy
    // has no close-on-exec flag, so it survives the exec.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDERR_FILENO);
    const int spawned = posix_spawn (&job.pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Once the child holds the write end, the parent's copy is closed, so the pipe reaches end of
    // file exactly when the child's stderr closes.
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);

    // posix_spawn says why in its result; errno is not set.
    if (spawned != 0)
    {
        ::close (pipeFds[0]);
        // The caller reports the cause through strerror(errno).
        errno = spawned;
        return false;
    }
    job.fd = pipeFds[0];
    return true;
}
} // namespace

int BatchRenderer::run (const RenderOptions& options)
{
    // Prints like ArgumentParser::fail but returns 1 instead of exiting, so the loop can go on
    // after one file fails.
    const auto fail = [] (const juce::String& message)
    {
        std::fprintf (stderr, "lunavire-render: %s\n", message.toRawUTF8());
        return 1;
    };

    if (! options.outDir.isDirectory())
        return fail ("the output folder " + options.outDir.getFullPathName() + " does not exist");

    std::vector<Job> jobs;
    std::map<juce::String, juce::String> outputs;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& input : options.inputs)
    {
        // Only the file name is kept, so "a/x.wav" and "b/x.wav" both map to outDir/x.wav; the map
        // below rejects that pair.
        auto output = options.outDir.getChildFile (cwd.getChildFile (input).getFileName());
        // With --type the extension is replaced too, so "x.wav" and "x.flac" can collide as well.
        if (options.type.isNotEmpty())
            output = output.withFileExtension (ArgumentParser::extensionForType (options.type));
        const auto [it, fresh] = outputs.emplace (output.getFullPathName(), input);
        if (! fresh)
            return fail (input + " and " + it->second + " would both be written to " + output.getFullPathName());
        Job job;
        job.input = input;
        job.output = output;
        jobs.push_back (std::move (job));
    }

    // For example, 3 inputs on 8 usable cores gives 3 at once, and --jobs 2 gives 2.
    const int parallel = juce::jlimit (1, (int) jobs.size(), options.jobs > 0 ? options.jobs : usableCores());
    const bool terminal = ::isatty (STDERR_FILENO) == 1 && ! options.quiet;
    size_t next = 0, finished = 0;
    juce::StringArray failed;
    std::vector<Job*> running;

    // Returns to the line start and erases the bar, so messages never print into it.
    const auto clearProgress = [&] { if (terminal) std::fputs ("\r\033[K", stderr); };
    const auto showProgress = [&]
    {
        if (! terminal)
            return;
        // Finished files count whole and running ones by their fraction: 4 files, 1 finished and
        // two at 0.5 gives (1 + 1) / 4 = 50%.
        double done = (double) finished;
        for (const auto* job : running)
            done += job->fraction;
        const int percent = (int) (100.0 * done / (double) jobs.size());
        std::fprintf (stderr, "\r%s  %zu of %zu files, %zu running", progressBar (percent, 30).c_str(), finished, jobs.size(),
                      running.size());
        std::fflush (stderr);
    };

    while (finished < jobs.size())
    {
        // A run that cannot start counts as both finished and failed, so the outer loop still
        // ends.
        while ((int) running.size() < parallel && next < jobs.size())
        {
            auto& job = jobs[next++];
            if (spawn (job, options))
                running.push_back (&job);
            else
            {
                clearProgress();
                fail (job.input + ": cannot start a render: " + juce::String (std::strerror (errno)));
                failed.add (job.input);
                ++finished;
            }
        }
        showProgress();
        // Every remaining spawn failed; the loop condition decides whether anything is left.
        if (running.empty())
            continue;

        std::vector<pollfd> fds;
        for (const auto* job : running)
            fds.push_back ({ job->fd, POLLIN, 0 });
        // Waits without a timeout. After EINTR the revents stay 0, so nothing is read and the loop
        // polls again.
        if (::poll (fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return fail ("cannot watch the renders: " + juce::String (std::strerror (errno)));

        for (size_t i = 0; i < fds.size(); ++i)
        {
            // revents also carries POLLHUP, so a closed pipe lands here and its read returns 0.
            if (fds[i].revents == 0)
                continue;
            auto& job = *running[i];
            char data[4096];
            const auto n = ::read (job.fd, data, sizeof (data));
            if (n > 0)
            {
                job.pending.append (data, (size_t) n);
                // Only complete lines are taken; a partial line stays in pending until more
                // arrives.
                for (auto end = job.pending.find ('\n'); end != std::string::npos; end = job.pending.find ('\n'))
                {
                    const auto line = juce::String::fromUTF8 (job.pending.data(), (int) end);
                    job.pending.erase (0, end + 1);
                    if (line.startsWith ("progress "))
                        job.fraction = line.fromFirstOccurrenceOf (" ", false, false).getDoubleValue();
                    else
                        job.lines.add (line);
                }
                continue;
            }
            // Any other failed read is handled like end of file.
            if (n < 0 && errno == EINTR)
                continue;

            // The run closed its stderr: it has ended.
            ::close (job.fd);
            int status = 0;
            // Reaps the child, retrying if a signal interrupts the wait.
            while (::waitpid (job.pid, &status, 0) < 0 && errno == EINTR) {}
            const bool ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;

            clearProgress();
            // Text left without a final newline is still shown.
            if (! job.pending.empty())
                job.lines.add (juce::String::fromUTF8 (job.pending.data(), (int) job.pending.size()));
            for (const auto& line : job.lines)
                std::fprintf (stderr, "%s\n", line.toRawUTF8());
            // A crash is always named. A plain failure gets a generic message only when the child
            // printed nothing of its own.
            if (WIFSIGNALED (status))
                fail (job.input + ": the render crashed (signal " + juce::String (WTERMSIG (status)) + ")");
            else if (! ok && job.lines.isEmpty())
                fail (job.input + ": the render failed");
            if (! ok)
                failed.add (job.input);

            ++finished;
            // Erasing shifts the indexes that fds mirrors, so the scan stops here; other ready
            // pipes are served on the next poll.
            running.erase (running.begin() + (long) i);
            break; // the poll list no longer matches
        }
    }

    clearProgress();
    if (failed.isEmpty())
        return 0;
    return fail (juce::String (failed.size()) + " of " + juce::String (jobs.size()) + " files failed: " + failed.joinIntoString (", "));
}
} // namespace lunavire::render
