/*
 * Checks UntrustedXml's two entry points: nestingDepth, which measures element nesting against a
 * limit, and parse, which returns null for text it refuses and non-null for text it accepts.
 */
#include "state/UntrustedXml.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using lunavire::UntrustedXml;

TEST (UntrustedXml, CountsNestingByElementsNotMarkup)
{
    struct Case { const char* text; int depth; };
    const Case cases[] = {
        { R"(<?xml version="1.0"?> <a><b/><c><d/></c></a>)", 3 },
        { R"(<a x="/>"><b y='<c>'/></a>)", 2 },
        { "<a><!-- <b><c><d> --></a>", 1 },
        { "<a><![CDATA[<b><c>]]></a>", 1 },
        { "", 0 },
        { "<a><b><c><d><e>", -1 },
    };
    // With a limit of 4, markup inside quotes, comments and CDATA adds no depth and neither does
    // the declaration; empty text gives 0, and five open elements give -1.
    for (const auto& c : cases)
        EXPECT_EQ (UntrustedXml::nestingDepth (c.text, std::strlen (c.text), 4), c.depth) << c.text;
}

std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// What the framework's reader would mishandle is refused; what it reads well passes.
TEST (UntrustedXml, RefusesWhatTheFrameworksReaderWouldMishandle)
{
    // parses states whether parse is expected to return a non-null result.
    struct Case { const char* name; std::string text; bool parses; };
    // Depth maxDepth passes and maxDepth + 1 is refused, so the limit itself is allowed.
    const Case cases[] = {
        { "plain", R"(<a x="1"><b y="2"/></a>)", true },
        { "multi-byte text", "<a x=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"/>", true },
        { "truncated lead byte at the end", "<a x=\"\xe2\x82", false },
        { "bad continuation byte", "<a x=\"\xc3\x28\"/>", false },
        { "overlong encoding", "<a x=\"\xc0\xaf\"/>", false },
        { "surrogate", "<a x=\"\xed\xa0\x80\"/>", false },
        { "repeated attribute", R"(<a x="1" x="2"/>)", false },
        { "repeated attribute deeper", R"(<a><b y="1" y="1"/></a>)", false },
        { "too deep", nested (UntrustedXml::maxDepth + 1), false },
        { "deep enough", nested (UntrustedXml::maxDepth), true },
        { "not XML", "hello", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (UntrustedXml::parse (c.text.data(), c.text.size()) != nullptr, c.parses) << c.name;
}
} // namespace
