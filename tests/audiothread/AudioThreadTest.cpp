// Run with the probe preloaded: on the audio thread, with the plug-in on the
// stack, not one allocation, lock, wait or system call, while the host moves
// the controls every block and, for the VST3, with the editor open; the
// first block after preparing included.

#include "HostedPlugin.h"
#include "audiothread/AudioThreadProbe.h"
#include "support/Desktop.h"
#include "support/Lv2Host.h"
#include "support/MessageThread.h"
#include "support/Photographs.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int seconds = 20;
constexpr int numBlocks = seconds * (int) rate / blockSize;

void expectNoCalls (const AudioThreadProbe& probe)
{
    const auto calls = probe.count();
    if (calls != 0)
        probe.report();
    EXPECT_EQ (calls, 0) << "calls on the audio thread with the plug-in on the stack; their stacks are above";
}

TEST (AudioThread, Lv2RunWaitsForNothingWhileTheHostWritesTheControlsEveryBlock)
{
    AudioThreadProbe probe;
    ASSERT_TRUE (probe.isLoaded()) << "run with the audio-thread probe in LD_PRELOAD";

    // The probe sees the plug-in's own allocations where they belong: in
    // instantiation, on a thread marked for the purpose.
    probe.clear();
    std::unique_ptr<Lv2Host> loaded;
    {
        const AudioThreadProbe::Scope setUpThread (probe);
        loaded = std::make_unique<Lv2Host> (LUNAVIRE_LV2_DIR);
    }
    EXPECT_GT (probe.count(), 0) << "the probe saw nothing of the plug-in's instantiation";
    auto& host = *loaded;
    ASSERT_TRUE (host.isLoaded());
    host.activate();

    // A new amount before every block, the plug-in's bypass and the host's
    // enabled port switched now and then, as automation and a bypass button do.
    std::vector<HostEvent> events;
    juce::Random random (5);
    for (int block = 0; block < numBlocks; ++block)
    {
        events.push_back ({ block, "amount", random.nextFloat() * 100.0f });
        if (block % 50 == 25)
            events.push_back ({ block, "bypass", (float) ((block / 50) % 2) });
        if (block % 70 == 35)
            events.push_back ({ block, "enabled", (float) ((block / 70) % 2) });
    }
    auto audio = makeNoise (2, numBlocks * blockSize, 3);

    probe.clear();
    std::thread audioThread ([&]
    {
        host.render (audio, events, { blockSize }, [&] (auto&& run)
        {
            const AudioThreadProbe::Scope onAudioThread (probe);
            run();
        });
    });
    audioThread.join();
    expectNoCalls (probe);
}

TEST (AudioThread, Vst3ProcessWaitsForNothingWithTheEditorOpenAndAutomationPlaying)
{
    AudioThreadProbe probe;
    ASSERT_TRUE (probe.isLoaded()) << "run with the audio-thread probe in LD_PRELOAD";
    Desktop desktop;
    ASSERT_TRUE (desktop.isAvailable()) << "needs an X display";

    std::unique_ptr<render::HostedPlugin> plugin;
    juce::String error;
    render::HostedPlugin::Settings settings;
    settings.sampleRate = rate;
    settings.blockSize = blockSize;
    onMessageThread ([&] { plugin = render::HostedPlugin::load (juce::File (LUNAVIRE_VST3_PATH), settings, error); });
    ASSERT_NE (plugin, nullptr) << error;
    auto& instance = plugin->getInstance();

    const juce::Point<int> origin { 40, 40 };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    onMessageThread ([&]
    {
        editor.reset (instance.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (origin);
        editor->addToDesktop (0);
        editor->setVisible (true);
    });
    ASSERT_NE (editor, nullptr);
    const auto window = [&] { return desktop.capture ({ origin.x, origin.y, LunavireEditor::width, LunavireEditor::height }); };
    ASSERT_TRUE (eventually ([&] { return meanDifference (window(), windowFaceplate (true), bandAboveKnob()) < 20.0; }));

    // The host's automation reaches the plug-in inside its process calls, on
    // the audio thread; the first block after preparing is among them.
    auto* amount = instance.getParameters()[0];
    auto* bypass = instance.getParameters()[1];
    // The probe sees the plug-in's own allocations where they belong: a
    // larger block than at loading makes the plug-in size its buffers anew.
    probe.clear();
    onMessageThread ([&]
    {
        const AudioThreadProbe::Scope setUpThread (probe);
        instance.prepareToPlay (rate, 2 * blockSize);
    });
    EXPECT_GT (probe.count(), 0) << "the probe saw nothing of the plug-in's preparation";
    probe.clear();
    std::thread audioThread ([&]
    {
        juce::Random random (9);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < numBlocks; ++block)
        {
            const AudioThreadProbe::Scope onAudioThread (probe);
            amount->setValue (random.nextFloat());
            if (block % 50 == 25)
                bypass->setValue ((float) ((block / 50) % 2));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
            instance.processBlock (buffer, midi);
        }
        // The editor learns the last values on its own thread.
        const AudioThreadProbe::Scope onAudioThread (probe);
        amount->setValue (0.75f);
        bypass->setValue (0.0f);
        instance.processBlock (buffer, midi);
    });
    audioThread.join();
    expectNoCalls (probe);

    const auto knobArea = LunavireEditor::knobBounds();
    const auto frame = filmstripFrame (FilmstripKnob::frameForProportion (0.75f), knobArea.getWidth());
    EXPECT_TRUE (eventually ([&] { return meanDifference (desktop.capture (knobArea + origin), frame, frame.getBounds()) < 1.0; }))
        << "the editor shows the host's last amount";

    onMessageThread ([&]
    {
        editor.reset();
        instance.releaseResources();
        plugin.reset();
    });
}
} // namespace
