// Processes two seconds of stereo noise at 48 kHz in 512-sample blocks inside
// one function, so callgrind can count the instructions of just that work:
//   valgrind --tool=callgrind --toggle-collect=lunavireMeasure* probe MODE

#include "WhiteNoise.h"
#include "plugin/LunavireProcessor.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 188; // about two seconds

enum class Mode { steady, automated, oversampler };

[[gnu::noinline]] void lunavireMeasure (Mode mode, lunavire::LunavireProcessor& processor,
                                        juce::dsp::Oversampling<float>& oversampler, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    auto* amount = processor.apvts.getParameter ("amount");

    for (int block = 0; block < numBlocks; ++block)
    {
        if (mode == Mode::oversampler)
        {
            juce::ScopedNoDenormals noDenormals;
            juce::dsp::AudioBlock<float> view (buffer);
            oversampler.processSamplesUp (view);
            oversampler.processSamplesDown (view);
            continue;
        }

        if (mode == Mode::automated)
            amount->setValueNotifyingHost (0.5f + 0.25f * std::sin (0.05f * static_cast<float> (block)));

        processor.processBlock (buffer, midi);
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const char* name = argc > 1 ? argv[1] : "steady";
    const Mode mode = std::strcmp (name, "automated") == 0     ? Mode::automated
                      : std::strcmp (name, "oversampler") == 0 ? Mode::oversampler
                                                               : Mode::steady;

    lunavire::LunavireProcessor processor;
    processor.apvts.getParameter ("amount")->setValueNotifyingHost (0.5f);
    processor.prepareToPlay (sampleRate, blockSize);

    auto oversampler = lunavire::EnhancerChain::makeOversampler();
    oversampler.initProcessing (blockSize);

    auto buffer = lunavire::render::makeNoise (2, blockSize, 1, 0.25f);

    lunavireMeasure (mode, processor, oversampler, buffer);
    std::printf ("samples %d\n", numBlocks * blockSize);
    return 0;
}
