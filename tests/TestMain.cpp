#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Parameters, the editor and the hosting classes expect JUCE's message
    // manager; this thread is the message thread for every test.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
