/*
 * Parses XML text from outside with three guards around the framework's reader. Two scans of the
 * raw bytes run first, so malformed text never reaches the reader: a strict UTF-8 check and an
 * element-depth count. A walk of the finished tree then refuses any element that names an
 * attribute twice. parse is the only entry point that chains them. The checks share no state, and
 * any failure gives a null pointer rather than a partial tree.
 */
#include "state/UntrustedXml.h"

#include <cstring>

namespace lunavire
{
std::unique_ptr<juce::XmlElement> UntrustedXml::parse (const char* text, size_t length)
{
    // The || short-circuits, so the depth scan runs only on valid UTF-8. nestingDepth returns -1
    // as soon as a start tag would pass maxDepth, so 33 nested elements are refused here, while 32
    // go on to the reader.
    if (! isWellFormedUtf8 (text, length) || nestingDepth (text, length, maxDepth) < 0)
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length)));

    // The reader gives null for text that is not XML. The attribute walk then covers the whole
    // tree, not just the root.
    if (xml == nullptr || hasRepeatedAttribute (*xml))
        return {};

    return xml;
}

// Each lead byte fixes how many continuation bytes follow and the range of the first one; the
// later ones must lie in 0x80–0xbf. For example, E0 A0 80 passes, while E0 9F BF fails because its
// first continuation byte is below 0xa0, and ED A0 80 fails as a surrogate. The bytes C0, C1,
// F5–FF and bare continuation bytes reach the final else and fail.
bool UntrustedXml::isWellFormedUtf8 (const char* text, size_t length) noexcept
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

        // The whole sequence must end before length. With length 3 and E2 at index 1, i + extra is
        // 3, so the text is refused. A zero byte inside a sequence also fails, in the range test
        // below, since it is under 0x80.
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

// Compares every pair of attribute names in each element, then recurses into the children. parse
// calls it only on text that passed the depth scan.
bool UntrustedXml::hasRepeatedAttribute (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        for (int j = i + 1; j < element.getNumAttributes(); ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;

    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttribute (*child))
            return true;

    return false;
}

// Counts depth from '<' constructs alone. Comments, CDATA, processing instructions and
// declarations are skipped to their terminator and not counted. End tags step down, and start tags
// step up unless they close with "/>". For example, "<a><b/><c></c></a>" reaches depth 2 at b and
// again at c, and returns 2.
int UntrustedXml::nestingDepth (const char* text, size_t length, int limit) noexcept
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

    // When the terminator is absent, i ends past length, and the outer loop's i < length test ends
    // the scan.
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
            // The floor at zero stops stray end tags from hiding depth: in "</x></x><a>", a still
            // counts as depth 1.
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

            // Tracks whether the scan is inside a quoted attribute value, so a '>' in a value does
            // not end the tag.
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
