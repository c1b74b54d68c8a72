// What a host pays per stereo sample at 48 kHz: the built VST3 through its
// process call, next to JUCE's oversampler alone in the same run.

#include "WhiteNoise.h"
#include "Vst3Plugin.h"
#include "dsp/EnhancerChain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <map>

namespace
{
constexpr double sampleRate = 48000.0;

// Two channels from seed 1 at level 0.5, so every benchmark and every run feeds the same samples.
juce::AudioBuffer<float> noise (int length) { return lunavire::render::makeNoise (2, length, 1, 0.5f); }

// The counter's value is multiplied by the iteration count, divided by the elapsed time and then
// inverted, which leaves time per sample: 10 µs per 512-sample call shows as about 19.5 ns.
void setPerSample (benchmark::State& state, int blockSize)
{
    // Seconds per stereo host sample, shown with an SI prefix (n = nanoseconds).
    state.counters["per_sample"] = benchmark::Counter (
        static_cast<double> (blockSize), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void chain (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    const bool automated = state.range (1) != 0;

    lunavire::benchmarks::Vst3Plugin plugin (LUNAVIRE_VST3_PATH, 2, sampleRate, blockSize);
    const auto source = noise (blockSize);
    auto in = source;
    juce::AudioBuffer<float> out (2, blockSize);

    // The amount at 50 %, settled, before timing.
    lunavire::test::vst3::ParameterChanges start, none;
    start.add (lunavire::test::vst3::amountId, 0, 0.5);
    // The change sits at offset 0 of the first call; the twenty calls with an empty list after it
    // give the plug-in time to settle on the new amount.
    plugin.process (in, out, start);
    for (int i = 0; i < 20; ++i)
        plugin.process (in, out, none);

    // Automation: a new value on every block, made before timing starts.
    std::vector<lunavire::test::vst3::ParameterChanges> moves (64);
    // Values stay within 0.25 to 0.75; at i = 10 the amount is 0.5 + 0.25 sin 0.5, about 0.62.
    for (size_t i = 0; i < moves.size(); ++i)
        moves[i].add (lunavire::test::vst3::amountId, 0, 0.5 + 0.25 * std::sin (0.05 * (double) i));
    size_t block = 0;

    for (auto _ : state)
    {
        // The index wraps every 64 iterations, so the automation repeats. in is never written, so
        // each call processes the same block.
        plugin.process (in, out, automated ? moves[block++ % moves.size()] : none);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    setPerSample (state, blockSize);
}

void oversamplerAlone (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    auto oversampler = lunavire::EnhancerChain::makeOversampler();
    oversampler.initProcessing (static_cast<size_t> (blockSize));

    const auto source = noise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        juce::ScopedNoDenormals noDenormals;
        // Down-sampling writes back into the buffer, so the noise is restored on each pass, and
        // the copy is timed with the rest.
        buffer.makeCopyOf (source, true);
        juce::dsp::AudioBlock<float> view (buffer);
        oversampler.processSamplesUp (view);
        oversampler.processSamplesDown (view);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setPerSample (state, blockSize);
}

// Four runs, named like chain/block:64/automated:1, which are the names RatioReporter looks up.
BENCHMARK (chain)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->ArgNames ({ "block", "automated" });
BENCHMARK (oversamplerAlone)->Arg (64)->Arg (512)->ArgName ("block");

// Prints each chain result as a multiple of the oversampler at the same block size.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nchain cost as a multiple of the oversampler alone:\n");
        for (const int block : { 64, 512 })
        {
            // A missing name reads as 0.0 through operator[], which the base > 0.0 check skips; an
            // oversampler at 2 µs and a chain at 6 µs print 3.00x.
            const auto base = times["oversamplerAlone/block:" + std::to_string (block)];
            for (const int automated : { 0, 1 })
            {
                const auto name = "chain/block:" + std::to_string (block) + "/automated:" + std::to_string (automated);
                if (base > 0.0 && times.count (name))
                    std::printf ("  block %3d %-9s %.2fx\n", block, automated ? "automated" : "steady", times[name] / base);
            }
        }
    }

private:
    std::map<std::string, double> times;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
