/*
 * Declares the framework processor around the enhancer. The state tree is public so other code,
 * such as the LV2 window, can reach its parameters. The typed parameter pointers and the enhancer
 * stay private to processing.
 */
#pragma once

#include "dsp/Enhancer.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
class LunavireProcessor final : public juce::AudioProcessor
{
public:
    LunavireProcessor();
    ~LunavireProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The parameter pointers are looked up from this tree in the constructor body.
    juce::AudioProcessorValueTreeState apvts;

private:
    // The parameters themselves, not the state tree's copies: a host's value
    // reaches them on the audio thread without any listener being told there.
    juce::AudioParameterFloat* amountParameter = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr;
    // Prepared in prepareToPlay with the current parameter values, and given them again at the
    // start of each block.
    Enhancer enhancer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LunavireProcessor)
};
} // namespace lunavire
