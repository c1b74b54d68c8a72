#include "state/StatePersistence.h"

#include "state/UntrustedXml.h"

namespace lunavire
{
namespace
{
constexpr juce::uint32 binaryMagic = 0x21324356; // "VC2!" little-endian
constexpr int headerSize = 8;
const juce::Identifier idProperty ("id"), valueProperty ("value"), parameterType ("PARAM");

// The XML text inside the framework's binary record, located the same way the
// framework's reader does (the length is cut to the bytes present).
bool findXmlText (const void* data, int sizeInBytes, const char*& text, size_t& length)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryMagic)
        return false;

    const auto declared = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (declared <= 0)
        return false;

    text = reinterpret_cast<const char*> (bytes + headerSize);
    length = static_cast<size_t> (juce::jmin (declared, sizeInBytes - headerSize));
    return true;
}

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
    // Extract the text from the framework's record and read it as untrusted XML.
    const char* text = nullptr;
    size_t length = 0;
    if (! findXmlText (data, sizeInBytes, text, length))
        return;

    const auto xml = UntrustedXml::parse (text, length);

    // Only a record of this plug-in's state.
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;

    // Remember what the record leaves out, then replace the state.
    auto tree = juce::ValueTree::fromXml (*xml);
    makeValuesFinite (tree, apvts);
    keepParametersWithoutChild (tree, apvts);
    apvts.replaceState (tree);
}
} // namespace lunavire
