// The binaries of an unpacked or installed release, loaded as users' hosts
// load them: the VST3 through the raw interfaces, the LV2 through lilv, and
// the render tool with no --plugin. Each must play exactly what the processor
// built from this tree plays. check-deb.sh and check-archive.sh run it with
// the files in LUNAVIRE_PACKAGED_VST3 (the bundle), and where the layout has
// them, LUNAVIRE_PACKAGED_LV2_DIR (an LV2 folder holding Lunavire.lv2) and
// LUNAVIRE_PACKAGED_RENDER.

#include "Vst3Host.h"
#include "support/Lv2Host.h"
#include "support/ProcessorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace Steinberg;
using namespace lunavire::test;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float amountPercent = 65.0f;

juce::String packaged (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (value) : juce::String();
}

juce::AudioBuffer<float> input() { return makeNoise (2, 16 * block, 7); }

// What the processor built from this tree plays: the amount set with the
// first block, as hosts send it, or settled before playback, as the render
// tool sets it.
enum class AmountSet { withFirstBlock, beforePlayback };

juce::AudioBuffer<float> expected (AmountSet when)
{
    auto buffer = input();
    ProcessorHarness local;
    if (when == AmountSet::beforePlayback)
        local.setAmount (amountPercent);
    local.prepare (rate, block);
    local.setAmount (amountPercent);
    local.process (buffer, block);
    return buffer;
}

TEST (PackagedBundles, Vst3PlaysLikeTheProcessor)
{
    const auto bundle = packaged ("LUNAVIRE_PACKAGED_VST3");
    ASSERT_TRUE (bundle.isNotEmpty()) << "LUNAVIRE_PACKAGED_VST3 is not set";

    vst3::HostApplication host;
    vst3::Module module { bundle.toStdString() };
    TUID cid;
    vst3::copyTuid (vst3::componentCid, cid);
    auto component = vst3::create<Vst::IComponent> (module.factory.get(), cid);
    ASSERT_TRUE (component);
    ASSERT_EQ (component->initialize (&host), kResultOk);
    auto processor = vst3::query<Vst::IAudioProcessor> (component.get());
    ASSERT_TRUE (processor);

    ASSERT_TRUE (vst3::startProcessing (*component.get(), *processor.get(), rate, block));

    auto buffer = input();
    for (const auto b : lunavire::render::BlockRange (buffer.getNumSamples(), block))
    {
        vst3::ParameterChanges changes;
        if (b.index == 0)
            changes.add (vst3::amountId, 0, amountPercent / 100.0f);
        auto view = b.of (buffer);
        ASSERT_EQ (vst3::processCall (*processor.get(), view, view, changes), kResultOk);
    }

    processor->setProcessing (false);
    component->setActive (false);
    component->terminate();
    processor.reset();
    component.reset();

    const auto reference = expected (AmountSet::withFirstBlock);
    EXPECT_TRUE (bitIdentical (buffer, reference)) << "largest difference " << maxAbsDifference (buffer, reference);
    EXPECT_GT (maxAbsDifference (buffer, input()), 0.01f) << "the plug-in processed";
}

TEST (PackagedBundles, Lv2PlaysLikeTheProcessor)
{
    const auto folder = packaged ("LUNAVIRE_PACKAGED_LV2_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "no LV2 folder in this layout";

    Lv2Host host (folder.toRawUTF8());
    ASSERT_TRUE (host.isLoaded()) << "no " LUNAVIRE_LV2_URI " in " << folder;
    EXPECT_EQ (juce::String (host.bundlePath()), juce::File (folder).getChildFile ("Lunavire.lv2").getFullPathName());

    auto buffer = input();
    host.render (buffer, { { 0, "amount", amountPercent } });
    const auto reference = expected (AmountSet::withFirstBlock);
    EXPECT_TRUE (bitIdentical (buffer, reference)) << "largest difference " << maxAbsDifference (buffer, reference);
}

// Started by name with no --plugin, the tool uses the bundle it was shipped
// with, wherever the release was unpacked or installed.
TEST (PackagedBundles, RenderToolUsesItsOwnBundle)
{
    const auto tool = packaged ("LUNAVIRE_PACKAGED_RENDER");
    if (tool.isEmpty())
        GTEST_SKIP() << "no render tool in this layout";
    const juce::File bundle (packaged ("LUNAVIRE_PACKAGED_VST3"));

    auto run = [&tool] (juce::StringArray args, juce::String& output)
    {
        args.insert (0, tool);
        juce::ChildProcess child;
        if (! child.start (args))
            return -1;
        output = child.readAllProcessOutput();
        return child.waitForProcessToFinish (60000) ? (int) child.getExitCode() : -1;
    };

    juce::String help;
    ASSERT_EQ (run ({ "--help" }, help), 0) << help;
    EXPECT_TRUE (help.contains ("(default: " + bundle.getFullPathName() + ")")) << help;

    const auto dir = juce::File::createTempFile ("lunavire-package-render");
    ASSERT_TRUE (dir.createDirectory());
    const auto in = dir.getChildFile ("in.wav"), out = dir.getChildFile ("out.wav");
    {
        juce::WavAudioFormat wav;
        const auto source = input();
        std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (in));
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (source, 0, source.getNumSamples()));
    }

    juce::String messages;
    const int exitCode = run ({ in.getFullPathName(), out.getFullPathName(), "--amount", juce::String (amountPercent) }, messages);
    juce::AudioBuffer<float> rendered;
    if (auto reader = std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (out.createInputStream().release(), true)))
    {
        rendered.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);
    }
    dir.deleteRecursively();

    ASSERT_EQ (exitCode, 0) << messages;
    const auto reference = expected (AmountSet::beforePlayback);
    EXPECT_TRUE (bitIdentical (rendered, reference)) << "largest difference " << maxAbsDifference (rendered, reference);
}
} // namespace
