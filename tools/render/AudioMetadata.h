#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace lunavire::render
{
// What an audio file says about itself besides its samples: the broadcast
// extension (bext) and the text fields (WAV's LIST/INFO, AIFF's text chunks,
// FLAC's and Ogg's comments), as libsndfile reads and writes them. Carried
// from input to output wherever both formats hold them.
struct AudioMetadata
{
    std::vector<char> broadcastInfo;              // libsndfile's SF_BROADCAST_INFO, if the input has one
    std::vector<std::pair<int, juce::String>> strings; // libsndfile's SF_STR_* and the text

    bool isEmpty() const noexcept { return broadcastInfo.empty() && strings.empty(); }
};
} // namespace lunavire::render
