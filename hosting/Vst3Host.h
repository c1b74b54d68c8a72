/*
 * Implements the host side of VST 3 directly over the SDK's interfaces. Module opens the shared
 * library and hands out its factory. create and query wrap object creation and interface lookup in
 * Ref, so each pointer obtained is released once. HostObject gives the host's own objects
 * queryInterface and reference counting. startProcessing brings a component to the processing
 * state in the order hosts use, and processCall packs JUCE buffers and a ParameterChanges list
 * into one ProcessData for IAudioProcessor::process. MemoryStream, ParamValueQueue and
 * ParameterChanges are in-memory implementations of the host-provided stream and automation
 * objects.
 */
#pragma once

// A minimal VST 3 host written against the SDK's interface headers only:
// it opens the module, calls its entry points and drives the raw interfaces.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <dlfcn.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lunavire::test::vst3
{
using namespace Steinberg;

// Lunavire as hosts know it: its processor component's class and its parameters.
inline constexpr const char* componentCid = "ABCDEF019182FAEB5172656C4C6E7672";
constexpr Vst::ParamID amountId = 733630552;
constexpr Vst::ParamID bypassId = 773352680;

// Compares all 16 bytes of the identifiers.
inline bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// A class identifier from its 32-hex-digit form.
inline void copyTuid (const char* text, TUID out)
{
    FUID fuid;
    fuid.fromString (text);
    fuid.toTUID (out);
}

// The SDK's 32-hex-digit form of a class identifier.
inline std::string cidString (const TUID cid)
{
    FUID fuid = FUID::fromTUID (cid);
    // 40 characters hold the 32 digits plus the terminator.
    char text[40] = {};
    fuid.toString (text);
    return text;
}

inline std::string fromUtf16 (const char16* text)
{
    std::string out;
    // Only ASCII code units pass through. Any other unit, including each half of a surrogate pair,
    // becomes '?', so the result keeps one character per UTF-16 unit.
    for (; *text != 0; ++text)
        out += *text < 0x80 ? static_cast<char> (*text) : '?';
    return out;
}

inline void toUtf16 (const std::string& in, Vst::String128 out)
{
    size_t i = 0;
    // Copies at most 127 characters and always terminates, which fits String128's 128 units. Each
    // byte is widened as it is, so only ASCII input keeps its text.
    for (; i < in.size() && i < 127; ++i)
        out[i] = static_cast<char16> (in[i]);
    out[i] = 0;
}

// Host objects live as long as the test that owns them, so reference counts
// are kept only to answer the calls.
template <typename... Interfaces>
class HostObject : public Interfaces...
{
public:
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        void* found = nullptr;
        ((found == nullptr && sameIid (requested, Interfaces::iid) ? (found = static_cast<Interfaces*> (this)) : nullptr), ...);
        if (found == nullptr && sameIid (requested, FUnknown::iid))
            found = static_cast<FUnknown*> (static_cast<First*> (this));
        *obj = found;
        if (found == nullptr)
            return kNoInterface;
        // A successful lookup hands the caller a reference, which it is expected to release.
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    // Starts at 1 for the owning code; release only counts down and never deletes the object.
    uint32 refs = 1;
};

class HostApplication final : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        toUtf16 ("Lunavire interface test host", name);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        // Declines every request and returns a null object.
        return kResultFalse;
    }
};

class MemoryStream final : public HostObject<IBStream>
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<uint8> bytes) : data (std::move (bytes)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = static_cast<int64> (data.size()) - position;
        // available can be negative after a seek past the end, and count is clamped to
        // 0..numBytes: with 10 bytes, position 8 and a request for 5, only 2 are copied.
        const auto count = static_cast<int32> (std::max<int64> (0, std::min<int64> (numBytes, available)));
        if (count > 0)
            std::memcpy (buffer, data.data() + position, static_cast<size_t> (count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        // A short read still returns kResultTrue; the caller learns the count through
        // numBytesRead.
        return kResultTrue;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if (static_cast<size_t> (position + numBytes) > data.size())
            data.resize (static_cast<size_t> (position + numBytes));
        std::memcpy (data.data() + position, buffer, static_cast<size_t> (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultTrue;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // kIBSeekSet counts from 0, kIBSeekCur from the position, and any other mode from the end;
        // a negative result is clamped to 0.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64> (data.size());
        position = std::max<int64> (0, base + pos);
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultTrue;
    }

    std::vector<uint8> data;
    int64 position = 0;
};

class ParamValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit ParamValueQueue (Vst::ParamID idIn) : id (idIn) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        // An out-of-range index leaves sampleOffset and value untouched.
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        sampleOffset = points[static_cast<size_t> (index)].first;
        value = points[static_cast<size_t> (index)].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        // Points keep the order in which they were added and are not sorted by offset.
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // Returns null for any out-of-range index.
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t> (index)].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        index = getParameterCount();
        // Duplicate ids are not checked here; add is the path that reuses a parameter's queue.
        queues.push_back (std::make_unique<ParamValueQueue> (id));
        return queues.back().get();
    }

    void add (Vst::ParamID id, int32 offset, double value)
    {
        int32 index = 0;
        // add (amountId, 0, 0.5) followed by add (amountId, 256, 0.7) gives one queue with two
        // points rather than two queues.
        for (auto& q : queues)
            if (q->id == id)
            {
                q->addPoint (offset, value, index);
                return;
            }
        addParameterData (id, index)->addPoint (offset, value, index);
    }

    // The list owns the queues; the raw pointers handed out stay valid only as long as this object
    // does.
    std::vector<std::unique_ptr<ParamValueQueue>> queues;
};

// One host call on the views' samples (in place when both are one buffer).
inline tresult processCall (Vst::IAudioProcessor& processor, juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                     Vst::IParameterChanges& changes)
{
    // The interface lacks the const; the plug-in only reads the channel tables.
    Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = in.getNumChannels();
    outBus.numChannels = out.getNumChannels();
    inBus.channelBuffers32 = const_cast<float**> (in.getArrayOfWritePointers());
    outBus.channelBuffers32 = const_cast<float**> (out.getArrayOfWritePointers());

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    // numSamples comes from in alone, so out must hold at least that many samples per channel.
    data.numSamples = in.getNumSamples();
    // One bus on each side, matching the single main buses that startProcessing activates.
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes;
    return processor.process (data);
}

// Sets a component up as hosts do before processing: the layout, both main
// buses on, the setup, active, processing. False at the first refusal.
inline bool startProcessing (Vst::IComponent& component, Vst::IAudioProcessor& processor, double rate, int32 maxBlock,
                             Vst::SpeakerArrangement arrangement = Vst::SpeakerArr::kStereo)
{
    // The same arrangement goes to input and output, mono or stereo.
    auto in = arrangement, out = arrangement;
    // Fields in order: process mode, sample size, largest block and sample rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
    // && stops at the first refusal, so later steps are never attempted. In the SDK, kResultTrue
    // and kResultOk are the same value.
    const bool ready = processor.setBusArrangements (&in, 1, &out, 1) == kResultTrue
                       && component.activateBus (Vst::kAudio, Vst::kInput, 0, true) == kResultTrue
                       && component.activateBus (Vst::kAudio, Vst::kOutput, 0, true) == kResultTrue
                       && processor.setupProcessing (setup) == kResultOk
                       && component.setActive (true) == kResultOk;
    if (ready)
        processor.setProcessing (true);
    return ready;
}

// Releases an interface pointer obtained from the module.
template <typename T>
struct Ref
{
    Ref() = default;
    // Adopts one reference without adding another, which matches what createInstance and
    // queryInterface hand back.
    explicit Ref (T* p) : ptr (p) {}
    Ref (const Ref&) = delete;
    Ref& operator= (const Ref&) = delete;
    Ref (Ref&& other) noexcept : ptr (std::exchange (other.ptr, nullptr)) {}
    // Releases the held pointer before taking the other's, and leaves the other empty.
    Ref& operator= (Ref&& other) noexcept { reset(); ptr = std::exchange (other.ptr, nullptr); return *this; }
    ~Ref() { reset(); }
    void reset() { if (ptr != nullptr) ptr->release(); ptr = nullptr; }
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    T* ptr = nullptr;
};

template <typename To, typename From>
Ref<To> query (From* from)
{
    void* obj = nullptr;
    // A null source or a failed lookup gives an empty Ref; otherwise the reference added by
    // queryInterface is adopted.
    if (from == nullptr || from->queryInterface (To::iid, &obj) != kResultOk)
        return {};
    return Ref<To> (static_cast<To*> (obj));
}

template <typename T>
Ref<T> create (IPluginFactory* factory, const TUID cid)
{
    void* obj = nullptr;
    // factory must not be null. A refused creation gives an empty Ref.
    if (factory->createInstance (cid, T::iid, &obj) != kResultOk)
        return {};
    return Ref<T> (static_cast<T*> (obj));
}

// The module: dlopen, ModuleEntry, GetPluginFactory; ModuleExit and dlclose on destruction.
class Module
{
public:
    explicit Module (const std::string& bundle)
    {
        // The library is looked up at its place in the bundle for 64-bit x86 Linux.
        const auto library = bundle + "/Contents/x86_64-linux/Lunavire.so";
        // RTLD_NOW resolves every symbol at load, so unresolved ones fail here; RTLD_LOCAL keeps
        // the library's symbols out of the global namespace.
        handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error (dlerror());

        using Entry = bool (*) (void*);
        auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        exitFunction = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
        // All three entry points must exist before ModuleEntry is called.
        if (entry == nullptr || exitFunction == nullptr || getFactory == nullptr)
            throw std::runtime_error ("missing VST 3 entry point");
        if (! entry (handle))
            throw std::runtime_error ("ModuleEntry failed");
        factory = Ref<IPluginFactory> (getFactory());
    }

    ~Module()
    {
        // The factory is released before ModuleExit and dlclose, because its code lives in the
        // library.
        factory.reset();
        exitFunction();
        dlclose (handle);
    }

    Ref<IPluginFactory> factory;

private:
    void* handle = nullptr;
    bool (*exitFunction)() = nullptr;
};
} // namespace lunavire::test::vst3
