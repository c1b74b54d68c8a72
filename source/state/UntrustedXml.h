#pragma once

#include <juce_core/juce_core.h>

namespace lunavire
{
// XML text from outside (a saved project) checked before and after the
// framework's reader sees it. That reader trusts lead bytes and would step past
// the end of malformed UTF-8 (and its own check lets bad continuation bytes
// through), recurses once per nesting level, and keeps one copy of a repeated
// attribute while the tree keeps the other.
struct UntrustedXml
{
    // A saved state is two levels deep; deeper documents are refused before
    // the recursive parser sees them.
    static constexpr int maxDepth = 32;

    // The document in the first `length` bytes (up to a zero byte), or null if
    // any check fails or it is not XML.
    static std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length);

    // Strict UTF-8 up to the first zero byte, where the framework's reader stops.
    static bool isWellFormedUtf8 (const char* text, size_t length) noexcept;

    // Greatest element nesting in the text, or -1 once it passes limit.
    static int nestingDepth (const char* text, size_t length, int limit) noexcept;

    // XML forbids an attribute twice in one element.
    static bool hasRepeatedAttribute (const juce::XmlElement& element);
};
} // namespace lunavire
