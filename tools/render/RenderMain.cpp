// lunavire-render: renders an audio file through the built Lunavire.vst3.

#include "ArgumentParser.h"
#include "BatchRenderer.h"
#include "FileRenderer.h"
#include "ProgressBar.h"
#include "SafeOutputFile.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    using namespace lunavire::render;

    // The lambda's return value becomes the process exit code.
    return juce::ConsoleApplication::invokeCatchingFailures ([argc, argv]
    {
        const auto options = ArgumentParser::parse (argc, argv);
        if (options.showHelp)
        {
            std::fputs (ArgumentParser::usage().toRawUTF8(), stdout);
            return 0;
        }
        if (options.showVersion)
        {
            std::printf ("lunavire-render %s\n", LUNAVIRE_VERSION);
            return 0;
        }

        // A batch returns here, before the signal handlers and the JUCE initialisation below are
        // set up.
        if (options.isBatch())
            return BatchRenderer::run (options);

        SafeOutputFile::removeTemporariesOnSignals();
        // A batch's render ends with its batch, however the batch ends.
        if (options.progressLines)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            // A parent id of 1 means the parent ended before the death signal was set, so that
            // signal would never arrive.
            if (::getppid() == 1)
                return 1;
        }

        // The VST3 hosting classes need JUCE's message manager on this thread.
        juce::ScopedJuceInitialiser_GUI juce;

        // The bar is drawn only when stderr is a terminal and --quiet is off; progress lines are
        // written regardless of either.
        const bool terminal = ::isatty (STDERR_FILENO) == 1 && ! options.quiet;
        int shownPercent = -1;
        const auto progress = [&] (double fraction)
        {
            const int percent = (int) (fraction * 100.0);
            // Only a change of whole percent is shown: fractions 0.501 and 0.509 both give 50, and
            // the second prints nothing.
            if (percent == shownPercent)
                return;
            shownPercent = percent;
            if (options.progressLines)
            {
                std::fprintf (stderr, "progress %.2f\n", fraction);
                std::fflush (stderr);
                return;
            }
            std::fprintf (stderr, "\r%s", progressBar (percent, 40).c_str());
            std::fflush (stderr);
        };

        juce::String error, summary;
        juce::StringArray notes;
        FileRenderer renderer (options);
        // Without a terminal or progress lines, the renderer gets an empty callback.
        const bool ok = renderer.run (error, notes, summary, terminal || options.progressLines ? FileRenderer::Progress (progress) : FileRenderer::Progress());

        // Ends the bar's line only if a bar was drawn, so later messages start on a line of their
        // own.
        if (terminal && ! options.progressLines && shownPercent >= 0)
            std::fputs ("\n", stderr);

        if (! ok)
            ArgumentParser::fail (error);

        // The summary goes last, after any notes.
        notes.add (summary);
        if (! options.quiet)
            for (const auto& note : notes)
            std::fprintf (stderr, "lunavire-render: %s\n", note.toRawUTF8());
        return 0;
    });
}
