/*
 * Renders one input through the hosted plug-in into one output. run checks the options and paths,
 * opens the input (first copying a read-once input when two passes are needed), chooses the output
 * format and loads the plug-in. It then drives one or two Pass runs, which read chunks, process
 * them, drop the plug-in's latency, optionally resample, and apply gain, meters and the write.
 * With --match-loudness the first pass only measures, and the second uses a freshly opened input
 * and a freshly loaded plug-in. Integer clipping cancels the output; --plot adds spectra and a
 * separately measured plug-in response; the summary compares input and output loudness.
 */
#include "FileRenderer.h"

#include "BlockRange.h"
#include "HostedPlugin.h"
#include "InputFile.h"
#include "LongTermSpectrum.h"
#include "LoudnessMeter.h"
#include "OutputFile.h"
#include "Resampler.h"
#include "ResponseMeasurement.h"
#include "SafeOutputFile.h"
#include "SpectrumPlot.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lunavire::render
{
namespace
{
juce::String decibels (double gain)
{
    if (gain <= 0.0)
        return "silent";
    const auto db = juce::Decibels::gainToDecibels (gain, -1000.0);
    return (db > 0.0 ? "+" : "") + juce::String (db, 2) + " dBFS";
}
} // namespace

// The first matching problem sets error. A "-" name skips the file checks for that side. The plot
// is compared with the input as a file but with the output only by path.
bool FileRenderer::checkPaths (juce::String& error) const
{
    const auto& in = options.input;
    const auto& out = options.output;
    const bool inFile = options.inputName != "-", outFile = options.outputName != "-";

    if (outFile && out.isDirectory())
        error = out.getFullPathName() + " is a folder";
    else if (inFile && outFile && SafeOutputFile::isSameFile (in, out))
        error = "the output " + out.getFullPathName() + " is the input file";
    else if (options.plot != juce::File() && ((inFile && SafeOutputFile::isSameFile (in, options.plot)) || (outFile && options.plot == out)))
        error = "the plot " + options.plot.getFullPathName() + " would overwrite an audio file";
    else if (options.plot.isDirectory())
        error = options.plot.getFullPathName() + " is a folder";

    return error.isEmpty();
}

namespace
{
// Where one pass over the input sends what it reads and renders.
struct Pass
{
    // A Pass holds references only; the caller owns the input, plug-in, meters, spectra and
    // converter, and they must outlive run.
    InputFile& input;
    HostedPlugin& plugin;
    // latency is the number of frames dropped from the front and padded at the end; 0 disables
    // both.
    int blockSize, latency;
    float gain;
    OutputFile* output;                       // null when only measuring
    // Null in a second pass, whose input was already measured by the first.
    LoudnessMeter* inputLoudness;
    LoudnessMeter& outputLoudness;
    LongTermSpectrum *inputSpectrum, *outputSpectrum;
    std::function<void (double)> progress;   // the pass's own fraction
    Resampler* resampler = nullptr;           // null at the input's rate
    // The largest sample magnitude after gain over everything emitted.
    float peak = 0.0f;

    // The rendered audio from here on: gain, meters, file.
    bool emit (juce::AudioBuffer<float>& buffer, int start, int num, juce::String& error)
    {
        // Nothing is left when the latency skip took the whole chunk.
        if (num <= 0)
            return true;
        // The gain is applied in place before metering, so the peak, meters and file all see the
        // same samples.
        buffer.applyGain (start, num, gain);
        peak = juce::jmax (peak, buffer.getMagnitude (start, num));
        outputLoudness.add (buffer, start, num);
        if (output != nullptr && ! output->write (buffer, start, num, error))
            return false;
        if (outputSpectrum != nullptr)
            outputSpectrum->push (buffer, start, num);
        return true;
    }

    bool emitResampled (const juce::AudioBuffer<float>& buffer, int start, int num, bool last, juce::AudioBuffer<float>& resampled,
                        juce::String& error)
    {
        // The converter may return more or fewer frames than it is given; a negative count is an
        // error, and last = true flushes what it holds.
        const int converted = resampler->process (buffer, start, num, last, resampled, error);
        return converted >= 0 && emit (resampled, 0, converted, error);
    }

    bool run (juce::String& error)
    {
        juce::AudioBuffer<float> resampled;
        const int channels = input.getNumChannels();
        // A whole number of blocks near 16384: block 512 gives 16384, block 5000 gives 15000, and
        // block 65536 gives one block of 65536.
        const int chunk = blockSize * juce::jmax (1, 16384 / blockSize);
        juce::AudioBuffer<float> buffer (channels, chunk);
        // The padded tail is processed too, so it counts toward the total; an unknown length (-1)
        // turns progress reports off.
        const auto total = input.getLengthForProgress() >= 0 ? input.getLengthForProgress() + latency : -1;

        // The latency is dropped from the front and made up with zeros at the
        // end, one continuous stream so the block boundaries stay those of a
        // plain run.
        juce::int64 toSkip = latency, tail = latency, position = 0;
        bool inputEnded = false;
        for (;;)
        {
            // Clearing means frames past a short read are already zeros, ready to serve as tail
            // padding.
            buffer.clear();
            int n = 0;
            if (! inputEnded)
            {
                n = input.read (buffer, chunk, error);
                if (n < 0)
                    return false;
                // A short read ends the input, and later iterations read nothing.
                inputEnded = n < chunk;
            }
            // Input meters see only real input frames, never the padding.
            if (inputSpectrum != nullptr)
                inputSpectrum->push (buffer, 0, n);
            if (inputLoudness != nullptr)
                inputLoudness->add (buffer, 0, n);
            if (inputEnded)
            {
                // With latency 300 and a last read of 1000 frames, 300 zeros bring n to 1300; the
                // next iteration finds n == 0 and ends. A tail longer than the room left in the
                // chunk carries into further iterations.
                const int zeros = (int) juce::jmin ((juce::int64) (chunk - n), tail);
                tail -= zeros;
                n += zeros;
            }
            if (n == 0)
                return resampler == nullptr || emitResampled (buffer, 0, 0, true, resampled, error);

            auto rendered = BlockRange::view (buffer, 0, n);
            plugin.process (rendered);

            // Latency longer than one chunk is skipped over several chunks.
            const int skip = (int) juce::jmin ((juce::int64) n, toSkip);
            toSkip -= skip;
            const bool emitted = resampler != nullptr ? emitResampled (buffer, skip, n - skip, false, resampled, error)
                                                      : emit (buffer, skip, n - skip, error);
            if (! emitted)
                return false;

            // position counts padded frames too, so it reaches total at the end.
            position += n;
            if (progress && total > 0)
                progress (juce::jmin (1.0, (double) position / (double) total));
        }
    }
};
} // namespace

bool FileRenderer::run (juce::String& error, juce::StringArray& notes, juce::String& summary, const Progress& progress)
{
    // Nothing is opened or loaded until the format and paths pass.
    if (! OutputFormat::isWritable (options, error) || ! checkPaths (error))
        return false;
    if (options.outputName == "-" && options.type.isNotEmpty() && options.type != "wav")
    {
        error = "standard output carries a WAV stream only, not " + options.type;
        return false;
    }
    // A terminal is neither a WAV stream nor a place for one.
    if (options.inputName == "-" && ::isatty (STDIN_FILENO) == 1)
    {
        error = "standard input is a terminal; pipe a WAV stream into it";
        return false;
    }
    if (options.outputName == "-" && ::isatty (STDOUT_FILENO) == 1)
    {
        error = "standard output is a terminal; send it into a pipe or a file";
        return false;
    }
    const auto inputShown = options.inputName == "-" ? juce::String ("standard input") : options.inputName;

    // --match-loudness reads the input twice: one that can be read only once
    // (a pipe, standard input) is copied first.
    std::unique_ptr<InputSpool> spool;
    // A second pass must reread the input from its start, which a pipe cannot do.
    if (options.matchLoudness && InputSpool::isOneShot (options.inputName, options.input))
    {
        const bool fromStdin = options.inputName == "-";
        // Only a descriptor opened here is closed afterwards; standard input is left open.
        const int source = fromStdin ? STDIN_FILENO : ::open (options.input.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
        {
            error = "cannot read " + inputShown + ": " + juce::String (std::strerror (errno));
            return false;
        }
        spool = InputSpool::copy (source, {}, inputShown, error);
        if (! fromStdin)
            ::close (source);
        if (spool == nullptr)
            return false;
        notes.add ("note: " + inputShown + " can be read only once, so it was copied to a temporary file in "
                   + InputSpool::folder().getFullPathName() + " (" + juce::String ((double) spool->getBytes() / 1048576.0, 1)
                   + " MB) for --match-loudness's two passes");
    }

    auto input = InputFile::open (options.inputName, options.input, error, spool.get());
    if (input == nullptr)
        return false;
    // This copy is made by InputFile itself, apart from the --match-loudness spool above.
    if (input->getSpooledBytes() > 0)
        notes.add ("note: " + inputShown + " is in a format that cannot be read from a pipe, so it was copied to a temporary file in "
                   + InputSpool::folder().getFullPathName() + " (" + juce::String ((double) input->getSpooledBytes() / 1048576.0, 1)
                   + " MB) first");

    const int channels = input->getNumChannels();
    const double rate = input->getSampleRate();
    const double outputRate = options.sampleRate > 0 ? (double) options.sampleRate : rate;
    // A --rate equal to the input's rate means no conversion.
    const bool resampling = ! juce::exactlyEqual (outputRate, rate);
    if (resampling && options.plot != juce::File())
    {
        error = "--plot compares input and output at one rate; leave out --rate";
        return false;
    }
    // A fresh converter for each pass, each at the start of the stream.
    const auto makeResampler = [&] { return resampling ? std::make_unique<Resampler> (rate, outputRate, channels) : nullptr; };
    // This converter exists only to test the rate pair, then is discarded.
    if (resampling && ! makeResampler()->isValid())
    {
        error = "cannot convert " + juce::String (rate) + " Hz to " + juce::String (outputRate) + " Hz";
        return false;
    }

    OutputFormat format;
    if (! OutputFormat::choose (options, input->getFormat(), outputRate, channels, format, notes, error))
        return false;

    // The plug-in always runs at the input's rate; conversion happens after it, in Pass::emit's
    // path.
    HostedPlugin::Settings settings { rate, options.blockSize, channels, options.amountPercent, options.bypass };
    auto plugin = HostedPlugin::load (options.plugin, settings, error);
    if (plugin == nullptr)
        return false;
    const int latency = options.compensateLatency ? plugin->getLatencySamples() : 0;

    LoudnessMeter inputLoudness (channels, rate);
    float gainDecibels = options.gainDecibels;
    // Maps a pass's fraction into the whole run: the first pass covers 0 to 0.5 and the second 0.5
    // to 1, so 0.4 of the second reports 0.7.
    const auto report = [&] (double fraction, double from, double to) { if (progress) progress (from + fraction * (to - from)); };

    // Loudness match: a first pass measures the rendered output; a gain after
    // the chain moves its integrated loudness by exactly that many dB.
    if (options.matchLoudness)
    {
        LoudnessMeter measured (channels, outputRate, false);
        auto converter = makeResampler();
        // Gain 1, no output and no spectra: this pass only meters the input and the rendered
        // output.
        Pass first { *input, *plugin, options.blockSize, latency, 1.0f, nullptr, &inputLoudness, measured, nullptr, nullptr,
                     [&] (double f) { report (f, 0.0, 0.5); }, converter.get() };
        if (! first.run (error))
            return false;

        const auto in = inputLoudness.getIntegratedLufs(), out = measured.getIntegratedLufs();
        // Input at -18 LUFS and output at -21 LUFS gives +3 dB. Otherwise gainDecibels keeps the
        // value given.
        if (std::isfinite (in) && std::isfinite (out))
            gainDecibels = (float) (in - out);
        else
            notes.add ("note: " + (options.inputName == "-" ? juce::String ("the input") : options.inputName)
                       + " is too quiet to measure its loudness; no gain applied");

        // Both are opened again so the second pass starts from the first sample with fresh plug-in
        // state; the spool is reused.
        input = InputFile::open (options.inputName, options.input, error, spool.get());
        // A failed reopen leaves plugin null, so one check covers both, with the error already
        // set.
        plugin = input != nullptr ? HostedPlugin::load (options.plugin, settings, error) : nullptr;
        if (plugin == nullptr)
            return false;
    }

    // A stream's header carries the declared length where the input has one.
    const auto length = options.outputName == "-" ? input->getDeclaredLength() : input->getLength();
    // The length is scaled to the output rate: 44100 frames from 44.1 kHz to 48 kHz gives 48000.
    // -1 stays unknown.
    auto output = OutputFile::create (options, format, outputRate, channels,
                                      length >= 0 ? (juce::int64) std::llround ((double) length * outputRate / rate) : -1,
                                      input->getMetadata(), error);
    if (output == nullptr)
        return false;

    const bool plotting = options.plot != juce::File();
    std::unique_ptr<LongTermSpectrum> inputSpectrum, outputSpectrum;
    if (plotting)
    {
        // The spectra use the same FFT order as the response measurement and the plot, so their
        // bins line up.
        inputSpectrum = std::make_unique<LongTermSpectrum> (ResponseMeasurement::fftOrder, channels);
        outputSpectrum = std::make_unique<LongTermSpectrum> (ResponseMeasurement::fftOrder, channels);
    }

    LoudnessMeter outputLoudness (channels, outputRate);
    auto converter = makeResampler();
    Pass pass { *input, *plugin, options.blockSize, latency, juce::Decibels::decibelsToGain (gainDecibels, -1000.0f), output.get(),
                options.matchLoudness ? nullptr : &inputLoudness, outputLoudness, inputSpectrum.get(), outputSpectrum.get(),
                [&] (double f) { report (f, options.matchLoudness ? 0.5 : 0.0, 1.0); }, converter.get() };
    if (! pass.run (error))
        return false;
    const float peak = pass.peak;
    if (const auto nonFinite = input->getNonFiniteSamples(); nonFinite > 0)
        notes.add ("note: " + (options.inputName == "-" ? juce::String ("the input") : options.inputName) + " holds "
                   + juce::String (nonFinite) + " non-finite sample" + (nonFinite == 1 ? "" : "s")
                   + " (NaN or infinity), read as silence and left out of its peak and loudness");
    // Formatted once for both the clip error and the summary.
    const auto truePeak = LoudnessMeter::describe (outputLoudness.getTruePeakDecibels(), "dBTP");

    // Integer samples beyond full scale were lost: say so and keep nothing.
    if (output->getClippedSamples() > 0)
    {
        const auto peakDb = juce::Decibels::gainToDecibels ((double) peak);
        // The gain that brings the peak just under full scale, on top of the
        // one given, where --gain can take it; --float always works.
        const auto fix = (double) gainDecibels - std::ceil ((peakDb + 0.01) * 10.0) / 10.0;
        const auto useFloat = format.storesFloat ? juce::String ("--float") : juce::String ("--float with a .wav");
        const auto advice = fix >= ArgumentParser::minGainDecibels && fix <= ArgumentParser::maxGainDecibels
                                ? "use --gain " + juce::String (fix, 1) + (options.matchLoudness ? " instead of --match-loudness" : "")
                                      + " or " + useFloat
                                : "use " + useFloat;
        // A stream has already sent its clipped samples; a file is left unwritten.
        error = output->getDisplayName() + (output->isStream() ? " clipped " : " would clip ")
                + juce::String (output->getClippedSamples()) + " samples (peak " + decibels (peak) + ", true peak " + truePeak
                + ") as " + format.name + (output->isStream() ? "" : ", so nothing was written") + "; " + advice;
        juce::String ignored; // the clip is the error to report
        // finish(false) ends the output without keeping it.
        output->finish (false, ignored);
        return false;
    }

    if (plotting)
    {
        // The live instance is released before the measurement loads its own.
        plugin.reset();
        const auto response = ResponseMeasurement::measure (options.plugin, settings, error);
        if (! response)
            return false;

        SpectrumPlot::Panel spectra { "Long-term spectrum: " + options.input.getFileName() + " and " + options.output.getFileName(),
                                      "Level (dBFS)",
                                      { { "input", juce::Colour (0xff4a6fa5), inputSpectrum->getDecibels() },
                                        { "output", juce::Colour (0xffd9541e), outputSpectrum->getDecibels() } },
                                      std::nullopt };
        spectra.range = SpectrumPlot::levelRange (spectra.curves, 140.0f);

        // Resampling is refused with --plot, so the input rate fits both panels.
        SpectrumPlot plot (rate, 1 << ResponseMeasurement::fftOrder);
        plot.addPanel (std::move (spectra));
        plot.addPanel ({ "Plug-in response at amount " + juce::String (options.amountPercent, 1) + " %"
                             + (options.bypass ? ", bypassed" : ""),
                         "Gain (dB)",
                         { { "response", juce::Colour (0xff2e8b57), *response, SpectrumPlot::Reduce::mean } },
                         std::nullopt });

        // The plot is written before the audio is finished, so a failed finish below deletes it.
        if (! SpectrumPlot::writePng (plot.draw (1200, 700), options.plot, error))
            return false;
    }

    // Float output keeps values above full scale, so this is a note and not an error.
    if (! format.isInteger() && peak > 1.0f)
        notes.add ("note: " + output->getDisplayName() + " peaks at " + decibels (peak) + ", above full scale: kept as "
                   + format.name + " samples, but a player converting to integers will clip them");

    if (! output->finish (true, error))
    {
        if (plotting)
            options.plot.deleteFile();
        return false;
    }

    // Gives the names, the format, any new rate, the input's and output's loudness and true peak,
    // any gain applied, and the output's sample peak.
    summary = (options.inputName == "-" ? juce::String ("standard input") : options.inputName) + " -> "
              + (options.outputName == "-" ? juce::String ("standard output") : options.outputName) + " (" + format.name
              + (resampling ? " at " + juce::String (outputRate / 1000.0, 1) + " kHz" : juce::String()) + "): " + LoudnessMeter::describe (inputLoudness.getIntegratedLufs(), "LUFS") + ", "
              + LoudnessMeter::describe (inputLoudness.getTruePeakDecibels(), "dBTP") + " -> "
              + LoudnessMeter::describe (outputLoudness.getIntegratedLufs(), "LUFS") + ", " + truePeak
              + (! juce::exactlyEqual (gainDecibels, 0.0f) ? ", gain " + juce::String (gainDecibels, 2) + " dB" : juce::String())
              + ", peak " + decibels (peak);
    return true;
}
} // namespace lunavire::render
