/*
 * Runs sixteen processor instances in one process, each created and destroyed on the message
 * thread, and processes them on four audio threads while another thread opens and closes their
 * editors. Afterwards it checks three things. The editors must share one decoded filmstrip. Each
 * instance's output must match, bit for bit, a lone instance with the same settings. Each saved
 * state must reload to its own amount.
 */
#include "editor/LunavireEditor.h"
#include "support/MessageThread.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// Sixteen instances in one process, processing on four threads while their
// editors open and close: one decoded filmstrip for all, and each instance
// sounds and saves exactly as it would alone.
TEST (ManyInstances, ShareOneFilmstripAndStayIndependent)
{
    constexpr int count = 16, block = 256, length = 48000;

    // Hosts create and delete instances on the message thread.
    auto makeInstance = [&] (int i)
    {
        return onMessageThread ([&]
        {
            auto plugin = std::make_unique<ProcessorHarness>();
            // Amounts run 0, 6, up to 90, and bypass is on for instances 0, 5, 10 and 15, so
            // neighbouring instances differ.
            plugin->setAmount ((float) i * 6.0f);
            plugin->setBypass (i % 5 == 0);
            plugin->prepare (48000.0, block);
            return plugin;
        });
    };

    std::vector<std::unique_ptr<ProcessorHarness>> plugins;
    for (int i = 0; i < count; ++i)
        plugins.push_back (makeInstance (i));

    std::vector<std::unique_ptr<LunavireEditor>> editors (count);
    onMessageThread ([&]
    {
        for (int i = 0; i < count; ++i)
            editors[(size_t) i] = std::make_unique<LunavireEditor> (plugins[(size_t) i]->processor);
    });
    // Every knob holds the image cache's one decoded strip.
    EXPECT_GT (FilmstripKnob::embeddedFilmstrip().getReferenceCount(), count);

    const auto input = makeNoise (2, length, 5);
    std::vector<juce::AudioBuffer<float>> outputs (count, input);

    std::vector<std::thread> audioThreads;
    for (int t = 0; t < 4; ++t)
        audioThreads.emplace_back ([&, t]
        {
            // Thread t takes instances t, t + 4, t + 8 and t + 12, so no instance is processed by
            // two threads.
            for (int i = t; i < count; i += 4)
                plugins[(size_t) i]->process (outputs[(size_t) i], block);
        });

    std::thread editorChurn ([&]
    {
        for (int round = 0; round < 6; ++round)
            onMessageThread ([&]
            {
                // Each round toggles every other editor, alternating even and odd indices; over
                // six rounds every editor is closed, reopened and closed again.
                for (int i = round % 2; i < count; i += 2)
                    editors[(size_t) i] = editors[(size_t) i] == nullptr
                                              ? std::make_unique<LunavireEditor> (plugins[(size_t) i]->processor)
                                              : nullptr;
            });
    });

    for (auto& thread : audioThreads)
        thread.join();
    editorChurn.join();
    // Any editor still open is destroyed on the message thread.
    onMessageThread ([&] { editors.clear(); });

    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE (i);
        auto alone = makeInstance (i);
        // The same input, processed by a new instance with the same settings, is the reference.
        auto expected = input;
        alone->process (expected, block);
        EXPECT_TRUE (bitIdentical (outputs[(size_t) i], expected));

        // Saving and reloading into a third harness happen on the message thread, like creation.
        const float reloadedAmount = onMessageThread ([&]
        {
            juce::MemoryBlock state;
            plugins[(size_t) i]->processor.getStateInformation (state);
            ProcessorHarness reloaded;
            reloaded.processor.setStateInformation (state.getData(), (int) state.getSize());
            return reloaded.processor.apvts.getRawParameterValue ("amount")->load();
        });
        EXPECT_FLOAT_EQ (reloadedAmount, (float) i * 6.0f);
        onMessageThread ([&] { alone.reset(); });
    }
    onMessageThread ([&] { plugins.clear(); });
}
} // namespace
