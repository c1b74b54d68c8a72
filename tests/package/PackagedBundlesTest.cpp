// The binaries of an unpacked or installed release, loaded as users' hosts
// load them: the VST3 through the raw interfaces, the LV2 through lilv, and
// the render tool with no --plugin. Each must play exactly what the processor
// built from this tree plays. check-deb.sh and check-archive.sh run it with
// the files in LUNAVIRE_PACKAGED_VST3 (the bundle), and where the layout has
// them, LUNAVIRE_PACKAGED_LV2_DIR (an LV2 folder holding Lunavire.lv2) and
// LUNAVIRE_PACKAGED_RENDER.

#include "host/Vst3Host.h"
#include "support/ProcessorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace Steinberg;
using namespace lunavire::test;

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float amountPercent = 65.0f;
constexpr Vst::ParamID amountId = 733630552;
const char* const componentCid = "ABCDEF019182FAEB5172656C4C6E7672";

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
    FUID fuid;
    fuid.fromString (componentCid);
    fuid.toTUID (cid);
    auto component = vst3::create<Vst::IComponent> (module.factory.get(), cid);
    ASSERT_TRUE (component);
    ASSERT_EQ (component->initialize (&host), kResultOk);
    auto processor = vst3::query<Vst::IAudioProcessor> (component.get());
    ASSERT_TRUE (processor);

    auto in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
    ASSERT_EQ (processor->setBusArrangements (&in, 1, &out, 1), kResultTrue);
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultTrue);
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultTrue);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    ASSERT_EQ (component->setActive (true), kResultOk);
    processor->setProcessing (true);

    auto buffer = input();
    for (const auto b : lunavire::render::BlockRange (buffer.getNumSamples(), block))
    {
        vst3::ParameterChanges changes;
        if (b.index == 0)
            changes.add (amountId, 0, amountPercent / 100.0f);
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

// Enough of an LV2 host for one render: URID mapping, the options JUCE's
// wrapper asks for, audio, and a patch:Set of the amount before the first block.
class Lv2Render
{
public:
    explicit Lv2Render (const juce::String& folder)
    {
        setenv ("LV2_PATH", folder.toRawUTF8(), 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, LUNAVIRE_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Lv2Render() { lilv_world_free (world); }

    bool found() const { return plugin != nullptr; }

    // The plug-in's bundle folder, as lilv found it.
    juce::String bundlePath() const
    {
        char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
        const auto result = juce::String (path).trimCharactersAtEnd ("/");
        lilv_free (path);
        return result;
    }

    bool render (juce::AudioBuffer<float>& buffer)
    {
        LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<Lv2Render*> (h)->urid (u); } };
        float sampleRate = (float) rate;
        int32_t maxBlock = block, minBlock = 1;
        auto option = [&] (const char* key, uint32_t size, const char* type, const void* value)
        { return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urid (key), size, urid (type), value }; };
        LV2_Options_Option options[] = {
            option (LV2_PARAMETERS__sampleRate, sizeof (float), LV2_ATOM__Float, &sampleRate),
            option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), LV2_ATOM__Int, &maxBlock),
            option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), LV2_ATOM__Int, &minBlock),
            option (LV2_BUF_SIZE__nominalBlockLength, sizeof (int32_t), LV2_ATOM__Int, &maxBlock),
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
            boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        auto* instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
            return false;

        std::vector<uint64_t> inputAtoms (1024), outputAtoms (1024);
        float latency = 0.0f, enabled = 1.0f, freeWheeling = 0.0f;
        struct AudioPort { uint32_t index; bool input; int channel; };
        std::vector<AudioPort> audioPorts;
        auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        int audioIn = 0, audioOut = 0;
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);
            const juce::String symbol (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
            if (lilv_port_is_a (plugin, port, audioClass))
                audioPorts.push_back ({ i, isInput, isInput ? audioIn++ : audioOut++ });
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (instance, i, isInput ? inputAtoms.data() : outputAtoms.data());
            else
                lilv_instance_connect_port (instance, i, symbol == "latency" ? &latency
                                                       : symbol == "enabled" ? &enabled : &freeWheeling);
        }
        for (auto* node : { audioClass, atomClass, inputClass })
            lilv_node_free (node);

        lilv_instance_activate (instance);
        juce::AudioBuffer<float> output (buffer.getNumChannels(), buffer.getNumSamples());
        for (const auto b : lunavire::render::BlockRange (buffer.getNumSamples(), block))
        {
            for (const auto& p : audioPorts)
                lilv_instance_connect_port (instance, p.index, p.input ? (void*) buffer.getWritePointer (p.channel, (int) b.start)
                                                                       : (void*) output.getWritePointer (p.channel, (int) b.start));
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &map);
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputAtoms.data()), inputAtoms.size() * sizeof (uint64_t));
            LV2_Atom_Forge_Frame sequence, object;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            if (b.index == 0)
            {
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urid (LUNAVIRE_LV2_URI ":amount"));
                lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, amountPercent);
                lv2_atom_forge_pop (&forge, &object);
            }
            lv2_atom_forge_pop (&forge, &sequence);
            auto* reply = reinterpret_cast<LV2_Atom*> (outputAtoms.data());
            reply->type = 0;
            reply->size = (uint32_t) (outputAtoms.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            lilv_instance_run (instance, (uint32_t) b.length);
        }
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
        buffer = output;
        return true;
    }

private:
    LV2_URID urid (const char* uri)
    {
        const auto it = std::find (uris.begin(), uris.end(), uri);
        if (it != uris.end())
            return (LV2_URID) (it - uris.begin()) + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<std::string> uris;
};

TEST (PackagedBundles, Lv2PlaysLikeTheProcessor)
{
    const auto folder = packaged ("LUNAVIRE_PACKAGED_LV2_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "no LV2 folder in this layout";

    Lv2Render host (folder);
    ASSERT_TRUE (host.found()) << "no " LUNAVIRE_LV2_URI " in " << folder;
    EXPECT_EQ (host.bundlePath(), juce::File (folder).getChildFile ("Lunavire.lv2").getFullPathName());

    auto buffer = input();
    ASSERT_TRUE (host.render (buffer));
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
