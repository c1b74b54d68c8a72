#include "FileRenderer.h"

#include "BlockRange.h"
#include "HostedPlugin.h"
#include "InputFile.h"
#include "LongTermSpectrum.h"
#include "ResponseMeasurement.h"
#include "SafeOutputFile.h"
#include "SpectrumPlot.h"

namespace lunavire::render
{
namespace
{
juce::AudioFormat* outputFormatFor (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension != ".wav" && extension != ".aif" && extension != ".aiff" && extension != ".flac")
        return nullptr;
    return formats.findFormatForFileExtension (extension);
}

// The input's depth if the format stores it, else the nearest deeper one,
// else the deepest it has.
int bitDepthFor (juce::AudioFormat& format, int wanted)
{
    auto depths = format.getPossibleBitDepths();
    depths.sort();
    if (depths.contains (wanted))
        return wanted;
    for (auto depth : depths)
        if (depth > wanted)
            return depth;
    return depths.getLast();
}
} // namespace

bool FileRenderer::checkPaths (juce::String& error) const
{
    const auto& in = options.input;
    const auto& out = options.output;

    if (out.isDirectory())
        error = out.getFullPathName() + " is a folder";
    else if (SafeOutputFile::isSameFile (in, out))
        error = "the output " + out.getFullPathName() + " is the input file";
    else if (options.plot != juce::File() && (SafeOutputFile::isSameFile (in, options.plot) || options.plot == out))
        error = "the plot " + options.plot.getFullPathName() + " would overwrite an audio file";
    else if (options.plot.isDirectory())
        error = options.plot.getFullPathName() + " is a folder";

    return error.isEmpty();
}

bool FileRenderer::run (juce::String& error, juce::StringArray& notes, const Progress& progress)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto* outputFormat = outputFormatFor (formats, options.output);
    if (outputFormat == nullptr)
    {
        error = "cannot tell the output format from " + options.output.getFileName() + " (use .wav, .aif, .aiff or .flac)";
        return false;
    }

    if (! checkPaths (error))
        return false;

    auto input = InputFile::open (options.input, formats, error);
    if (input == nullptr)
        return false;

    const int channels = input->getNumChannels();
    const double rate = input->getSampleRate();
    const juce::int64 length = input->getLength();

    HostedPlugin::Settings settings { rate, options.blockSize, channels, options.amountPercent, options.bypass };
    auto plugin = HostedPlugin::load (options.plugin, settings, error);
    if (plugin == nullptr)
        return false;

    const int bits = bitDepthFor (*outputFormat, input->getBitsPerSample());
    if (bits != input->getBitsPerSample())
        notes.add ("note: " + outputFormat->getFormatName() + " cannot store " + juce::String (input->getBitsPerSample())
                   + "-bit samples; writing " + juce::String (bits) + "-bit");

    SafeOutputFile output (options.output);
    if (! output.create (error))
        return false;

    auto stream = output.createStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        outputFormat->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        error = outputFormat->getFormatName() + " cannot store " + juce::String (channels) + " channels of "
                + juce::String (bits) + "-bit audio at " + juce::String (rate) + " Hz";
        return false;
    }
    stream.release(); // the writer owns it now

    // The latency is dropped from the front and made up with zeros at the end,
    // one continuous stream so the block boundaries stay those of a plain run.
    const int latency = plugin->getLatencySamples();
    const juce::int64 total = length + (options.compensateLatency ? latency : 0);
    juce::int64 toSkip = options.compensateLatency ? latency : 0;

    const int chunk = options.blockSize * juce::jmax (1, 16384 / options.blockSize);
    juce::AudioBuffer<float> buffer (channels, chunk);

    const bool plotting = options.plot != juce::File();
    std::unique_ptr<LongTermSpectrum> inputSpectrum, outputSpectrum;
    if (plotting)
    {
        inputSpectrum = std::make_unique<LongTermSpectrum> (ResponseMeasurement::fftOrder, channels);
        outputSpectrum = std::make_unique<LongTermSpectrum> (ResponseMeasurement::fftOrder, channels);
    }

    for (const auto block : BlockRange (total, chunk))
    {
        const auto position = block.start;
        const int n = block.length;
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - position);

        buffer.clear();
        if (fromInput > 0 && ! input->read (buffer, position, fromInput, error))
            return false;
        if (inputSpectrum != nullptr)
            inputSpectrum->push (buffer, 0, fromInput);

        auto rendered = BlockRange::view (buffer, 0, n);
        plugin->process (rendered);

        const int skip = (int) juce::jmin ((juce::int64) n, toSkip);
        toSkip -= skip;
        if (n > skip)
        {
            if (! writer->writeFromAudioSampleBuffer (buffer, skip, n - skip) || output.hasFailed())
            {
                error = "cannot write " + options.output.getFullPathName() + " (disk full?)";
                return false;
            }
            if (outputSpectrum != nullptr)
                outputSpectrum->push (buffer, skip, n - skip);
        }

        if (progress)
            progress ((double) (position + n) / (double) total);
    }

    writer.reset(); // finishes the header and closes the stream
    if (output.hasFailed())
    {
        error = "cannot write " + options.output.getFullPathName() + " (disk full?)";
        return false;
    }

    if (plotting)
    {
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

        SpectrumPlot plot (rate, 1 << ResponseMeasurement::fftOrder);
        plot.addPanel (std::move (spectra));
        plot.addPanel ({ "Plug-in response at amount " + juce::String (options.amountPercent, 1) + " %"
                             + (options.bypass ? ", bypassed" : ""),
                         "Gain (dB)",
                         { { "response", juce::Colour (0xff2e8b57), *response, SpectrumPlot::Reduce::mean } },
                         std::nullopt });

        if (! SpectrumPlot::writePng (plot.draw (1200, 700), options.plot, error))
            return false;
    }

    if (! output.commit (error))
    {
        if (plotting)
            options.plot.deleteFile();
        return false;
    }
    return true;
}
} // namespace lunavire::render
