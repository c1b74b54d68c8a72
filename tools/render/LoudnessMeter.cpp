/*
 * Measures integrated loudness and true peak with a libebur128 state held behind a private State.
 * add copies each block into one shared interleaved buffer and hands it to the meter on a separate
 * task. Every call that touches the meter or the buffer first waits for the pending task, so the
 * caller's next block overlaps only with the previous measurement. The two getters wait the same
 * way and turn the library's results into decibels, giving -inf on failure.
 */
#include "LoudnessMeter.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <system_error>

namespace lunavire::render
{
// Holding the pointer here means ebur128_destroy runs exactly once, when the unique_ptr goes, and
// only if init succeeded.
struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State() { if (meter != nullptr) ebur128_destroy (&meter); }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool measureTruePeak)
    : state (std::make_unique<State>()), channels (numChannels)
{
    // A null meter from a failed init is checked by every method, which then measures nothing.
    state->meter = ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate,
                                 EBUR128_MODE_I | (measureTruePeak ? EBUR128_MODE_TRUE_PEAK : 0));
}

LoudnessMeter::~LoudnessMeter()
{
    // The task captures this and reads interleaved, so it must end before either goes away.
    if (pending.valid())
        pending.wait();
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int start, int num)
{
    if (state->meter == nullptr || num <= 0)
        return;
    // The running task still reads interleaved; refilling it first would corrupt the measurement.
    if (pending.valid())
        pending.wait();
    // The buffer holds frames one after another, channel by channel: with 2 channels and 512
    // frames it holds 1024 floats, and sample i of channel c sits at i*2+c.
    interleaved.resize ((size_t) (num * channels));
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = buffer.getReadPointer (c, start);
        for (int i = 0; i < num; ++i)
            interleaved[(size_t) (i * channels + c)] = in[i];
    }
    const auto measure = [this, num] { ebur128_add_frames_float (state->meter, interleaved.data(), (size_t) num); };
    try
    {
        pending = std::async (std::launch::async, measure);
    }
    catch (const std::system_error&) // no thread to be had: measure here
    {
        measure();
    }
}

double LoudnessMeter::getIntegratedLufs()
{
    if (pending.valid())
        pending.wait();
    double lufs = -std::numeric_limits<double>::infinity();
    // Failure and an absent meter both give -inf, the same as a signal below the gate.
    if (state->meter == nullptr || ebur128_loudness_global (state->meter, &lufs) != EBUR128_SUCCESS)
        return -std::numeric_limits<double>::infinity();
    return lufs;
}

double LoudnessMeter::getTruePeakDecibels()
{
    if (pending.valid())
        pending.wait();
    double peak = 0.0;
    for (unsigned c = 0; state->meter != nullptr && c < (unsigned) channels; ++c)
    {
        double p = 0.0;
        if (ebur128_true_peak (state->meter, c, &p) == EBUR128_SUCCESS)
            peak = std::max (peak, p);
    }
    // The channel peaks are linear, so their maximum is taken before the dB conversion: a peak of
    // 0.5 gives about -6.0 dBTP, and none at all gives -inf.
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}

juce::String LoudnessMeter::describe (double decibels, const char* unit)
{
    if (! std::isfinite (decibels))
        return juce::String ("-inf ") + unit;
    // For example, 3.0 and "dBTP" give "+3.0 dBTP", while 0.0 gets no sign.
    return (decibels > 0.0 ? "+" : "") + juce::String (decibels, 1) + " " + unit;
}
} // namespace lunavire::render
