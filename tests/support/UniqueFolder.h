#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace lunavire::test
{
// A new folder in the temporary directory, deleted with everything in it when
// this goes. ctest runs test processes side by side: mkdtemp makes each
// folder unique by construction, where a name picked by checking for absence
// is not. `folder` does not exist if mkdtemp failed.
class UniqueFolder
{
public:
    explicit UniqueFolder (const char* prefix) : folder (make (prefix)) {}
    ~UniqueFolder() { folder.deleteRecursively(); }

    const juce::File folder;

private:
    static juce::File make (const char* prefix)
    {
        auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
        return ::mkdtemp (path.data()) != nullptr ? juce::File (path) : juce::File();
    }

    JUCE_DECLARE_NON_COPYABLE (UniqueFolder)
};
} // namespace lunavire::test
