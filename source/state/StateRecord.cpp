/*
 * Checks the framework's binary header, then passes the text after it to the untrusted-XML parser
 * and accepts only this plug-in's root tag. Parameter values are then looked up by id among the
 * root's children.
 */
#include "state/StateRecord.h"

#include "state/UntrustedXml.h"

namespace lunavire
{
namespace
{
constexpr juce::uint32 binaryMagic = 0x21324356; // "VC2!" little-endian
// The header is the magic and the declared length, four bytes each.
constexpr int headerSize = 8;
} // namespace

std::unique_ptr<juce::XmlElement> StateRecord::read (const void* data, int sizeInBytes)
{
    // A record no longer than its header holds no text.
    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryMagic)
        return {};

    // The length is cut to the bytes present, as the framework's reader does.
    const auto declared = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (declared <= 0)
        return {};

    auto xml = UntrustedXml::parse (reinterpret_cast<const char*> (bytes + headerSize),
                                    static_cast<size_t> (juce::jmin (declared, sizeInBytes - headerSize)));
    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return {};
    return xml;
}

std::optional<float> StateRecord::value (const juce::XmlElement& state, const char* parameterID)
{
    // Children are searched in order, so a repeated id yields the first one's value.
    for (const auto* child : state.getChildIterator())
        if (child->getStringAttribute ("id") == parameterID)
            return child->hasAttribute ("value") ? std::optional<float> ((float) child->getDoubleAttribute ("value")) : std::nullopt;
    return std::nullopt;
}
} // namespace lunavire
