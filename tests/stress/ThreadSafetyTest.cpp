#include "editor/LunavireEditor.h"
#include "support/MessageThread.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <thread>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// A host-like audio thread processes blocks while the message thread moves
// both parameters, opens and closes the editor and saves and loads state; the
// set-up thread re-prepares only while processing is stopped, as hosts must.
TEST (ThreadSafety, AudioRunsWhileTheMessageThreadWorks)
{
    // Hosts create and delete instances on the message thread.
    auto owner = onMessageThread ([] { return std::make_unique<ProcessorHarness>(); });
    auto& plugin = *owner;
    plugin.prepare (48000.0, 512);

    std::atomic<bool> stop { false }, pauseRequested { false }, paused { false }, allFiniteSoFar { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        auto buffer = makeNoise (2, 512, 9);
        juce::Random random (3);
        while (! stop)
        {
            if (pauseRequested)
            {
                paused = true;
                while (pauseRequested && ! stop)
                    std::this_thread::yield();
                paused = false;
                continue;
            }
            auto block = slice (buffer, 0, random.nextInt ({ 1, 513 }));
            plugin.processBlock (block);
            if (! allFinite (block))
                allFiniteSoFar = false;
            for (int c = 0; c < 2; ++c)   // keep the input bounded
                juce::FloatVectorOperations::clip (block.getWritePointer (c), block.getReadPointer (c), -1.0f, 1.0f, block.getNumSamples());
            ++blocks;
        }
    });

    const char* env = std::getenv ("LUNAVIRE_THREAD_ROUNDS");
    const int rounds = env != nullptr ? std::atoi (env) : 40;
    std::unique_ptr<LunavireEditor> editor;
    juce::Random random (17);

    for (int round = 0; round < rounds; ++round)
    {
        onMessageThread ([&]
        {
            plugin.setAmount (random.nextFloat() * 100.0f);
            plugin.setBypass (random.nextBool());

            if (editor == nullptr)
            {
                editor = std::make_unique<LunavireEditor> (plugin.processor);
                editor->setTopLeftPosition (30, 30);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }
            else if (random.nextBool())
            {
                editor.reset();
            }

            juce::MemoryBlock state;
            plugin.processor.getStateInformation (state);
            plugin.processor.setStateInformation (state.getData(), (int) state.getSize());
        });

        if (round % 10 == 9)
        {
            pauseRequested = true;
            while (! paused)
                std::this_thread::yield();
            plugin.prepare (round % 20 == 9 ? 44100.0 : 96000.0, 512);
            pauseRequested = false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    onMessageThread ([&] { editor.reset(); });
    // The audio thread ran all along: it gets there, however the machine schedules it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (blocks.load() <= rounds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE (allFiniteSoFar);
    EXPECT_GT (blocks.load(), rounds);
    onMessageThread ([&] { owner.reset(); });
}
} // namespace
