// Two seconds of white noise at 48 kHz in blocks of 512, put through the
// built VST3's IAudioProcessor::process as a host calls it, inside one
// function so that callgrind counts just that work:
//   valgrind --tool=callgrind --toggle-collect='*lunavireMeasure*' probe MODE [CHANNELS] [BUNDLE]
// MODE is steady (amount 50 %), automated (amount moved on every block) or
// oversampler (JUCE's oversampler alone, up and down, in this process).

#include "Vst3Plugin.h"
#include "WhiteNoise.h"
#include "dsp/EnhancerChain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using namespace lunavire::benchmarks;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 188; // about two seconds

enum class Mode { steady, automated, oversampler };

[[gnu::noinline]] void lunavireMeasure (Mode mode, Vst3Plugin* plugin, lunavire::EnhancerChain::Oversampler& oversampler,
                                        juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                                        std::vector<ParameterChanges>& changes)
{
    for (int block = 0; block < numBlocks; ++block)
    {
        if (mode == Mode::oversampler)
        {
            juce::ScopedNoDenormals noDenormals;
            juce::dsp::AudioBlock<float> view (in);
            oversampler.processSamplesUp (view);
            oversampler.processSamplesDown (view);
            continue;
        }

        plugin->process (in, out, changes[(size_t) block]);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "steady";
    const int numChannels = argc > 2 ? std::atoi (argv[2]) : 2;
    const std::string bundle = argc > 3 ? argv[3] : LUNAVIRE_VST3_PATH;
    const Mode mode = std::strcmp (name, "automated") == 0     ? Mode::automated
                      : std::strcmp (name, "oversampler") == 0 ? Mode::oversampler
                                                               : Mode::steady;
    if (numChannels != 1 && numChannels != 2)
        return 2;

    // The host's parameter changes are made before the measured loop: amount
    // 50 % on the first block, and for automated a new value on every block.
    std::vector<ParameterChanges> changes ((size_t) numBlocks);
    for (int block = 0; block < numBlocks; ++block)
        if (block == 0 || mode == Mode::automated)
            changes[(size_t) block].add (amountId, 0, block == 0 ? 0.5 : 0.5 + 0.25 * std::sin (0.05 * block));

    std::unique_ptr<Vst3Plugin> plugin;
    if (mode != Mode::oversampler)
        plugin = std::make_unique<Vst3Plugin> (bundle, numChannels, sampleRate, blockSize);

    auto oversampler = lunavire::EnhancerChain::makeOversampler ((size_t) numChannels);
    oversampler.initProcessing (blockSize);

    auto in = lunavire::render::makeNoise (numChannels, blockSize, 1, 0.5f);
    juce::AudioBuffer<float> out (numChannels, blockSize);

    // Unmeasured blocks let the ramp to 50 % finish before counting.
    if (plugin != nullptr && mode == Mode::steady)
    {
        for (int i = 0; i < 20; ++i)
            plugin->process (in, out, changes[(size_t) (i == 0 ? 0 : 1)]);
        changes[0] = ParameterChanges();
    }

    lunavireMeasure (mode, plugin.get(), oversampler, in, out, changes);
    std::printf ("samples %d\n", numBlocks * blockSize);
    return 0;
}
