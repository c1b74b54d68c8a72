/*
 * Draws stacked spectrum panels into an RGB image and saves it as a PNG through SafeOutputFile.
 * Each panel has a log-frequency axis from lowestHz to half the sample rate and a dB axis, either
 * given or derived by autoRange. Each curve is drawn one pixel column at a time: valueAt reduces
 * the FFT bins under a column to their peak or to their power average, and interpolates between
 * neighbours where a column holds no bin.
 */
#include "SpectrumPlot.h"

#include "SafeOutputFile.h"

namespace lunavire::render
{
namespace
{
// A fixed font file, so the image does not depend on the font configuration.
juce::Font plotFont (float height)
{
    // Loaded once; if the file is missing, a default font of the same height is used.
    static const juce::Typeface::Ptr typeface = []
    {
        juce::MemoryBlock data;
        if (juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").loadFileAsData (data))
            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        return juce::Typeface::Ptr();
    }();

    return typeface != nullptr ? juce::Font (juce::FontOptions (typeface).withHeight (height))
                               : juce::Font (juce::FontOptions (height));
}

juce::String frequencyLabel (double hz)
{
    // Gives 2000 as "2k", 1500 as "1.5k" and 500 as "500".
    return hz >= 1000.0 ? juce::String (hz / 1000.0) + "k" : juce::String ((int) hz);
}
} // namespace

// The spacing of FFT bins: for example, 48000 / 8192 is about 5.86 Hz.
SpectrumPlot::SpectrumPlot (double rate, int fftSize, double lowest)
    : sampleRate (rate), binHz (rate / fftSize), lowestHz (lowest)
{
}

juce::Image SpectrumPlot::draw (int width, int height) const
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    auto area = image.getBounds();
    // Panels share the height equally; leftover pixels stay white at the bottom, and no panels
    // give a blank white image.
    const int panelHeight = panels.empty() ? 0 : height / (int) panels.size();
    for (const auto& panel : panels)
        drawPanel (g, panel, area.removeFromTop (panelHeight));

    return image;
}

juce::Range<float> SpectrumPlot::autoRange (const Panel& panel)
{
    // Both start inverted, so the first finite value sets both.
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const auto& curve : panel.curves)
        for (auto v : curve.decibels)
            if (std::isfinite (v))
            {
                low = juce::jmin (low, v);
                high = juce::jmax (high, v);
            }

    // With no finite value, the range is ±1 dB.
    if (low > high)
        return { -1.0f, 1.0f };

    // Nice steps of 3 dB, and at least +-3 dB so a flat line looks flat.
    low = juce::jmin (-3.0f, 3.0f * std::floor (low / 3.0f - 0.2f));
    high = juce::jmax (3.0f, 3.0f * std::ceil (high / 3.0f + 0.2f));
    return { low, high };
}

juce::Range<float> SpectrumPlot::levelRange (const std::vector<Curve>& curves, float span)
{
    // loudest starts at 0, so all-negative curves get a top of 0. A loudest value of 47 with span
    // 60 gives -10 to 50.
    float loudest = 0.0f;
    for (const auto& curve : curves)
        for (auto v : curve.decibels)
            loudest = juce::jmax (loudest, v);
    const float top = 10.0f * std::ceil (loudest / 10.0f);
    return { top - span, top };
}

float SpectrumPlot::valueAt (const Curve& curve, double lowHz, double highHz) const
{
    const auto& db = curve.decibels;
    const int last = (int) db.size() - 1;
    // first is the lowest bin at or above lowHz, and end the highest at or below highHz, both
    // clamped to valid indices.
    const int first = juce::jlimit (0, last, (int) std::ceil (lowHz / binHz));
    const int end = juce::jlimit (0, last, (int) std::floor (highHz / binHz));

    if (first > end)
    {
        // No bin under this column: interpolate between its neighbours.
        const double position = 0.5 * (lowHz + highHz) / binHz;
        const int k = juce::jlimit (0, juce::jmax (0, last - 1), (int) position);
        const auto t = (float) juce::jlimit (0.0, 1.0, position - k);
        return db[(size_t) k] + t * (db[(size_t) juce::jmin (k + 1, last)] - db[(size_t) k]);
    }

    if (curve.reduce == Reduce::peak)
        return *std::max_element (db.begin() + first, db.begin() + end + 1);

    // Averages power, not dB: 0 dB and -10 dB give (1 + 0.1) / 2 = 0.55, about -2.6 dB.
    double sum = 0.0;
    for (int k = first; k <= end; ++k)
        sum += std::pow (10.0, db[(size_t) k] / 10.0);
    return (float) (10.0 * std::log10 (sum / (end - first + 1)));
}

void SpectrumPlot::drawPanel (juce::Graphics& g, const Panel& panel, juce::Rectangle<int> area) const
{
    const auto range = panel.range.value_or (autoRange (panel));
    // The margins leave room for the dB labels and the rotated axis label on the left, the title
    // on top and the frequency labels and axis title below.
    const auto plot = area.withTrimmedLeft (78).withTrimmedRight (24).withTrimmedTop (34).withTrimmedBottom (48).toFloat();
    const double highestHz = 0.5 * sampleRate;
    // lowestHz maps to the left edge and half the sample rate to the right. From 20 Hz to 24 kHz,
    // 1 kHz lies log(50) / log(1200), about 0.55 of the width, across.
    const auto xOf = [&] (double hz)
    { return plot.getX() + plot.getWidth() * (float) (std::log (hz / lowestHz) / std::log (highestHz / lowestHz)); };
    const auto yOf = [&] (float db)
    { return plot.getBottom() - plot.getHeight() * (db - range.getStart()) / range.getLength(); };

    g.setColour (juce::Colours::black);
    g.setFont (plotFont (17.0f));
    g.drawText (panel.title, area.withHeight (30).withTrimmedLeft (78), juce::Justification::centredLeft);

    // Grid: every 1-9 times a power of ten, labels on 2 and 5 as well.
    g.setFont (plotFont (13.0f));
    // Decades start at 10 Hz, so no grid lines are drawn below 10 Hz.
    for (double decade = 10.0; decade < highestHz; decade *= 10.0)
        for (int m = 1; m <= 9; ++m)
        {
            const double hz = decade * m;
            if (hz < lowestHz || hz > highestHz)
                continue;
            const auto x = xOf (hz);
            const bool labelled = m == 1 || m == 2 || m == 5;
            g.setColour (juce::Colour (labelled ? 0xffc8c8c8 : 0xffe8e8e8));
            g.drawVerticalLine ((int) std::round (x), plot.getY(), plot.getBottom());
            if (labelled)
            {
                g.setColour (juce::Colours::black);
                g.drawText (frequencyLabel (hz), juce::Rectangle<float> (x - 30.0f, plot.getBottom() + 4.0f, 60.0f, 16.0f),
                            juce::Justification::centredTop);
            }
        }

    const float span = range.getLength();
    // The step keeps the number of dB lines moderate: a span of 60 gives 10 dB steps, 24 gives 6
    // and 12 gives 3.
    const float step = span > 90.0f ? 20.0f : span > 45.0f ? 10.0f : span > 18.0f ? 6.0f : span > 9.0f ? 3.0f : 1.0f;
    // The 0.001 tolerance keeps the top line despite float rounding.
    for (float db = step * std::ceil (range.getStart() / step); db <= range.getEnd() + 0.001f; db += step)
    {
        const auto y = yOf (db);
        g.setColour (juce::Colour (std::abs (db) < 0.001f ? 0xff909090 : 0xffd8d8d8));
        g.drawHorizontalLine ((int) std::round (y), plot.getX(), plot.getRight());
        g.setColour (juce::Colours::black);
        g.drawText ((db > 0.0f ? "+" : "") + juce::String ((int) std::round (db)),
                    juce::Rectangle<float> (plot.getX() - 50.0f, y - 8.0f, 44.0f, 16.0f), juce::Justification::centredRight);
    }

    g.drawText ("Frequency (Hz)", plot.withY (plot.getBottom() + 22.0f).withHeight (18.0f), juce::Justification::centred);

    {
        juce::Graphics::ScopedSaveState state (g);
        // Rotates a quarter turn about a point left of the plot's centre, so the axis label reads
        // from bottom to top.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() + 16.0f, plot.getCentreY()));
        g.drawText (panel.axisLabel, juce::Rectangle<float> (area.getX() + 16.0f - plot.getHeight() / 2, plot.getCentreY() - 10.0f, plot.getHeight(), 20.0f),
                    juce::Justification::centred);
    }

    g.setColour (juce::Colours::darkgrey);
    g.drawRect (plot, 1.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        // Curves may reach 10 dB past the range, and the clip keeps them inside the frame.
        g.reduceClipRegion (plot.toNearestInt());
        const auto columns = (int) plot.getWidth();
        // Each column spans a factor of ratio in frequency, from centre / sqrt(ratio) to centre ×
        // sqrt(ratio), so neighbouring columns meet without overlapping.
        const double ratio = std::pow (highestHz / lowestHz, 1.0 / columns);
        for (const auto& curve : panel.curves)
        {
            juce::Path path;
            for (int i = 0; i < columns; ++i)
            {
                const double centre = lowestHz * std::pow (ratio, i + 0.5);
                // The clamp keeps far off-range values, and the -inf of an empty bin, to finite
                // coordinates that leave the frame just past its edge.
                const auto y = yOf (juce::jlimit (range.getStart() - 10.0f, range.getEnd() + 10.0f,
                                                  valueAt (curve, centre / std::sqrt (ratio), centre * std::sqrt (ratio))));
                const auto x = plot.getX() + (float) i + 0.5f;
                if (i == 0)
                    path.startNewSubPath (x, y);
                else
                    path.lineTo (x, y);
            }
            g.setColour (curve.colour);
            g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    // Legend, right-aligned in the title row.
    g.setFont (plotFont (14.0f));
    auto row = juce::Rectangle<float> (plot.getX(), (float) area.getY(), plot.getWidth(), 30.0f);
    // Entries are placed from the right in reverse order, so the first curve ends up leftmost.
    for (auto it = panel.curves.rbegin(); it != panel.curves.rend(); ++it)
    {
        const auto textWidth = juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), it->label);
        // Each entry is a 26 px swatch, an 8 px gap and the label, with 18 px between entries.
        auto entry = row.removeFromRight (26.0f + 8.0f + textWidth);
        row.removeFromRight (18.0f);
        g.setColour (it->colour);
        g.fillRect (entry.removeFromLeft (26.0f).withSizeKeepingCentre (26.0f, 3.0f));
        g.setColour (juce::Colours::black);
        g.drawText (it->label, entry.withTrimmedLeft (8.0f), juce::Justification::centredLeft);
    }
}

bool SpectrumPlot::writePng (const juce::Image& image, const juce::File& file, juce::String& error)
{
    SafeOutputFile output (file);
    if (! output.create (error))
        return false;

    {
        // The stream lives in its own scope, so it is flushed, checked and destroyed before
        // commit, as commit requires.
        auto stream = output.createStream();
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, *stream))
        {
            // Returns without commit, so the output's destructor removes the temporary.
            error = "cannot encode " + file.getFullPathName();
            return false;
        }
    }

    return output.commit (error);
}
} // namespace lunavire::render
