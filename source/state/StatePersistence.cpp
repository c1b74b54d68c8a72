#include "state/StatePersistence.h"

#include "state/StateRecord.h"

namespace lunavire
{
namespace
{
const juce::Identifier idProperty ("id"), valueProperty ("value"), parameterType ("PARAM");

// A stored value the framework would read as infinity or NaN is replaced
// before the parameters see it: infinities by the nearer end of the range,
// NaN by no value at all, which the framework turns into the default.
void makeValuesFinite (juce::ValueTree& root, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : root)
    {
        auto* parameter = apvts.getParameter (child.getProperty (idProperty).toString());
        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;

        const auto value = static_cast<float> (child.getProperty (valueProperty));
        if (std::isnan (value))
            child.removeProperty (valueProperty, nullptr);
        else if (std::isinf (value))
        {
            const auto& range = parameter->getNormalisableRange();
            child.setProperty (valueProperty, value > 0 ? range.end : range.start, nullptr);
        }
    }
}

// The framework gives a parameter that finds no child in a loaded tree its
// default value. Such a parameter keeps its value instead: it goes into the
// tree, so the parameter never passes through the default on the way.
void keepParametersWithoutChild (juce::ValueTree& root, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* parameter : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || root.getChildWithProperty (idProperty, ranged->paramID).isValid())
            continue;

        juce::ValueTree child (parameterType);
        child.setProperty (idProperty, ranged->paramID, nullptr);
        child.setProperty (valueProperty, apvts.getRawParameterValue (ranged->paramID)->load(), nullptr);
        root.appendChild (child, nullptr);
    }
}
} // namespace

void StatePersistence::save (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destination)
{
    if (auto xml = apvts.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void StatePersistence::load (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes)
{
    const auto xml = StateRecord::read (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Remember what the record leaves out, then replace the state.
    auto tree = juce::ValueTree::fromXml (*xml);
    makeValuesFinite (tree, apvts);
    keepParametersWithoutChild (tree, apvts);
    apvts.replaceState (tree);
}
} // namespace lunavire
