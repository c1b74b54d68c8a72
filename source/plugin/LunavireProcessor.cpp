/*
 * Wraps the enhancer as an effect whose amount and bypass live in the state tree. prepareToPlay
 * prepares the enhancer with the current parameter values and reports its latency. Each
 * processBlock pushes the parameters' present values, then processes the buffer in place. State is
 * saved and loaded through StatePersistence, and only mono or stereo layouts whose input matches
 * the output are accepted.
 */
#include "plugin/LunavireProcessor.h"

#include "editor/LunavireEditor.h"
#include "parameters/ParameterLayout.h"
#include "state/StatePersistence.h"
#include "state/StateRecord.h"

namespace lunavire
{
LunavireProcessor::LunavireProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, StateRecord::rootTag, createParameterLayout())
{
    // The casts match the types createParameterLayout creates for these IDs. The objects are owned
    // by the processor through apvts.
    amountParameter = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIDs::amount));
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (ParameterIDs::bypass));
}

LunavireProcessor::~LunavireProcessor() = default;

const juce::String LunavireProcessor::getName() const { return "Lunavire"; }

void LunavireProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    enhancer.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), amountParameter->get(), bypassParameter->get());
    // Latency is reported after preparing, so the host sees the value for this configuration.
    setLatencySamples (enhancer.getLatencySamples());
}

void LunavireProcessor::releaseResources() {}

void LunavireProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Output channels that have no input are cleared, so the enhancer never works on leftover
    // data.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, buffer.getNumSamples());

    // The controls are read at the start of every block, so a host change takes effect at block
    // granularity.
    enhancer.setControls (amountParameter->get(), bypassParameter->get());
    enhancer.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

double LunavireProcessor::getTailLengthSeconds() const { return 0.0; }
bool LunavireProcessor::acceptsMidi() const { return false; }
bool LunavireProcessor::producesMidi() const { return false; }
// Hosts are given the bool parameter as the bypass, the same one the enhancer reads.
juce::AudioProcessorParameter* LunavireProcessor::getBypassParameter() const { return bypassParameter; }

juce::AudioProcessorEditor* LunavireProcessor::createEditor() { return new LunavireEditor (*this); }
bool LunavireProcessor::hasEditor() const { return true; }

int LunavireProcessor::getNumPrograms() { return 1; }
int LunavireProcessor::getCurrentProgram() { return 0; }
void LunavireProcessor::setCurrentProgram (int) {}
const juce::String LunavireProcessor::getProgramName (int) { return {}; }
void LunavireProcessor::changeProgramName (int, const juce::String&) {}

void LunavireProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    StatePersistence::save (apvts, destData);
}

void LunavireProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    StatePersistence::load (apvts, data, sizeInBytes);
}

bool LunavireProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Mono in with stereo out, or the reverse, is refused.
    return layouts.getMainInputChannelSet() == output;
}
} // namespace lunavire

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new lunavire::LunavireProcessor();
}
