// libFuzzer target for the state loader: whatever bytes a damaged or hostile
// session file holds, loading them leaves finite, in-range parameters and a
// state that saves and loads again.

#include "plugin/LunavireProcessor.h"

#include <cstdint>
#include <cstdlib>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    lunavire::LunavireProcessor processor;
    lunavire::LunavireProcessor reloaded;
};

void require (bool condition)
{
    if (! condition)
        std::abort();
}

void checkParameters (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        require (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.processor;

    processor.setStateInformation (data, static_cast<int> (juce::jmin<std::size_t> (size, 1 << 24)));
    checkParameters (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    require (saved.getSize() > 9);

    fixture.reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    checkParameters (fixture.reloaded);
    for (int i = 0; i < processor.getParameters().size(); ++i)
        require (juce::approximatelyEqual (processor.getParameters()[i]->getValue(),
                                           fixture.reloaded.getParameters()[i]->getValue()));
    return 0;
}
