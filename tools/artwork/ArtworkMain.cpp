// Renders the editor's photographic artwork: two faceplates (lamp lit / dark,
// button raised / pressed) and the knob filmstrip, as JPEG files.
//
// Everything is a continuous function of window coordinates (520 x 646), so
// the filmstrip frames, which cover the knob square, line up with the
// faceplate without a seam. Output is deterministic: fixed seeds, a fixed
// sample pattern, and every pixel is computed independently of the threads.

#include "Geometry.h"
#include "Supersampling.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
juce::Typeface::Ptr loadTypeface (const char* file)
{
    juce::MemoryBlock data;
    if (! juce::File (file).loadFileAsData (data) || data.getSize() == 0)
    {
        std::fprintf (stderr, "cannot read font %s\n", file);
        std::exit (1);
    }
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    using namespace lunavire::artwork;

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! outDir.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    Scene scene;
    {
        const auto wordFont = loadTypeface ("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf");
        const auto labelFont = loadTypeface ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
        scene.wordmark = TextMask::fromText (wordFont, "Lunavire", 0.03f, { 30.0f, 67.0f, 168.0f, 26.0f });
        scene.caption = TextMask::fromText (labelFont, "BYPASS", 0.14f, { 246.0f, 558.0f, 42.0f, 8.0f });
    }

    constexpr int quality = 90;
    const Pattern facePattern = makePattern (4);
    const Pattern stripPattern = makePattern (3);

    // Lamp dark, button pressed: shown while the effect is bypassed.
    RgbImage face { faceW, faceH, std::vector<uint8_t> (static_cast<size_t> (faceW * faceH * 3)) };
    SceneState active;
    renderFaceplate (face, scene, active, facePattern, 0, faceW, 0, faceH);
    if (! face.writeJpeg (outDir.getChildFile ("faceplate_active.jpg").getFullPathName().toStdString(), quality, false))
        return 1;

    // Lamp lit, button raised: only the lamp and button neighbourhoods change.
    SceneState processing;
    processing.lampLit = true;
    processing.buttonRaised = true;
    auto toPx = [] (float wx) { return static_cast<int> (std::floor (wx / faceSX)); };
    auto toPy = [] (float wy) { return static_cast<int> (std::floor (wy / faceSY)); };
    renderFaceplate (face, scene, processing, facePattern,
                     std::max (0, toPx (lampX - 32.0f)), std::min (faceW, toPx (lampX + 32.0f) + 1),
                     toPy (lampY - 32.0f), toPy (lampY + 32.0f) + 1);
    renderFaceplate (face, scene, processing, facePattern,
                     toPx (230.0f), toPx (304.0f) + 1, toPy (501.0f), toPy (575.0f) + 1);
    if (! face.writeJpeg (outDir.getChildFile ("faceplate_bypassed.jpg").getFullPathName().toStdString(), quality, false))
        return 1;

    RgbImage strip { frameSize * frameCols, frameSize * frameRows,
                     std::vector<uint8_t> (static_cast<size_t> (frameSize * frameCols) * frameSize * frameRows * 3) };
    renderStrip (strip, scene, stripPattern);
    if (! strip.writeJpeg (outDir.getChildFile ("knob_strip.jpg").getFullPathName().toStdString(), quality, true))
        return 1;
    return 0;
}
