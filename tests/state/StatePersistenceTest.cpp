/*
 * Checks the processor's state records through a fixture that wraps one ProcessorHarness, whose
 * save and load go straight through getStateInformation and setStateInformation. Saved bytes are
 * compared with fixed hex records. Loads are then checked for round trips, for a table of
 * malformed or foreign records that must leave a working, in-range processor, for unknown content
 * being written back, for missing parameters not notifying listeners, and for very deep or very
 * wide documents. Most records are built as text with declaration, paramXml and stateXml and
 * wrapped by xmlRecord, so each case differs from a valid record in one detail.
 */
#include "state/StatePersistence.h"
#include "state/UntrustedXml.h"
#include "support/Bytes.h"
#include "support/GoldenState.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// amount 50.0, bypass 1.0.
const char* const halfBypassedBlob =
    "56433221870000003c3f786d6c2076657273696f6e3d22312e302220656e636f"
    "64696e673d225554462d38223f3e203c4c756e617669726553746174653e3c50"
    "4152414d2069643d22616d6f756e74222076616c75653d2235302e30222f3e3c"
    "504152414d2069643d22627970617373222076616c75653d22312e30222f3e3c"
    "2f4c756e617669726553746174653e00";

// Prepended by stateXml, trailing space included; the "no declaration" case shows loading does not
// depend on it.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

// Concatenates without escaping, so callers can put any text, including numbers the parameter
// cannot hold, straight into the value attribute.
std::string paramXml (const std::string& id, const std::string& value)
{
    return R"(<PARAM id=")" + id + R"(" value=")" + value + R"("/>)";
}

// The root name is a parameter so cases can test a foreign root, which is rejected, and a
// lower-case one, which loads.
std::string stateXml (const std::string& children, const std::string& root = "LunavireState")
{
    return declaration + "<" + root + ">" + children + "</" + root + ">";
}

struct StateFixture : ::testing::Test
{
    // Reads the parameter's raw value in its own units, so a loaded 50.0 compares as 50.0 rather
    // than as a normalised fraction.
    float amount() const { return harness.processor.apvts.getRawParameterValue ("amount")->load(); }
    // Any raw value from 0.5 upward counts as bypassed.
    bool bypassed() const { return harness.processor.apvts.getRawParameterValue ("bypass")->load() >= 0.5f; }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        harness.processor.getStateInformation (block);
        return block;
    }

    // The size is narrowed to int because setStateInformation takes an int length.
    void load (const juce::MemoryBlock& block) { harness.processor.setStateInformation (block.getData(), (int) block.getSize()); }

    ProcessorHarness harness;
};

TEST_F (StateFixture, SavesTheExactBytes)
{
    // Compares against the golden record for a processor with untouched parameters; the separate
    // size check pins the length on its own, so a length mismatch shows up as a plain number.
    EXPECT_EQ (save(), fromHex (newProcessorStateHex));
    EXPECT_EQ (save().getSize(), 143u);

    harness.setAmount (50.0f);
    harness.setBypass (true);
    EXPECT_EQ (save(), fromHex (halfBypassedBlob));

    // Values are the widened single-precision numbers in the framework's text form.
    struct Case { float amount; const char* text; };
    // Only the value attribute's text is checked: 33.34f widened to double prints as
    // 33.34000015258789, while exactly representable values such as 0.5 print short.
    for (const auto& c : { Case { 33.34f, "33.34000015258789" }, { 0.01f, "0.009999999776482582" },
                           { 0.5f, "0.5" }, { 100.0f, "100.0" } })
    {
        harness.setAmount (c.amount);
        EXPECT_NE (asText (save()).find (std::string ("value=\"") + c.text + "\""), std::string::npos) << c.text;
    }
}

TEST_F (StateFixture, RestoresWhatItSaved)
{
    // Loading the fixed record must give back the values it was saved with, amount 50 and bypass
    // on.
    load (fromHex (halfBypassedBlob));
    EXPECT_EQ (amount(), 50.0f);
    EXPECT_TRUE (bypassed());

    harness.setAmount (12.34f);
    const auto saved = save();
    // A second harness proves the restore does not lean on anything the first instance still
    // holds.
    ProcessorHarness other;
    other.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (other.processor.apvts.getRawParameterValue ("amount")->load(), 12.34f);
    // The reference dynamic_cast throws std::bad_cast if the bypass parameter is not an
    // AudioParameterBool, which fails the test.
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool&> (*other.processor.getBypassParameter()).get());
}

// Every blob is loaded into a processor at amount 25 with bypass on.
struct LoadCase
{
    const char* name;
    juce::MemoryBlock blob;
    // Expected values after loading; a case expecting 25 with bypass on is one whose record must
    // be ignored whole.
    float amount;
    bool bypassed;
};

std::vector<LoadCase> loadCases()
{
    // A valid record setting amount 60 and bypass off, so a case that ends with these values shows
    // the record was read.
    const auto valid = stateXml (paramXml ("amount", "60.0") + paramXml ("bypass", "0.0"));
    auto wrongMagic = xmlRecord (valid);
    // Overwrites the first byte of the record while leaving the XML intact, so only the header
    // differs.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    // The expectations encode the loading rules. Damaged headers, cut text, malformed UTF-8 and
    // repeated attributes reject the record whole, while a declared length beyond the data still
    // loads. Out-of-range values clamp, so 150 becomes 100, -3 becomes 0 and 1e400 becomes 100,
    // and 33.337 snaps to 33.34. A missing value, text that is not a number, or NaN gives amount
    // 0, and such text for bypass turns it off. Of two amount children, the later one, 20, wins.
    return {
        { "empty", {}, 25.0f, true },
        { "eight bytes", fromHex ("5643322186000000"), 25.0f, true },
        { "wrong magic", wrongMagic, 25.0f, true },
        { "zero length", xmlRecord (valid, 0), 25.0f, true },
        { "negative length", xmlRecord (valid, -5), 25.0f, true },
        { "length beyond the data", xmlRecord (valid, 0x7fffffff), 60.0f, false },
        { "length cutting the text", xmlRecord (valid, 60), 25.0f, true },
        { "not xml", xmlRecord ("this is not xml at all"), 25.0f, true },
        { "binary junk", xmlRecord (std::string ("\xff\xfe\x00\x01<<>>&&", 10)), 25.0f, true },
        { "other root", xmlRecord (stateXml (paramXml ("amount", "60.0"), "OtherState")), 25.0f, true },
        { "lower-case root", xmlRecord (stateXml (paramXml ("amount", "60.0"), "lunavirestate")), 60.0f, true },
        { "no declaration", xmlRecord ("<LunavireState>" + paramXml ("amount", "70.0") + "</LunavireState>"), 70.0f, true },
        { "root without children", xmlRecord (declaration + "<LunavireState/>"), 25.0f, true },
        { "above the range", xmlRecord (stateXml (paramXml ("amount", "150"))), 100.0f, true },
        { "below the range", xmlRecord (stateXml (paramXml ("amount", "-3"))), 0.0f, true },
        { "between steps", xmlRecord (stateXml (paramXml ("amount", "33.337"))), 33.34f, true },
        { "no value", xmlRecord (stateXml (R"(<PARAM id="amount"/>)")), 0.0f, true },
        { "not a number", xmlRecord (stateXml (paramXml ("amount", "loud") + paramXml ("bypass", "yes"))), 0.0f, false },
        { "nan", xmlRecord (stateXml (paramXml ("amount", "nan") + paramXml ("bypass", "NaN"))), 0.0f, false },
        { "infinity", xmlRecord (stateXml (paramXml ("amount", "inf") + paramXml ("bypass", "-inf"))), 100.0f, false },
        { "huge number", xmlRecord (stateXml (paramXml ("amount", "1e400"))), 100.0f, true },
        // Found by the fuzzer: a stray lead byte near the end of the text.
        { "malformed utf-8 at the end", fromHex (
                          "56433221870000003c3f786d6c2076657273696f6e3d22312e302220656e636f"
                          "64696e673d225554462d38223f3e203c4c756e617669726553746174653e3c50"
                          "4152414d2069643d22616d6f755643322130222f3e3c504152414d2069646e74"
                          "222076616c7565ff3d04"), 25.0f, true },
        // Found by the fuzzer: lead bytes without continuation bytes.
        { "lead bytes only", fromHex (
                          "56433221870000003c3fecececececececececececececececececececececec"
                          "ececececececec312e307aecececececececececececececec312e307a20656e"
                          "636f6426696e673d225554462d38223f3e203c4c756e61766972746174653e"), 25.0f, true },
        { "overlong encoding", xmlRecord (stateXml (paramXml ("amount", "60.0") + "<a b=\"\xc0\xaf\"/>")), 25.0f, true },
        { "valid multi-byte text", xmlRecord (stateXml (paramXml ("amount", "60.0") + "<a b=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x9a\"/>")), 60.0f, true },
        // Found by the fuzzer: a processing instruction inside an element sent
        // the framework's parser round in circles.
        { "processing instruction in an element", fromHex (
                          "56433221870100003c3f786d6c2076657273696f6e3d22312e306220656f6f63"
                          "64696e673d225554462d34223f3e203c4c75766e6169726553746174673e3c50"
                          "4152417453746174673e3c504152222f3e3c50410152414d203c3f786d6c6469"
                          "6e673d225554462d34223f3e2064696e673d225554462d2008"), 25.0f, true },
        { "processing instruction between children", xmlRecord (stateXml (paramXml ("amount", "60.0") + " <?pi x?> text")), 60.0f, true },
        { "truncated utf-8 sequence", xmlRecord (stateXml (paramXml ("amount", "60.0") + "<a b=\"\xe2\x82\"/>")), 25.0f, true },
        // Found by the fuzzer: the same attribute twice in one element.
        { "duplicate attribute", xmlRecord (stateXml (R"(<PARAM id="amount" value="5" value="1.0"/>)")), 25.0f, true },
        { "duplicate attribute deeper", xmlRecord (stateXml (paramXml ("amount", "60.0") + R"(<a><b x="1" x="2"/></a>)")), 25.0f, true },
        { "duplicate children", xmlRecord (stateXml (paramXml ("amount", "10") + paramXml ("amount", "20"))), 20.0f, true },
    };
}

TEST_F (StateFixture, MalformedOrForeignBlobsLeaveAWorkingInRangeState)
{
    for (const auto& c : loadCases())
    {
        // Names the case in every failure message from this iteration.
        SCOPED_TRACE (c.name);
        // A fresh harness per case keeps one record's effects out of the next.
        ProcessorHarness fresh;
        // A known starting point of 25 with bypass on lets each case tell an ignored record apart
        // from one that was read.
        fresh.setAmount (25.0f);
        fresh.setBypass (true);
        fresh.processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        const float a = fresh.processor.apvts.getRawParameterValue ("amount")->load();
        EXPECT_FLOAT_EQ (a, c.amount);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool&> (*fresh.processor.getBypassParameter()).get(), c.bypassed);
        // Every parameter, not only the two named ones, must stay inside the normalised 0 to 1
        // range.
        for (auto* p : fresh.processor.getParameters())
            EXPECT_TRUE (p->getValue() >= 0.0f && p->getValue() <= 1.0f);

        // Still saves, reloads and plays.
        juce::MemoryBlock again;
        // Whatever state a bad record left behind must itself save and then load into another
        // instance with the same amount.
        fresh.processor.getStateInformation (again);
        ProcessorHarness reloaded;
        reloaded.processor.setStateInformation (again.getData(), (int) again.getSize());
        EXPECT_FLOAT_EQ (reloaded.processor.apvts.getRawParameterValue ("amount")->load(), c.amount);

        // Processing one block at 48 kHz checks that the loaded values produce no NaN or infinite
        // samples.
        fresh.prepare (48000.0, 64);
        auto buffer = makeNoise (2, 64, 1);
        fresh.processBlock (buffer);
        EXPECT_TRUE (allFinite (buffer));
    }
}

// A record with a lower-case root, an unknown gain parameter and an unknown element must come back
// out of save with all three intact.
TEST_F (StateFixture, KeepsWhatItDoesNotKnowAndWritesTheRootAsLoaded)
{
    const auto extra = R"(<Future kind="x"><Deeper/></Future>)";
    load (xmlRecord (stateXml (paramXml ("amount", "40.0") + paramXml ("gain", "3.0") + extra, "lunavirestate")));
    const auto text = asText (save());
    EXPECT_NE (text.find ("<lunavirestate>"), std::string::npos);
    EXPECT_NE (text.find (paramXml ("gain", "3.0")), std::string::npos);
    EXPECT_NE (text.find (extra), std::string::npos);

    // A root without children keeps the values and gains one child per parameter.
    ProcessorHarness other;
    other.setAmount (12.0f);
    // A root with no children is a valid record that sets nothing.
    const auto bare = xmlRecord (declaration + "<LunavireState/>");
    other.processor.setStateInformation (bare.getData(), (int) bare.getSize());
    juce::MemoryBlock saved;
    other.processor.getStateInformation (saved);
    const auto text2 = asText (saved);
    // The root must be followed directly by an amount child, showing children were added for the
    // parameters, while the amount itself stays at 12.
    EXPECT_NE (text2.find (R"(<LunavireState><PARAM id="amount")"), std::string::npos) << text2;
    EXPECT_NE (text2.find (R"(<PARAM id="bypass")"), std::string::npos) << text2;
    EXPECT_EQ (other.processor.apvts.getRawParameterValue ("amount")->load(), 12.0f);
}

// A parameter missing from a record keeps its value without a detour through
// its default: the host and the audio thread never see it move.
TEST_F (StateFixture, AParameterMissingFromARecordNeverMoves)
{
    // Records every value notification; any entry means a parameter moved during a load.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float value) override { seen.push_back ({ index, value }); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<std::pair<int, float>> seen;
    };

    // Set before the listener is attached, so these changes are not recorded.
    harness.setAmount (37.0f);
    harness.setBypass (true);
    Recorder recorder;
    for (auto* p : harness.processor.getParameters())
        p->addListener (&recorder);

    // The three records omit amount, repeat its current value, and omit both, covering each way a
    // parameter can be absent or unchanged.
    load (xmlRecord (stateXml (paramXml ("bypass", "1.0"))));
    load (xmlRecord (stateXml (paramXml ("amount", "37.0"))));
    load (xmlRecord (stateXml ("")));

    // Listeners are removed before checking, so no later change can be recorded.
    for (auto* p : harness.processor.getParameters())
        p->removeListener (&recorder);
    // gtest builds the streamed message only when the check fails, so front() is reached only when
    // seen is non-empty.
    EXPECT_TRUE (recorder.seen.empty()) << recorder.seen.size() << " changes, the first to " << recorder.seen.front().second;
    EXPECT_FLOAT_EQ (amount(), 37.0f);
    EXPECT_TRUE (bypassed());
}

TEST_F (StateFixture, SurvivesDeepAndHugeDocuments)
{
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    // The 200000-deep chain exceeds the nesting limit, so the whole record is ignored, its amount
    // of 60 included, and amount keeps the fixture's starting value, which this check expects to
    // be 0.
    load (xmlRecord (stateXml (paramXml ("amount", "60.0") + deep)));
    EXPECT_EQ (amount(), 0.0f) << "too deep: ignored whole";

    std::string shallowEnough;
    // With the root counted, maxDepth - 1 nested elements reach exactly maxDepth, the deepest
    // level still accepted.
    for (int i = 0; i < UntrustedXml::maxDepth - 1; ++i) shallowEnough += "<a>";
    for (int i = 0; i < UntrustedXml::maxDepth - 1; ++i) shallowEnough += "</a>";
    load (xmlRecord (stateXml (paramXml ("amount", "61.0") + shallowEnough)));
    EXPECT_EQ (amount(), 61.0f);

    std::string many;
    // 100000 siblings ahead of the parameter must not stop it being read, so breadth is not
    // limited the way depth is.
    for (int i = 0; i < 100000; ++i) many += R"(<Other n="1"/>)";
    load (xmlRecord (stateXml (many + paramXml ("amount", "62.0"))));
    EXPECT_EQ (amount(), 62.0f);
}

} // namespace
