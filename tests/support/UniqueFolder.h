#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace lunavire::test
{
// ctest runs test processes side by side: mkdtemp makes each folder unique
// by construction, where a name picked by checking for absence is not.
inline juce::File makeUniqueFolder (const char* prefix)
{
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp (path.data()) != nullptr ? juce::File (path) : juce::File();
}
} // namespace lunavire::test
