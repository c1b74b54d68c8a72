// Cost of opening the editor: cold (the photographs decoded) and warm (the
// decoded images shared from the cache), with the heap it holds while open.

#include "editor/LunavireEditor.h"
#include "plugin/LunavireProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
double heapBytes()
{
    const auto info = mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd);   // large blocks are mmapped
}

void openEditor (benchmark::State& state)
{
    const bool cold = state.range (0) != 0;
    lunavire::LunavireProcessor processor;
    double heldWhileOpen = 0.0;

    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            juce::ImageCache::releaseUnusedImages();
            state.ResumeTiming();
        }

        const auto before = heapBytes();
        {
            lunavire::LunavireEditor editor (processor);
            juce::Image canvas (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false);
            juce::Graphics g (canvas);
            editor.paintEntireComponent (g, false);
            heldWhileOpen = heapBytes() - before;
            benchmark::DoNotOptimize (canvas.getPixelData());
        }
    }

    state.counters["heap_while_open_MB"] = heldWhileOpen / (1024.0 * 1024.0);
}

BENCHMARK (openEditor)->Arg (1)->Arg (0)->ArgName ("cold")->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
