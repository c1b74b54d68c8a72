#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace lunavire
{
// The second-order high-pass that picks out the band: the framework's
// topology-preserving state-variable filter, its equations regrouped for a
// short feedback path, its coefficients without a library tangent per frame.
class BandFilter
{
public:
    static constexpr int maxChannels = 2;

    // With g = tan (pi * cutoff / rate) and R2 = 1 / resonance:
    struct Coefficients
    {
        float h = 1.0f;    // 1 / (1 + R2 g + g^2)
        float k1 = 0.0f;   // h (g + R2)
        float g2 = 0.0f;   // 2 g
        float gg2 = 0.0f;  // 2 g^2
    };

    explicit BandFilter (float resonance) noexcept;

    // The (oversampled) rate the cutoffs are given for; clears the state.
    void prepare (double sampleRate) noexcept;

    // The coefficients for a cutoff...
    Coefficients coefficientsFor (double cutoffHz) const noexcept;

    // ...and for n cutoffs at once, the same values with the tangents in SIMD lanes.
    void coefficientsFor (const float* cutoffsHz, Coefficients* out, size_t n) const noexcept;

    void reset() noexcept;

    // The high-passed band of n samples of one or two channels. Two channels
    // share SIMD lanes: the recursion is serial in time but independent across
    // channels. With a fixed cutoff the filter keeps that cutoff's
    // coefficients and carries its state scaled to them, converting only when
    // the cutoff changes or moves to per-sample coefficients, so the output
    // never depends on how the samples were split into calls.
    void process (const float* const* input, float* const* band, size_t numChannels, size_t n, float cutoffHz) noexcept;
    void process (const float* const* input, float* const* band, size_t numChannels, size_t n,
                  const Coefficients* perSample) noexcept;

private:
    // A fixed cutoff's coefficients for the state carried scaled,
    // S1 = k1 s1 and S2 = h s2.
    struct Steady
    {
        float h, k1, fromS1, fromHpToS2, fromHpToS1;
    };

    Coefficients fromTangent (float g) const noexcept;
    void holdSteady (float cutoffHz) noexcept;
    void releaseSteady() noexcept;

    void processMono (const float* input, float* band, size_t n) noexcept;
    void processMono (const float* input, float* band, size_t n, const Coefficients* perSample) noexcept;
    void processStereo (const float* const* input, float* const* band, size_t n) noexcept;
    void processStereo (const float* const* input, float* const* band, size_t n, const Coefficients* perSample) noexcept;

    float r2;
    double sampleRate = 88200.0;

    std::optional<float> steadyCutoff;   // what steady was made for
    Steady steady {};
    bool stateScaled = false;            // s1, s2 hold S1, S2 for steady
    std::array<float, maxChannels> s1 {}, s2 {};
};
} // namespace lunavire
