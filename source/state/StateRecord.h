#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace lunavire
{
// The stored state as bytes: the parameter tree as XML inside the framework's
// binary record ("VC2!", length, text, zero byte). Read with the core module
// alone, so the LV2 sound binary can restore a record of an earlier version.
struct StateRecord
{
    // The tree's type, the XML's root tag.
    static constexpr const char* rootTag = "LunavireState";

    // The record's XML, read as untrusted text; null unless it is this plug-in's state.
    static std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);

    // A parameter's stored value as the framework finds it (the first child
    // with this id); none if there is no such child or it holds no value.
    static std::optional<float> value (const juce::XmlElement& state, const char* parameterID);
};
} // namespace lunavire
