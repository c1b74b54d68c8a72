#pragma once

#include <array>
#include <cstddef>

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

    // The coefficients for a cutoff at an (oversampled) rate...
    Coefficients coefficientsFor (double cutoffHz, double sampleRate) const noexcept;

    // ...and for n cutoffs at once, the same values with the tangents in SIMD lanes.
    void coefficientsFor (const float* cutoffsHz, Coefficients* out, size_t n, double sampleRate) const noexcept;

    void reset() noexcept;

    // The high-passed band of n samples of one or two channels, coefficients
    // fixed or one set per sample. Two channels share SIMD lanes: the
    // recursion is serial in time but independent across channels.
    void process (const float* const* input, float* const* band, size_t numChannels, size_t n, Coefficients c) noexcept;
    void process (const float* const* input, float* const* band, size_t numChannels, size_t n,
                  const Coefficients* perSample) noexcept;

private:
    Coefficients fromTangent (float g) const noexcept;

    void processMono (const float* input, float* band, size_t n, Coefficients c) noexcept;
    void processMono (const float* input, float* band, size_t n, const Coefficients* perSample) noexcept;
    void processStereo (const float* const* input, float* const* band, size_t n, Coefficients c) noexcept;
    void processStereo (const float* const* input, float* const* band, size_t n, const Coefficients* perSample) noexcept;

    float r2;
    std::array<float, maxChannels> s1 {}, s2 {};
};
} // namespace lunavire
