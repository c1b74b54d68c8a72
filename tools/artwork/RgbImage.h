#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lunavire::artwork
{
struct RgbImage
{
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;

    // Baseline or progressive JPEG with 4:2:0 chroma; false after printing why.
    bool writeJpeg (const std::string& path, int quality, bool progressive) const;
};
} // namespace lunavire::artwork
