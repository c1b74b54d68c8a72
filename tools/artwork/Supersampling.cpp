/*
 * Turns the continuous Scene into 8-bit sRGB pixels by averaging scene.shade over a jittered n×n
 * sub-pixel pattern for each pixel. makePattern builds the offsets once for reuse. renderFaceplate
 * shades a rectangle of a faceplate image, and renderStrip fills the knob filmstrip with the knob
 * turned from -135° to +135° across the frames. Both split rows over two threads that write
 * disjoint pixels of one image, so the target's rgb must already hold w×h×3 bytes before the call.
 */
#include "Supersampling.h"

#include "Geometry.h"
#include "Noise.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <thread>

namespace lunavire::artwork
{
namespace
{
inline uint8_t toSRGB (float v)
{
    // Soft shoulder instead of hard clipping.
    if (v > 0.8f)
        v = 0.8f + 0.2f * (1.0f - std::exp (-(v - 0.8f) / 0.2f));
    v = clamp01 (v);
    const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow (v, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t> (std::lround (s * 255.0f));
}

// Runs rows on two threads; each pixel only depends on its own position.
template <typename Fn>
void forRows (int rows, Fn&& fn)
{
    const int threads = 2;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&, t] {
            // Thread t takes rows t, t+2, t+4 and so on, so the two threads never touch the same
            // row.
            for (int row = t; row < rows; row += threads)
                fn (row);
        });
    for (auto& th : pool)
        th.join();
}

inline void putPixel (RgbImage& img, int x, int y, V3 c)
{
    uint8_t* p = img.rgb.data() + (static_cast<size_t> (y) * static_cast<size_t> (img.w) + static_cast<size_t> (x)) * 3;
    p[0] = toSRGB (c.x);
    p[1] = toSRGB (c.y);
    p[2] = toSRGB (c.z);
}

V3 samplePixel (float px, float py, float sx, float sy, float x0, float y0, const Pattern& pat,
                const Scene& scene, const SceneState& st)
{
    V3 acc;
    for (size_t k = 0; k < pat.ox.size(); ++k)
        acc = acc + scene.shade (x0 + (px + pat.ox[k]) * sx, y0 + (py + pat.oy[k]) * sy, st);
    // Divides by the sample count, so the pattern needs at least one offset.
    return acc * (1.0f / static_cast<float> (pat.ox.size()));
}
} // namespace

Pattern makePattern (int n)
{
    Pattern p;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Each offset is its cell centre plus a hashed jitter scaled by 0.35 of a cell: for n
            // = 2, cell (1, 0) centres at x = 0.75 before jitter.
            const float jx = 0.35f * hashf (i, j, 91), jy = 0.35f * hashf (i, j, 92);
            p.ox.push_back ((static_cast<float> (i) + 0.5f + jx) / static_cast<float> (n));
            p.oy.push_back ((static_cast<float> (j) + 0.5f + jy) / static_cast<float> (n));
        }
    return p;
}

void renderFaceplate (RgbImage& img, const Scene& scene, const SceneState& st, const Pattern& pat,
                      int xBegin, int xEnd, int yBegin, int yEnd)
{
    forRows (yEnd - yBegin, [&] (int row) {
        const int py = yBegin + row;
        for (int px = xBegin; px < xEnd; ++px)
            putPixel (img, px, py, samplePixel (static_cast<float> (px), static_cast<float> (py), faceSX, faceSY, 0.0f, 0.0f, pat, scene, st));
    });
}

void renderStrip (RgbImage& strip, const Scene& scene, const Pattern& pat)
{
    // Outside the disc every frame is identical: render it once.
    SceneState still;
    still.knob = true;
    // base caches one whole frame at the default indicator angle; only pixels whose footprint can
    // reach the knob disc are shaded again for each frame.
    std::vector<V3> base (static_cast<size_t> (frameSize * frameSize));
    forRows (frameSize, [&] (int v) {
        for (int u = 0; u < frameSize; ++u)
            base[static_cast<size_t> (v * frameSize + u)] = samplePixel (static_cast<float> (u), static_cast<float> (v), frameScale, frameScale, frameX0, frameY0, pat, scene, still);
    });

    const float reach = knobRadius + frameScale; // a pixel's footprint can touch the disc
    forRows (frameRows * frameSize, [&] (int stripRow) {
        // Strip rows run through frame rows in turn: with frameSize 440, strip row 500 is pixel
        // row 60 of frame row 1.
        const int row = stripRow / frameSize, v = stripRow % frameSize;
        const float wy = frameY0 + (static_cast<float> (v) + 0.5f) * frameScale - wellY;
        for (int col = 0; col < frameCols; ++col)
        {
            const int frame = row * frameCols + col;
            // Frames sweep evenly from -135° at frame 0 to +135° at frame 127, about 2.13° apart.
            const double deg = -135.0 + 270.0 * frame / (frameCount - 1);
            SceneState st = still;
            st.knobSin = static_cast<float> (std::sin (deg * juce::MathConstants<double>::pi / 180.0));
            st.knobCos = static_cast<float> (std::cos (deg * juce::MathConstants<double>::pi / 180.0));
            for (int u = 0; u < frameSize; ++u)
            {
                const float wx = frameX0 + (static_cast<float> (u) + 0.5f) * frameScale - wellX;
                V3 c = base[static_cast<size_t> (v * frameSize + u)];
                if (wx * wx + wy * wy < reach * reach)
                    c = samplePixel (static_cast<float> (u), static_cast<float> (v), frameScale, frameScale, frameX0, frameY0, pat, scene, st);
                putPixel (strip, col * frameSize + u, row * frameSize + v, c);
            }
        }
    });
}
} // namespace lunavire::artwork
