#pragma once

#include <cstdio>
#include <string>

namespace lunavire::render
{
// "[######      ]  50%": `percent` as a bar `width` characters wide, for a
// progress line on a terminal.
inline std::string progressBar (int percent, int width)
{
    const auto filled = (size_t) (percent * width / 100);
    char number[8];
    std::snprintf (number, sizeof (number), "%3d%%", percent);
    return "[" + std::string (filled, '#') + std::string ((size_t) width - filled, ' ') + "] " + number;
}
} // namespace lunavire::render
