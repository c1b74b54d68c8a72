#include "state/StatePersistence.h"

#include <cstring>

namespace lunavire
{
namespace
{
constexpr juce::uint32 binaryMagic = 0x21324356; // "VC2!" little-endian
constexpr int headerSize = 8;
const juce::Identifier idProperty ("id"), valueProperty ("value"), parameterType ("PARAM");

// Strict UTF-8 up to the first zero byte, where the framework's reader stops.
// That reader trusts lead bytes and would step past the end of a malformed
// text, and the framework's own check lets bad continuation bytes through.
bool isWellFormedUtf8 (const char* text, size_t length) noexcept
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (text);

    for (size_t i = 0; i < length && bytes[i] != 0;)
    {
        const auto lead = bytes[i];
        size_t extra = 0;
        juce::uint8 low = 0x80, high = 0xbf;   // allowed range of the first continuation byte

        if (lead < 0x80)                      { ++i; continue; }
        else if (lead >= 0xc2 && lead <= 0xdf) extra = 1;
        else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }
        else if (lead == 0xed)                 { extra = 2; high = 0x9f; }   // no surrogates
        else if (lead >= 0xe1 && lead <= 0xef) extra = 2;
        else if (lead == 0xf0)                 { extra = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) extra = 3;
        else if (lead == 0xf4)                 { extra = 3; high = 0x8f; }
        else return false;

        if (i + extra >= length)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto b = bytes[i + k];
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf))
                return false;
        }

        i += extra + 1;
    }

    return true;
}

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

// XML forbids an attribute twice in one element; the framework would read one
// copy into the parameter and keep the other in the tree, so such a document is
// refused like any other that is not XML.
bool hasDuplicateAttributes (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        for (int j = i + 1; j < element.getNumAttributes(); ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;

    for (auto* child : element.getChildIterator())
        if (hasDuplicateAttributes (*child))
            return true;

    return false;
}
} // namespace

void StatePersistence::save (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destination)
{
    if (auto xml = apvts.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void StatePersistence::load (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes)
{
    const char* text = nullptr;
    size_t length = 0;

    // The framework's parser is recursive and trusts its UTF-8, so the text is
    // checked before it sees it.
    if (! findXmlText (data, sizeInBytes, text, length) || ! isWellFormedUtf8 (text, length)
        || nestingDepth (text, length, maxXmlDepth) < 0)
        return;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()) || hasDuplicateAttributes (*xml))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    makeValuesFinite (tree, apvts);
    keepParametersWithoutChild (tree, apvts);
    apvts.replaceState (tree);
}

int StatePersistence::nestingDepth (const char* text, size_t length, int limit) noexcept
{
    int depth = 0, deepest = 0;
    size_t i = 0;

    auto startsWith = [&] (size_t at, const char* s)
    {
        for (size_t k = 0; s[k] != 0; ++k)
            if (at + k >= length || text[at + k] != s[k])
                return false;
        return true;
    };

    auto skipPast = [&] (const char* end)
    {
        while (i < length && ! startsWith (i, end))
            ++i;
        i += std::strlen (end);
    };

    while (i < length && text[i] != 0)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (i, "<!--"))      { i += 4; skipPast ("-->"); }
        else if (startsWith (i, "<![CDATA[")) { i += 9; skipPast ("]]>"); }
        else if (startsWith (i, "<?") || startsWith (i, "<!")) { i += 2; skipPast (">"); }
        else if (startsWith (i, "</"))
        {
            depth = juce::jmax (0, depth - 1);
            i += 2;
            skipPast (">");
        }
        else
        {
            // A start tag; quoted attribute values may hold anything.
            if (++depth > limit)
                return -1;
            deepest = juce::jmax (deepest, depth);
            ++i;

            char quote = 0;
            bool empty = false;
            for (; i < length && text[i] != 0; ++i)
            {
                const char c = text[i];
                if (quote != 0)                  { if (c == quote) quote = 0; }
                else if (c == '"' || c == '\'')  quote = c;
                else if (c == '>')               { empty = i > 0 && text[i - 1] == '/'; ++i; break; }
            }

            if (empty)
                --depth;
        }
    }

    return deepest;
}
} // namespace lunavire
