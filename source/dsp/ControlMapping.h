#pragma once

namespace lunavire
{
// The four control quantities the enhancer chain ramps towards.
struct ControlTargets
{
    float cutoff;     // Hz
    float drive;      // linear gain before the saturator, divided out after it
    float wet;        // level of the saturated band added to the dry signal
    float outputGain; // linear gain on dry + band
};

// Maps the amount (0..100 %) and the bypass switch to the chain's targets.
// Single precision throughout, so results match the audio path bit for bit.
struct ControlMapping
{
    static constexpr float maxCutoffHz = 4500.0f;
    static constexpr float minCutoffRatio = 1600.0f / 4500.0f;
    static constexpr float maxDriveDb = 12.0f;
    static constexpr float maxWet = 0.9f;
    static constexpr float wetExponent = 1.4f;
    static constexpr float maxOutputGainDb = 2.0f;
    static constexpr float rampSeconds = 0.05f;   // every ramp, at any rate

    // The amount as a fraction of the range, limited to 0..1; NaN reads as 0.
    static float normalise (float amountPercent) noexcept;

    static ControlTargets targetsFor (float amountPercent, bool bypassed) noexcept;
};
} // namespace lunavire
