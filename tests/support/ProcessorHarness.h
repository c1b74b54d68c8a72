#pragma once

#include "plugin/LunavireProcessor.h"
#include "support/TestSignals.h"

namespace lunavire::test
{
// Drives a processor the way a host does: parameters through the public
// interface, audio in blocks of a chosen size.
struct ProcessorHarness
{
    explicit ProcessorHarness (int numChannels = 2)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout ({ { set }, { set } });
    }

    void setAmount (float percent)
    {
        processor.apvts.getParameter ("amount")->setValueNotifyingHost (percent / 100.0f);
    }

    void setBypass (bool on)
    {
        processor.apvts.getParameter ("bypass")->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    void prepare (double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void processBlock (juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    // Processes the whole buffer in place in blocks of blockSize.
    void process (juce::AudioBuffer<float>& buffer, int blockSize)
    {
        forEachBlock (buffer, blockSize, [this] (juce::AudioBuffer<float>& block) { processBlock (block); });
    }

    LunavireProcessor processor;
};
} // namespace lunavire::test
