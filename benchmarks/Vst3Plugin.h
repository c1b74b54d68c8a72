/*
 * Wraps one instance of the VST3 processor component for benchmarks. The constructor loads the
 * module, creates the component with the host object, queries its audio processor and runs the
 * host setup sequence, throwing on the first refusal. process forwards each block as one raw
 * process call, and the destructor stops processing, deactivates and terminates.
 */
#pragma once

// The built VST3 set up as a host sets it up, processing through the raw
// IAudioProcessor::process call, so measurements are what a host pays.

#include "Vst3Host.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lunavire::benchmarks
{
using namespace Steinberg;
using namespace lunavire::test::vst3;

struct Vst3Plugin
{
    Vst3Plugin (const std::string& bundle, int numChannels, double sampleRate, int blockSize) : module (bundle)
    {
        TUID cid;
        copyTuid (componentCid, cid);
        component = create<Vst::IComponent> (module.factory.get(), cid);
        if (! component || component->initialize (&host) != kResultOk)
            throw std::runtime_error ("no component");
        processor = query<Vst::IAudioProcessor> (component.get());

        if (! startProcessing (*component.get(), *processor.get(), sampleRate, blockSize,
                               numChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo))
            throw std::runtime_error ("could not set up processing");
    }

    ~Vst3Plugin()
    {
        processor->setProcessing (false);
        component->setActive (false);
        component->terminate();
    }

    void process (juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, Vst::IParameterChanges& changes)
    {
        processCall (*processor.get(), in, out, changes);
    }

    // Members are destroyed in reverse order, so processor and component are released before the
    // module unloads, and the host object outlives them all.
    HostApplication host;
    Module module;
    Ref<Vst::IComponent> component;
    Ref<Vst::IAudioProcessor> processor;
};
} // namespace lunavire::benchmarks
