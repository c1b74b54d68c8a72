// The built bundle as any VST 3 host sees it, through the raw interfaces.

#include "editor/LunavireEditor.h"
#include "Vst3Host.h"
#include "support/Bytes.h"
#include "support/GoldenState.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace
{
using namespace Steinberg;
using namespace lunavire::test;
using namespace lunavire::test::vst3;

// Loads the built VST 3 bundle and drives it through the raw SDK interfaces the way a host would,
// checking the factory, the component, the controller, processing, state and the editor view. The
// Vst3Interface fixture creates one component and one controller per test and initializes both
// with the same host. Tests that need the two objects linked call connect() and then set
// connected, so that TearDown undoes the link. Audio checks feed identical noise to the hosted
// processor and to a local ProcessorHarness with matching parameter values, then demand
// bit-identical output. renderInCalls builds a separate component for each render so that call
// lengths chosen by the host can be compared.
const char* const controllerCid = "ABCDEF011234ABCD5172656C4C6E7672";
// Class identifier of the compatibility class, which is third in both the factory's class list and
// the moduleinfo class list checked at the end.
const char* const compatibilityCid = "ABCDEF01C0DEF00D5172656C4C6E7672";

// Copies a MemoryBlock's bytes into a vector so they can seed a MemoryStream or be compared with a
// stream's data using ==.
std::vector<uint8> bytesOf (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8*> (block.getData());
    return { p, p + block.getSize() };
}

// A new processor's state as the host stores it: the 143-byte record, 16 zero
// bytes (no private data) and the marker.
const std::string newComponentState = std::string (newProcessorStateHex)
    + "00000000000000000000000000000000"
    + "4a5543455072697661746544617461";

// Fixture holding one component, its controller and the interfaces queried from them. Members are
// destroyed in reverse order, so every Ref is released before module and host are destroyed.
struct Vst3Interface : ::testing::Test
{
    // An ASSERT failing here stops the test before its body runs, so test bodies can rely on every
    // Ref being set.
    void SetUp() override
    {
        // The host context is given to the factory before any instance is created from it.
        auto factory3 = query<IPluginFactory3> (module.factory.get());
        ASSERT_TRUE (factory3);
        EXPECT_EQ (factory3->setHostContext (&host), kResultOk);

        // One TUID buffer is refilled for each class it is used to create.
        TUID cid;
        copyTuid (componentCid, cid);
        component = create<Vst::IComponent> (module.factory.get(), cid);
        copyTuid (controllerCid, cid);
        controller = create<Vst::IEditController> (module.factory.get(), cid);
        ASSERT_TRUE (component && controller);
        ASSERT_EQ (component->initialize (&host), kResultOk);
        ASSERT_EQ (controller->initialize (&host), kResultOk);

        // The processor and both connection points come from queries on the created objects, not
        // from the factory.
        processor = query<Vst::IAudioProcessor> (component.get());
        componentPoint = query<Vst::IConnectionPoint> (component.get());
        controllerPoint = query<Vst::IConnectionPoint> (controller.get());
        ASSERT_TRUE (processor && componentPoint && controllerPoint);
    }

    // Links the two objects in both directions. It does not set connected; each caller sets that
    // flag after the call.
    void connect()
    {
        ASSERT_EQ (componentPoint->connect (controllerPoint.get()), kResultTrue);
        ASSERT_EQ (controllerPoint->connect (componentPoint.get()), kResultTrue);
    }

    // Disconnects only when the test marked the objects connected, terminates the controller
    // before the component, then drops the queried interfaces before the objects they came from.
    void TearDown() override
    {
        if (connected)
        {
            componentPoint->disconnect (controllerPoint.get());
            controllerPoint->disconnect (componentPoint.get());
        }
        if (controller) controller->terminate();
        if (component) component->terminate();
        componentPoint.reset();
        controllerPoint.reset();
        processor.reset();
        controller.reset();
        component.reset();
    }

    // ASSERT inside a void helper returns only from the helper, so a failed start is recorded but
    // the calling test keeps running.
    void activate (double rate, int32 block, Vst::SpeakerArrangement arrangement = Vst::SpeakerArr::kStereo)
    {
        ASSERT_TRUE (startProcessing (*component.get(), *processor.get(), rate, block, arrangement));
    }

    // Processes the buffer in place, in blocks, with changes applied to the first block.
    tresult process (juce::AudioBuffer<float>& buffer, int block, ParameterChanges* changes = nullptr)
    {
        // An empty change list is sent with every block except the first, so changes passed in
        // apply once, at the start of the render.
        ParameterChanges none;
        for (const auto b : lunavire::render::BlockRange (buffer.getNumSamples(), block))
        {
            auto view = b.of (buffer);
            // The same view is both input and output, so the buffer is processed in place. The
            // first block that does not return kResultOk ends the loop, and that result is
            // returned without processing the remaining blocks.
            if (const auto result = processCall (*processor.get(), view, view, b.index == 0 && changes != nullptr ? *changes : none);
                result != kResultOk)
                return result;
        }
        return kResultOk;
    }

    // Writes the component's state into a fresh stream and returns its bytes. If getState fails,
    // the test continues with whatever was written.
    std::vector<uint8> componentState()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.data;
    }

    HostApplication host;
    Module module { LUNAVIRE_VST3_PATH };
    Ref<Vst::IComponent> component;
    Ref<Vst::IEditController> controller;
    Ref<Vst::IAudioProcessor> processor;
    Ref<Vst::IConnectionPoint> componentPoint, controllerPoint;
    // Set by tests after connect(). TearDown disconnects only when this is true.
    bool connected = false;
};

TEST_F (Vst3Interface, FactoryDescribesThreeClasses)
{
    PFactoryInfo info;
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quorel");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
    // A null output pointer must be rejected, not written through.
    EXPECT_EQ (module.factory->getFactoryInfo (nullptr), kInvalidArgument);

    // Three classes: the processor component, the controller and the compatibility class, in that
    // order.
    ASSERT_EQ (module.factory->countClasses(), 3);
    auto factory2 = query<IPluginFactory2> (module.factory.get());
    auto factory3 = query<IPluginFactory3> (module.factory.get());
    ASSERT_TRUE (factory2 && factory3);

    // Rows are indexed by class position, so the order here must match the factory's order.
    struct Row { const char* category; const char* subCategories; const char* cid; };
    const Row rows[] = { { "Audio Module Class", "Fx", componentCid },
                         { "Component Controller Class", "Fx", controllerCid },
                         { "Plugin Compatibility Class", "", compatibilityCid } };

    // Each class is checked at all three info levels: basic, version 2 and Unicode.
    for (int32 i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& row = rows[i];

        PClassInfo basic;
        ASSERT_EQ (module.factory->getClassInfo (i, &basic), kResultOk);
        EXPECT_STREQ (basic.category, row.category);
        EXPECT_STREQ (basic.name, "Lunavire");
        EXPECT_EQ (basic.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (cidString (basic.cid), row.cid);

        PClassInfo2 second;
        ASSERT_EQ (factory2->getClassInfo2 (i, &second), kResultOk);
        EXPECT_STREQ (second.subCategories, row.subCategories);
        EXPECT_STREQ (second.vendor, "Quorel");
        EXPECT_STREQ (second.version, LUNAVIRE_VERSION);
        EXPECT_STREQ (second.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (second.classFlags, 0u);
        EXPECT_EQ (second.cardinality, 0x7FFFFFFF);

        PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk);
        EXPECT_EQ (fromUtf16 (wide.name), "Lunavire");
        EXPECT_EQ (fromUtf16 (wide.vendor), "Quorel");
        EXPECT_EQ (fromUtf16 (wide.version), LUNAVIRE_VERSION);
        EXPECT_EQ (fromUtf16 (wide.sdkVersion), "VST 3.7.12");
        EXPECT_STREQ (wide.subCategories, row.subCategories);
        EXPECT_EQ (cidString (wide.cid), row.cid);
    }

    PClassInfo missing;
    // Index 3 is one past the last class and must be refused.
    EXPECT_EQ (module.factory->getClassInfo (3, &missing), kInvalidArgument);

    // In memory the component identifier is stored group by group, most significant byte first.
    TUID cid;
    copyTuid (componentCid, cid);
    // A group size of 0 makes toHexString emit the 16 bytes with no separators, so the round trip
    // must reproduce the constant exactly.
    EXPECT_EQ (juce::String::toHexString (cid, 16, 0).toUpperCase(), componentCid);
}

TEST_F (Vst3Interface, CreateInstanceRefusesWhatItDoesNotKnow)
{
    TUID unknown;
    copyTuid ("0123456789ABCDEF0123456789ABCDEF", unknown);
    // obj starts non-null so the next check proves a failed createInstance clears the output
    // pointer.
    void* obj = reinterpret_cast<void*> (1);
    EXPECT_EQ (module.factory->createInstance (unknown, Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);

    TUID cid;
    copyTuid (componentCid, cid);
    // A null class identifier or a null interface identifier is refused before any lookup.
    EXPECT_EQ (module.factory->createInstance (nullptr, Vst::IComponent::iid, &obj), kInvalidArgument);
    EXPECT_EQ (module.factory->createInstance (cid, nullptr, &obj), kInvalidArgument);

    // The compatibility object answers with an empty list.
    copyTuid (compatibilityCid, cid);
    auto compatibility = create<IPluginCompatibility> (module.factory.get(), cid);
    ASSERT_TRUE (compatibility);
    MemoryStream json;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&json), kResultOk);
    EXPECT_EQ (std::string (json.data.begin(), json.data.end()), "[]");
    // The compatibility object is separate and does not answer for the audio component interface.
    EXPECT_FALSE (query<Vst::IComponent> (compatibility.get()));
}

TEST_F (Vst3Interface, ComponentShowsItsBusesAndRefusesOtherLayouts)
{
    TUID cid;
    // The component must name the controller class this file creates in SetUp.
    ASSERT_EQ (component->getControllerClassId (cid), kResultTrue);
    EXPECT_EQ (cidString (cid), controllerCid);

    // One main audio bus in each direction and no event buses, so no MIDI input reaches the
    // processor.
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    for (const auto direction : { Vst::kInput, Vst::kOutput })
    {
        Vst::BusInfo bus;
        ASSERT_EQ (component->getBusInfo (Vst::kAudio, direction, 0, bus), kResultTrue);
        EXPECT_EQ (bus.mediaType, Vst::kAudio);
        EXPECT_EQ (bus.busType, Vst::kMain);
        EXPECT_EQ (bus.flags, (uint32) Vst::BusInfo::kDefaultActive);
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (fromUtf16 (bus.name), direction == Vst::kInput ? "Input" : "Output");
    }

    struct Case { Vst::SpeakerArrangement in, out; tresult result; };
    // Only matching mono/mono or stereo/stereo layouts are accepted. Mixed widths and 5.1 are
    // refused.
    const Case cases[] = {
        { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono, kResultTrue },
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, kResultTrue },
        { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo, kResultFalse },
        { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, kResultFalse },
        { Vst::SpeakerArr::k51, Vst::SpeakerArr::k51, kResultFalse },
    };
    // c is a copy because setBusArrangements takes non-const pointers and the cases array is
    // const.
    for (auto c : cases)
        EXPECT_EQ (processor->setBusArrangements (&c.in, 1, &c.out, 1), c.result) << c.in << " -> " << c.out;

    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample64), kResultFalse);
    // The fields are, in order, process mode, sample size, maximum block and rate. Asking for
    // 64-bit samples must not succeed, matching canProcessSampleSize above.
    Vst::ProcessSetup doubles { Vst::kRealtime, Vst::kSample64, 512, 48000.0 };
    EXPECT_NE (processor->setupProcessing (doubles), kResultOk);
    EXPECT_EQ (processor->getTailSamples(), 0u);
    // Only the simple IO mode is supported, and routing queries are unimplemented.
    EXPECT_EQ (component->setIoMode (Vst::kAdvanced), kNotImplemented);
    Vst::RoutingInfo a {}, b {};
    EXPECT_EQ (component->getRoutingInfo (a, b), kNotImplemented);
    // Both queries succeed, so hosts can ask for context requirements and unit info on the
    // component itself.
    EXPECT_TRUE (query<Vst::IProcessContextRequirements> (component.get()));
    EXPECT_TRUE (query<Vst::IUnitInfo> (component.get()));
}

TEST_F (Vst3Interface, ControllerListsTheTwoParameters)
{
    connect();
    connected = true;
    // Two parameters: amount first, bypass second, both with a default normalized value of 0.
    ASSERT_EQ (controller->getParameterCount(), 2);

    struct Expected { Vst::ParamID id; const char* title; const char* units; int32 steps; int32 flags; };
    // Amount is continuous (0 steps). Bypass has 1 step, so it is a two-state switch, and carries
    // kIsBypass so a host's own bypass control drives it.
    const Expected expected[] = { { amountId, "Amount", "%", 0, Vst::ParameterInfo::kCanAutomate },
                                  { bypassId, "Bypass", "", 1, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass } };
    for (int32 i = 0; i < 2; ++i)
    {
        Vst::ParameterInfo info;
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultTrue);
        EXPECT_EQ (info.id, expected[i].id);
        EXPECT_EQ (fromUtf16 (info.title), expected[i].title);
        EXPECT_EQ (fromUtf16 (info.shortTitle), expected[i].title);
        EXPECT_EQ (fromUtf16 (info.units), expected[i].units);
        EXPECT_EQ (info.stepCount, expected[i].steps);
        EXPECT_EQ (info.defaultNormalizedValue, 0.0);
        EXPECT_EQ (info.unitId, 0);
        EXPECT_EQ (info.flags, expected[i].flags);
    }

    // The framework's controller works in normalised values throughout.
    EXPECT_DOUBLE_EQ (controller->normalizedParamToPlain (amountId, 0.5), 0.5);
    // Plain and normalized values coincide: 0.25 maps to 0.25, as 0.5 did above.
    EXPECT_DOUBLE_EQ (controller->plainParamToNormalized (amountId, 0.25), 0.25);
    Vst::String128 text;
    // The amount text is the normalized value times 100 with two decimals, so 0.5 shows as
    // "50.00".
    ASSERT_EQ (controller->getParamStringByValue (amountId, 0.5, text), kResultTrue);
    EXPECT_EQ (fromUtf16 (text), "50.00");
    ASSERT_EQ (controller->getParamStringByValue (bypassId, 1.0, text), kResultTrue);
    EXPECT_EQ (fromUtf16 (text), "On");
    Vst::ParamValue value = 0;
    toUtf16 ("12.34", text);
    // The string path is the inverse of the display: "12.34" parses to 12.34 / 100 = 0.1234.
    ASSERT_EQ (controller->getParamValueByString (amountId, text, value), kResultTrue);
    EXPECT_NEAR (value, 0.1234, 1e-6);

    auto midi = query<Vst::IMidiMapping> (controller.get());
    ASSERT_TRUE (midi);
    Vst::ParamID mapped = 0;
    // Controller 7 on bus 0, channel 0 is not mapped to any parameter.
    EXPECT_EQ (midi->getMidiControllerAssignment (0, 0, 7, mapped), kResultFalse);

    auto units = query<Vst::IUnitInfo> (controller.get());
    ASSERT_TRUE (units);
    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit;
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultTrue);
    EXPECT_EQ (unit.id, 0);
    // A parent of -1 marks the root unit, which has no parent.
    EXPECT_EQ (unit.parentUnitId, -1);
    EXPECT_EQ (fromUtf16 (unit.name), "Root Unit");
    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list;
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultTrue);
    EXPECT_EQ (fromUtf16 (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);
    // The root unit points at the single factory preset list by that list's identifier.
    EXPECT_EQ (unit.programListId, list.id);

    // All state travels with the component; the controller keeps none.
    MemoryStream stream;
    EXPECT_EQ (controller->getState (&stream), kNotImplemented);
    // setState is refused as well, even with an empty stream.
    EXPECT_EQ (controller->setState (&stream), kNotImplemented);
}

TEST_F (Vst3Interface, ProcessesWithParameterChangesLikeTheProcessor)
{
    connect();
    connected = true;
    activate (48000.0, 256);

    // A stand-alone oversampler provides the expected latency, which the plug-in reports rounded
    // to whole samples.
    auto reference = lunavire::EnhancerChain::makeOversampler();
    EXPECT_EQ (processor->getLatencySamples(), (uint32) std::round ((double) reference.getLatencyInSamples()));

    // The local harness is prepared with the same rate and block size as the activation, so both
    // sides start from identical state.
    ProcessorHarness local;
    local.prepare (48000.0, 256);

    auto hosted = makeNoise (2, 4096, 31);
    auto expected = hosted;

    ParameterChanges changes;
    // Normalized 0.8 corresponds to the harness's plain amount 80, following the ×100 mapping
    // checked above.
    changes.add (amountId, 0, 0.8);
    ASSERT_EQ (process (hosted, 256, &changes), kResultOk);
    local.setAmount (80.0f);
    local.process (expected, 256);
    EXPECT_TRUE (bitIdentical (hosted, expected));

    // A change at the last offset of a block still counts for that block.
    auto more = makeNoise (2, 256, 32);
    auto moreExpected = more;
    ParameterChanges late;
    // Offset 255 is the last frame of a 256-frame block. The harness has bypass on for the whole
    // block, so the change must take effect from that block's start.
    late.add (bypassId, 255, 1.0);
    ASSERT_EQ (process (more, 256, &late), kResultOk);
    local.setBypass (true);
    local.process (moreExpected, 256);
    EXPECT_TRUE (bitIdentical (more, moreExpected));
    // Bypass leaves the reported latency unchanged.
    EXPECT_EQ (processor->getLatencySamples(), (uint32) std::round ((double) reference.getLatencyInSamples()));

    // A call with zero samples and null channel pointers must still return kResultOk.
    Vst::AudioBusBuffers in, out;
    float* none[2] = { nullptr, nullptr };
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = out.channelBuffers32 = none;
    Vst::ProcessData data;
    data.numSamples = 0;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    EXPECT_EQ (processor->process (data), kResultOk);

    // Processing is stopped before deactivation, the order a host uses.
    processor->setProcessing (false);
    EXPECT_EQ (component->setActive (false), kResultOk);
}

TEST_F (Vst3Interface, HostBypassReactivationAndInactiveStateLoads)
{
    connect();
    connected = true;
    activate (48000.0, 256);
    ProcessorHarness local;
    local.prepare (48000.0, 256);

    // Renders 1024 frames in 256-frame blocks through the host and through the harness. Both keep
    // their state between calls, so every check must feed both sides the same sequence.
    auto check = [&] (ParameterChanges* changes, juce::int64 seed)
    {
        auto hosted = makeNoise (2, 1024, seed);
        auto expected = hosted;
        EXPECT_EQ (process (hosted, 256, changes), kResultOk);
        local.process (expected, 256);
        return bitIdentical (hosted, expected);
    };

    ParameterChanges amount;
    amount.add (amountId, 0, 0.9);
    // The harness gets the plain value 90 to match the normalized 0.9 sent to the host.
    local.setAmount (90.0f);
    EXPECT_TRUE (check (&amount, 1));

    // The host's bypass switch in the middle of a block takes effect with that block.
    ParameterChanges bypassMidBlock;
    bypassMidBlock.add (bypassId, 128, 1.0);
    local.setBypass (true);
    EXPECT_TRUE (check (&bypassMidBlock, 2));

    // Deactivate, change the rate, activate again: a fresh start at the new rate.
    const auto latency = processor->getLatencySamples();
    // The list ends at 48000 so the state-load check below runs at the original rate.
    for (const double rate : { 44100.0, 96000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // Host restart order: stop processing, deactivate, set up the new rate, activate, start
        // processing.
        processor->setProcessing (false);
        ASSERT_EQ (component->setActive (false), kResultOk);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 256, rate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
        EXPECT_EQ (processor->getLatencySamples(), latency);
        // The harness is prepared again so that it also starts fresh at the new rate.
        local.prepare (rate, 256);
        EXPECT_TRUE (check (nullptr, 3));
    }

    // A state loaded while inactive is what the next activation plays.
    processor->setProcessing (false);
    ASSERT_EQ (component->setActive (false), kResultOk);
    // This state is loaded while the component is inactive, with amount 70 and bypass off.
    MemoryStream stored (bytesOf (xmlRecord (R"(<LunavireState><PARAM id="amount" value="70.0"/><PARAM id="bypass" value="0.0"/></LunavireState>)")));
    ASSERT_EQ (component->setState (&stored), kResultOk);
    ASSERT_EQ (component->setActive (true), kResultOk);
    processor->setProcessing (true);
    local.setAmount (70.0f);
    local.setBypass (false);
    // Values are set before prepare, so the harness starts at 70 just as the reactivated component
    // should.
    local.prepare (48000.0, 256);
    EXPECT_TRUE (check (nullptr, 4));
}

// A parameter point at an offset from the start of the whole render.
struct AutomationPoint
{
    Vst::ParamID id;
    // Frame index counted from the start of the whole render. renderInCalls turns it into an
    // offset within the call that contains it.
    int offset;
    double value;
};

// A fresh component set up as a host sets it up (the input's layout, blocks
// of at most maxBlock frames), rendering the input in host calls whose lengths
// nextLength (first frame of the call) gives, each carrying the automation
// points that fall inside it.
template <typename NextLength>
juce::AudioBuffer<float> renderInCalls (Module& module, HostApplication& host, double rate, int maxBlock,
                                        const juce::AudioBuffer<float>& input, const std::vector<AutomationPoint>& automation,
                                        NextLength&& nextLength)
{
    // A new component with no controller, so parameters reach it only through the ParameterChanges
    // sent with each call.
    TUID cid;
    copyTuid (componentCid, cid);
    auto component = create<Vst::IComponent> (module.factory.get(), cid);
    EXPECT_EQ (component->initialize (&host), kResultOk);
    auto processor = query<Vst::IAudioProcessor> (component.get());
    // A one-channel input is set up as mono and any other channel count as stereo.
    const auto arrangement = input.getNumChannels() == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    EXPECT_TRUE (startProcessing (*component.get(), *processor.get(), rate, maxBlock, arrangement));

    // A mutable copy of the input is needed for slicing. Output goes to a separate cleared buffer,
    // so processing is out of place, unlike the fixture's process().
    auto in = input;
    juce::AudioBuffer<float> out (input.getNumChannels(), input.getNumSamples());
    out.clear();

    for (int start = 0; start < input.getNumSamples();)
    {
        // The call length is clipped to the frames left. For example, with 1100 frames and a start
        // of 1024, a requested 512 becomes 76. nextLength must return a positive value, or start
        // never advances.
        const int length = std::min (nextLength (start), input.getNumSamples() - start);
        ParameterChanges changes;
        // A point is sent with the call whose half-open range [start, start + length) holds it.
        // Points at the same offset are all added, and points outside the input are never sent.
        for (const auto& point : automation)
            if (point.offset >= start && point.offset < start + length)
                changes.add (point.id, point.offset - start, point.value);

        auto inView = slice (in, start, length), outView = slice (out, start, length);
        EXPECT_EQ (processCall (*processor.get(), inView, outView, changes), kResultOk);
        start += length;
    }

    // Shutdown follows the host order: stop processing, deactivate, terminate.
    processor->setProcessing (false);
    component->setActive (false);
    component->terminate();
    return out;
}

// Hosts that send more frames than they announced, with automation inside the
// long call: the result is the same audio with each call split by the host
// into blocks of the announced size.
TEST (Vst3OversizedCalls, SoundExactlyLikeTheSameAudioInAnnouncedBlocks)
{
    HostApplication host;
    Module module { LUNAVIRE_VST3_PATH };
    struct Case { int maxBlock, callLength; };
    // Every call length exceeds the announced maximum. {1, 2} tests the smallest possible case.
    const Case cases[] = { { 512, 513 }, { 512, 1024 }, { 512, 2048 }, { 512, 65536 }, { 1, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.callLength) + " frames after a maximum of " + std::to_string (c.maxBlock));
        const int n = c.callLength;
        // The input is 2n frames, so the long-call render makes exactly two calls of n frames.
        const auto input = makeNoise (2, 2 * n, 40 + n);
        // Points in different slices, two in one slice, and one on the last frame.
        const std::vector<AutomationPoint> automation = {
            { amountId, 0, 0.3 }, { amountId, n / 4, 0.45 }, { amountId, n / 2, 0.9 },
            { bypassId, n - 1, 1.0 }, { bypassId, n + n / 3, 0.0 }, { amountId, n + n / 3, 0.6 },
            { amountId, 2 * n - 1, 0.1 },
        };

        // n - start % n gives n at start 0 and n again at start n, so two oversized calls.
        const auto longCalls = renderInCalls (module, host, 48000.0, c.maxBlock, input, automation,
                                              [n] (int start) { return n - start % n; });
        // The same call boundaries cut to at most maxBlock. For maxBlock 512 and n 513, calls
        // start at 0 (512 frames), 512 (1), 513 (512) and 1025 (1).
        const auto announcedBlocks = renderInCalls (module, host, 48000.0, c.maxBlock, input, automation,
                                                    [n, &c] (int start) { return std::min (c.maxBlock, n - start % n); });
        EXPECT_TRUE (bitIdentical (longCalls, announcedBlocks))
            << "largest difference " << maxAbsDifference (longCalls, announcedBlocks);
        // The output must differ from the input by more than 0.01, so identical outputs cannot
        // come from a plug-in that did nothing.
        EXPECT_GT (maxAbsDifference (longCalls, input), 0.01f) << "the plug-in processed";
    }
}

// However the host splits the audio into calls, the output has the same bits:
// the amount set with the first call and steady, or a ramp under way (set at
// the start of the second call, which every split shares), mono and stereo.
TEST (Vst3BlockSizes, EveryPartitionSoundsTheSame)
{
    HostApplication host;
    Module module { LUNAVIRE_VST3_PATH };
    // The first call is always lead frames long, so a point at offset lead falls at the start of
    // the second call in every split.
    constexpr int maxBlock = 512, lead = 64;
    struct Scenario { const char* name; std::vector<AutomationPoint> automation; };
    const Scenario scenarios[] = {
        { "amount 100 steady", { { amountId, 0, 1.0 } } },
        { "ramping from 20 to 90", { { amountId, 0, 0.2 }, { amountId, lead, 0.9 } } },
    };

    for (const double rate : { 48000.0, 96000.0 })
    {
        // Quiet audio as well, where filter states pass close to zero.
        for (const auto& [channels, level] : { std::pair { 2, 0.5f }, { 1, 0.5f }, { 2, 1.0e-6f } })
        {
            // A quarter second of audio, for example 12000 frames at 48 kHz.
            const auto input = makeNoise (channels, (int) (rate / 4), 50, level);

            for (const auto& scenario : scenarios)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " channels at level " << level << ", " << scenario.name);
                // After the first call, sizes() gives each call's requested length. renderInCalls
                // clips it at the end of the input.
                auto render = [&] (auto&& sizes)
                {
                    return renderInCalls (module, host, rate, maxBlock, input, scenario.automation,
                                          [&] (int start) { return start < lead ? lead - start : sizes(); });
                };

                // The reference uses full 512-frame calls after the lead-in.
                const auto reference = render ([] { return maxBlock; });
                // The threshold scales with the input level, so the 1e-6 input is also shown to be
                // processed.
                EXPECT_GT (maxAbsDifference (reference, input), 0.02f * level) << "the plug-in processed";

                // Sizes from 1 frame upward, including several odd ones and 509, just under the
                // maximum block.
                for (const int size : { 1, 2, 3, 5, 7, 31, 33, 127, 509 })
                {
                    const auto split = render ([size] { return size; });
                    EXPECT_TRUE (bitIdentical (split, reference))
                        << "calls of " << size << ": largest difference " << maxAbsDifference (split, reference);
                }

                // The seed comes from the rate and channel count, so each random split is
                // reproducible. Both stereo level settings get the same sequence.
                juce::Random random ((juce::int64) rate + channels);
                // The range end is exclusive, so call lengths run from 1 to 512.
                const auto split = render ([&] { return random.nextInt ({ 1, maxBlock + 1 }); });
                EXPECT_TRUE (bitIdentical (split, reference)) << "random sizes: largest difference " << maxAbsDifference (split, reference);
            }
        }
    }
}

// A NaN or infinity burst on one channel, sent through the host's process
// call: the other channel keeps every bit and the faulty one plays on.
TEST (Vst3Faults, ABurstOnOneChannelLeavesTheOtherAlone)
{
    HostApplication host;
    Module module { LUNAVIRE_VST3_PATH };
    // Amount at full so the processor is working hard on both channels.
    const std::vector<AutomationPoint> automation = { { amountId, 0, 1.0 } };
    const auto clean = makeNoise (2, 9600, 60);
    auto render = [&] (const juce::AudioBuffer<float>& input)
    {
        // Every call is 512 frames, the announced maximum.
        return renderInCalls (module, host, 48000.0, 512, input, automation, [] (int) { return 512; });
    };
    const auto expected = render (clean);

    for (const float burst : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (burst);
        auto faulty = clean;
        // Channel 1 gets 32 consecutive bad samples from frame 3000. Channel 0 is left untouched.
        for (int n = 3000; n < 3032; ++n)
            faulty.setSample (1, n, burst);
        const auto output = render (faulty);
        // Raw bytes of channel 0 are compared over all 9600 frames, so even a change in the lowest
        // bit fails.
        EXPECT_EQ (std::memcmp (output.getReadPointer (0), expected.getReadPointer (0), sizeof (float) * 9600), 0);
        // The faulty channel must come out with only finite values.
        EXPECT_TRUE (allFinite (output));
    }
}

// A state set after activation and before the first audio, as Qtractor and
// lilv hosts restore a session, is where the audio starts: the first call
// sounds as saved, not faded in from the value the plug-in was activated with.
TEST_F (Vst3Interface, StateSetBetweenActivationAndTheFirstAudioSoundsAsSaved)
{
    // No connect here, so connected stays false and TearDown skips the disconnect.
    activate (48000.0, 256);
    MemoryStream stored (bytesOf (xmlRecord (R"(<LunavireState><PARAM id="amount" value="80.0"/><PARAM id="bypass" value="0.0"/></LunavireState>)")));
    // The state arrives after activation but before any process call.
    ASSERT_EQ (component->setState (&stored), kResultOk);

    ProcessorHarness local;
    // The harness gets amount 80 before prepare, so it starts there with no change under way.
    local.setAmount (80.0f);
    local.prepare (48000.0, 256);

    auto hosted = makeNoise (2, 4800, 33);
    auto expected = hosted;
    // No parameter changes are sent, so only the stored state sets the amount.
    ASSERT_EQ (process (hosted, 256), kResultOk);
    local.process (expected, 256);
    EXPECT_TRUE (bitIdentical (hosted, expected)) << "largest difference " << maxAbsDifference (hosted, expected);
}

TEST_F (Vst3Interface, StoresAndRestoresTheExactState)
{
    connect();
    connected = true;
    // A new instance writes exactly the stored golden bytes.
    EXPECT_EQ (componentState(), bytesOf (fromHex (newComponentState)));
    // 174 = 143 (record) + 16 (zero bytes) + 15 (marker).
    EXPECT_EQ (componentState().size(), 174u);

    // amount 50, bypass on, with the trailer.
    auto stored = bytesOf (fromHex (newComponentState));
    const auto record = bytesOf (xmlRecord (R"(<?xml version="1.0" encoding="UTF-8"?> <LunavireState><PARAM id="amount" value="50.0"/><PARAM id="bypass" value="1.0"/></LunavireState>)"));
    // The first 143 bytes, the record, are replaced by the new record. The 31-byte trailer is
    // kept.
    stored.erase (stored.begin(), stored.begin() + 143);
    stored.insert (stored.begin(), record.begin(), record.end());

    MemoryStream in (stored);
    ASSERT_EQ (component->setState (&in), kResultOk);
    // A second stream over the same bytes lets the controller read from the start, independent of
    // what setState consumed.
    MemoryStream forController (stored);
    EXPECT_EQ (controller->setComponentState (&forController), kResultOk);
    // Amount 50 appears as normalized 0.5, and bypass on as 1.0.
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (amountId), 0.5);
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (bypassId), 1.0);
    // The component must hand back exactly the bytes it was given, XML declaration and trailer
    // included.
    EXPECT_EQ (componentState(), stored);
}

// Trailers whose private-data length cannot be right: the processor must be
// given nothing and keep its state.
TEST_F (Vst3Interface, DamagedTrailersAreIgnored)
{
    connect();
    connected = true;

    // Baseline state with amount 30, which every damaged load below must leave in place.
    MemoryStream start (bytesOf (xmlRecord (R"(<LunavireState><PARAM id="amount" value="30.0"/></LunavireState>)")));
    ASSERT_EQ (component->setState (&start), kResultOk);

    const auto record = bytesOf (xmlRecord (R"(<LunavireState><PARAM id="amount" value="90.0"/></LunavireState>)"));
    // Appends 8 zero bytes, then the private-data length as 8 bytes with the lowest byte first,
    // then the marker. For example, -1 becomes eight 0xff bytes.
    auto withLength = [&] (std::vector<uint8> body, int64 privateLength)
    {
        for (int i = 0; i < 8; ++i) body.push_back (0);
        for (int i = 0; i < 8; ++i) body.push_back (static_cast<uint8> (static_cast<uint64> (privateLength) >> (8 * i)));
        for (const char c : std::string ("JUCEPrivateData")) body.push_back (static_cast<uint8> (c));
        return body;
    };

    struct Case { const char* name; std::vector<uint8> bytes; };
    // Lengths that run past the data, overflow, or are negative, plus inputs too short to hold
    // both 8-byte fields.
    const Case cases[] = {
        { "length one past the data", withLength (record, (int64) record.size() + 1) },
        { "huge length", withLength (record, int64 (1) << 40) },
        { "negative length", withLength (record, -1) },
        { "most negative length", withLength (record, std::numeric_limits<int64>::min()) },
        { "marker and a short length only", withLength ({}, 0) },
        { "marker after 8 bytes", [] { std::vector<uint8> v (8, 0xff); for (char c : std::string ("JUCEPrivateData")) v.push_back ((uint8) c); return v; }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MemoryStream stream (c.bytes);
        // The result is not checked; only the state that remains afterwards matters.
        component->setState (&stream);
        MemoryStream check;
        ASSERT_EQ (component->getState (&check), kResultOk);
        // The saved state must still carry the baseline amount of 30.
        EXPECT_NE (std::string (check.data.begin(), check.data.end()).find ("value=\"30.0\""), std::string::npos);
    }

    // A sound trailer with private data loses exactly that data.
    auto good = withLength (record, 0);
    MemoryStream valid (good);
    ASSERT_EQ (component->setState (&valid), kResultOk);
    MemoryStream check;
    component->getState (&check);
    EXPECT_NE (std::string (check.data.begin(), check.data.end()).find ("value=\"90.0\""), std::string::npos);
}

TEST_F (Vst3Interface, EditorViewOnlyForTheEditorType)
{
    connect();
    connected = true;
    // Any view type other than the editor type gets no view.
    EXPECT_EQ (controller->createView ("other"), nullptr);

    Ref<IPlugView> view (controller->createView (Vst::ViewType::kEditor));
    ASSERT_TRUE (view);
    // Only X11 embedding is accepted. A Windows handle type is not.
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_NE (view->isPlatformTypeSupported (kPlatformTypeHWND), kResultTrue);
    ViewRect rect;
    ASSERT_EQ (view->getSize (&rect), kResultOk);
    // The reported size is the editor's fixed width and height, and the view cannot be resized.
    EXPECT_EQ (rect.getWidth(), lunavire::LunavireEditor::width);
    EXPECT_EQ (rect.getHeight(), lunavire::LunavireEditor::height);
    EXPECT_NE (view->canResize(), kResultTrue);
    // view still holds the first editor here, so a second request must return null.
    EXPECT_EQ (controller->createView (Vst::ViewType::kEditor), nullptr) << "one editor per instance";
}
} // namespace

namespace
{
TEST (Bundle, HasTheLinuxLayoutAndAModuleInfoWithTheIdentity)
{
    const juce::File bundle (LUNAVIRE_VST3_PATH);
    EXPECT_EQ (bundle.getFileName(), "Lunavire.vst3");
    // The bundle uses the x86_64 Linux folder layout with the shared library named after the
    // bundle.
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Lunavire.so").existsAsFile());

    // The file allows trailing commas, which the framework's JSON reader does not.
    auto text = bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    ASSERT_TRUE (text.isNotEmpty());
    // Drops each comma that is followed only by whitespace and a closing brace or bracket, keeping
    // those characters. For example, "[1, 2,\n]" becomes "[1, 2\n]".
    text = std::regex_replace (text.toStdString(), std::regex (R"(,(\s*[}\]]))"), "$1");
    const auto info = juce::JSON::parse (text);

    EXPECT_EQ (info["Name"].toString(), "Lunavire");
    EXPECT_EQ (info["Version"].toString(), LUNAVIRE_VERSION);
    EXPECT_EQ (info["Factory Info"]["Vendor"].toString(), "Quorel");
    EXPECT_EQ (info["Factory Info"]["URL"].toString(), "");
    EXPECT_EQ (info["Factory Info"]["E-Mail"].toString(), "");
    // The Unicode factory flag must be set in the module info.
    EXPECT_TRUE ((bool) info["Factory Info"]["Flags"]["Unicode"]);

    const auto* classes = info["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    // Three classes, in the same order as the factory lists them.
    ASSERT_EQ (classes->size(), 3);
    const char* expected[][2] = { { componentCid, "Audio Module Class" },
                                  { controllerCid, "Component Controller Class" },
                                  { compatibilityCid, "Plugin Compatibility Class" } };
    for (int i = 0; i < 3; ++i)
    {
        const auto& entry = (*classes)[i];
        EXPECT_EQ (entry["CID"].toString(), expected[i][0]);
        EXPECT_EQ (entry["Category"].toString(), expected[i][1]);
        EXPECT_EQ (entry["Name"].toString(), "Lunavire");
        EXPECT_EQ (entry["Vendor"].toString(), "Quorel");
        EXPECT_EQ (entry["SDKVersion"].toString(), "VST 3.7.12");
        EXPECT_EQ ((int) entry["Class Flags"], 0);
        EXPECT_EQ ((juce::int64) entry["Cardinality"], 0x7FFFFFFF);
    }
    // Only the first class's first subcategory is checked.
    EXPECT_EQ ((*classes)[0]["Sub Categories"][0].toString(), "Fx");
}
} // namespace
