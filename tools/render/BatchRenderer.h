#pragma once

#include "ArgumentParser.h"

namespace lunavire::render
{
// Renders many files, each in its own run of this tool, a few at once: one
// file's failure (even a crash) leaves the others to finish. Shows one
// progress line on a terminal and each file's summary or error as it ends.
class BatchRenderer
{
public:
    // Returns the exit status: 0 when every file rendered, 1 otherwise.
    static int run (const RenderOptions& options);
};
} // namespace lunavire::render
