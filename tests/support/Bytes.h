#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace lunavire::test
{
// Bytes written out in hex, whitespace ignored.
inline juce::MemoryBlock fromHex (const std::string& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}

// The framework's binary record around an XML text: magic, length, text, zero.
inline juce::MemoryBlock xmlRecord (const std::string& text, std::optional<juce::int32> declaredLength = {})
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (declaredLength.value_or ((juce::int32) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline std::string asText (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}
} // namespace lunavire::test
