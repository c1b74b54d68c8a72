// The sound binary's one entry point.

#include "lv2/plugin/Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/options/options.h>

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
using lunavire::lv2::Lv2Plugin;

// Hosts say an integer option in more than one way: an atom:Int of four or
// eight bytes, or an atom:Long. Anything else is ignored.
std::optional<std::int64_t> readInteger (const LV2_Options_Option& option, const LV2_URID_Map& map)
{
    // A missing value or any type other than Int or Long yields nothing.
    if (option.value == nullptr
        || (option.type != map.map (map.handle, LV2_ATOM__Int) && option.type != map.map (map.handle, LV2_ATOM__Long)))
        return std::nullopt;
    if (option.size == sizeof (std::int32_t))
    {
        std::int32_t value;
        // Copied rather than cast, so the host's pointer needs no particular alignment.
        std::memcpy (&value, option.value, sizeof value);
        return value;
    }
    if (option.size == sizeof (std::int64_t))
    {
        std::int64_t value;
        std::memcpy (&value, option.value, sizeof value);
        return value;
    }
    return std::nullopt;
}

// Without a URID map the option keys can't be compared, so the fallback of 1024 is used.
int maxBlockLength (const LV2_Options_Option* options, const LV2_URID_Map* map)
{
    if (map == nullptr)
        return Lv2Plugin::fallbackBlockLength;
    const auto key = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    // The option list ends at key 0, and a null list yields the fallback. A positive value is
    // capped: 512 stays 512 and 65536 becomes 8192. Zero, negative or unreadable values fall
    // through to 1024.
    for (auto* o = options; o != nullptr && o->key != 0; ++o)
        if (o->key == key && o->context == LV2_OPTIONS_INSTANCE)
            if (const auto value = readInteger (*o, *map); value && *value > 0)
                return (int) std::min<std::int64_t> (*value, Lv2Plugin::largestBlockLength);
    return Lv2Plugin::fallbackBlockLength;
}

Lv2Plugin* plugin (LV2_Handle h) { return static_cast<Lv2Plugin*> (h); }
// The bundle's plug-ins: stereo, then mono, alike but for their audio ports.
template <int numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    // Both features are optional, so a host without them still gets an instance.
    lv2_features_query (features,
                        LV2_URID__map, &map, false,
                        LV2_OPTIONS__options, &options, false,
                        static_cast<const char*> (nullptr));
    // Zero, negative, NaN (which fails the comparison) and infinite rates return null, and the
    // host gets no instance.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return nullptr;
    return new Lv2Plugin ({ numChannels }, rate, maxBlockLength (options, map), map);
}

const void* extensionData (const char* uri)
{
    // One static table serves every instance. The lambdas capture nothing, so they convert to the
    // C function pointers LV2 expects, and they ignore the flags and features arguments.
    static const LV2_State_Interface state {
        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return plugin (h)->save (store, handle); },
        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
        { return plugin (h)->restore (retrieve, handle); }
    };
    // Any other extension URI gets null.
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

template <int numChannels>
constexpr LV2_Descriptor descriptorFor (const char* uri)
{
    // The fields follow LV2_Descriptor's order: URI, instantiate, connect_port, activate, run,
    // deactivate, cleanup, extension_data. Cleanup deletes the instance.
    return {
        uri,
        instantiate<numChannels>,
        [] (LV2_Handle h, uint32_t port, void* data) { plugin (h)->connect (port, data); },
        [] (LV2_Handle h) { plugin (h)->activate(); },
        [] (LV2_Handle h, uint32_t frames) { plugin (h)->run (frames); },
        [] (LV2_Handle h) { plugin (h)->deactivate(); },
        [] (LV2_Handle h) { delete plugin (h); },
        extensionData
    };
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptors[] { descriptorFor<2> (LUNAVIRE_LV2_URI),
                                                descriptorFor<1> (LUNAVIRE_LV2_MONO_URI) };
    // Index 0 is the stereo plug-in and 1 the mono one. Any later index returns null, which ends
    // the host's enumeration.
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}

