#include "support/Desktop.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <thread>

// Window tests: the main thread runs JUCE's message loop, as in a host, and
// the tests run on a second thread, reaching the GUI through onMessageThread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    lunavire::test::Desktop::prepareDisplayWithoutWindowManager();
    juce::ScopedJuceInitialiser_GUI juce;

    int result = 1;
    std::thread tests ([&result]
    {
        result = RUN_ALL_TESTS();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    return result;
}
