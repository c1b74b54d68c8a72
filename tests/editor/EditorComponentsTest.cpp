/*
 * Tests the editor's embedded artwork, its knob, its popup look-and-feel and the editor itself.
 * The images are checked for names, decoded size, JPEG coding, JFIF header and caching. The two
 * faceplates must differ only around the lamp and the button. Knob frames are picked and drawn
 * from the value. The editor tests use a ProcessorHarness fixture whose bypass and amount
 * parameters drive the controls, and compare snapshots with reference photographs.
 */
#include "support/Photographs.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

struct Resource { const char* name; const char* file; const char* data; int size; int width, height; bool progressive; };

// Faceplates are twice the editor size. The strip is perRow frames wide and numFrames / perRow
// frames tall, each frame side pixels square.
std::vector<Resource> resources()
{
    // The faceplates at twice the window's size, the strip as its rows of frames.
    constexpr int faceW = 2 * LunavireEditor::width, faceH = 2 * LunavireEditor::height;
    constexpr int side = FilmstripKnob::frameSize, perRow = FilmstripKnob::framesPerRow;
    constexpr int stripW = side * perRow, stripH = side * FilmstripKnob::numFrames / perRow;
    return { { "faceplate_active_jpg", "faceplate_active.jpg", BinaryData::faceplate_active_jpg, BinaryData::faceplate_active_jpgSize, faceW, faceH, false },
             { "faceplate_bypassed_jpg", "faceplate_bypassed.jpg", BinaryData::faceplate_bypassed_jpg, BinaryData::faceplate_bypassed_jpgSize, faceW, faceH, false },
             { "knob_strip_jpg", "knob_strip.jpg", BinaryData::knob_strip_jpg, BinaryData::knob_strip_jpgSize, stripW, stripH, true } };
}

// Start-of-frame marker: C0 for baseline, C2 for progressive.
int startOfFrameMarker (const char* data, int size)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    // Starts past the two-byte start-of-image marker and needs four bytes for a marker and its
    // length.
    for (int i = 2; i + 3 < size;)
    {
        // Anything but a marker byte here means the walk lost its place, so no frame marker is
        // reported.
        if (bytes[i] != 0xff)
            return -1;
        const int marker = bytes[i + 1];
        // In JPEG, C4, C8 and CC lie in this range but are not start-of-frame markers, so they are
        // skipped.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            return marker;
        // The big-endian length counts its own two bytes but not the marker. For example, FF E0 00
        // 10 at i = 2 moves i to 20.
        i += 2 + (bytes[i + 2] << 8 | bytes[i + 3]);
    }
    return -1;
}

TEST (Resources, DecodeToTheirSizesWithTheirCoding)
{
    const auto list = resources();
    // The list order must match the generated resource order, since index i pairs the two.
    ASSERT_EQ (BinaryData::namedResourceListSize, 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto& r = list[(size_t) i];
        SCOPED_TRACE (r.name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.file);

        // The faceplates' rendered height rounds down by a pixel.
        const auto image = juce::ImageCache::getFromMemory (r.data, r.size);
        EXPECT_EQ (image.getWidth(), r.width);
        EXPECT_NEAR (image.getHeight(), r.height, 1);
        EXPECT_EQ (startOfFrameMarker (r.data, r.size), r.progressive ? 0xc2 : 0xc0);

        // JFIF 1.01, no density units, 1:1, no thumbnail.
        const auto* b = reinterpret_cast<const juce::uint8*> (r.data);
        // Offset 6 is just past the start-of-image marker, the APP0 marker and its length. Bytes
        // 11 to 19 then hold version, units, the two densities and the thumbnail size.
        EXPECT_EQ (std::memcmp (b + 6, "JFIF\0", 5), 0);
        EXPECT_EQ (b[11], 1);
        EXPECT_EQ (b[12], 1);
        EXPECT_EQ (b[13], 0);
        EXPECT_EQ ((b[14] << 8 | b[15]), 1);
        EXPECT_EQ ((b[16] << 8 | b[17]), 1);
        EXPECT_EQ (b[18], 0);
        EXPECT_EQ (b[19], 0);

        // Decoded once: the cache hands out the same pixels again.
        EXPECT_EQ (juce::ImageCache::getFromMemory (r.data, r.size).getPixelData(), image.getPixelData());
    }
}

TEST (Resources, FaceplatesDifferOnlyAtTheLampAndTheButton)
{
    const auto active = faceplate (false), lit = faceplate (true);
    const juce::Image::BitmapData a (active, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (lit, juce::Image::BitmapData::readOnly);

    // In faceplate pixels: the button square and the band's right end (with
    // room for the decoder's chroma smoothing).
    const auto toFaceplate = juce::AffineTransform::scale ((float) active.getWidth() / LunavireEditor::width,
                                                           (float) active.getHeight() / LunavireEditor::height);
    // Editor coordinates are scaled to faceplate pixels, with 16 pixels of margin for decoder
    // smoothing.
    const auto button = LunavireEditor::buttonBounds().toFloat().transformedBy (toFaceplate).getSmallestIntegerContainer().expanded (16);
    // The rightmost 260 pixels, rows 40 to 279.
    const auto lampZone = juce::Rectangle<int> (active.getWidth() - 260, 40, 260, 240);

    int differentOutside = 0, differentButton = 0, differentLamp = 0;
    for (int y = 0; y < active.getHeight(); ++y)
        for (int x = 0; x < active.getWidth(); ++x)
        {
            const auto ca = a.getPixelColour (x, y), cb = b.getPixelColour (x, y);
            const int d = std::abs ((int) ca.getRed() - (int) cb.getRed()) + std::abs ((int) ca.getGreen() - (int) cb.getGreen())
                        + std::abs ((int) ca.getBlue() - (int) cb.getBlue());
            // The sum of per-channel differences. Up to 12, for example 5 + 4 + 3, counts as the
            // same pixel.
            if (d <= 12)
                continue;
            // Button is tested first, so a pixel in both regions counts toward the button.
            if (button.contains (x, y)) ++differentButton;
            else if (lampZone.contains (x, y)) ++differentLamp;
            else ++differentOutside;
        }

    EXPECT_EQ (differentOutside, 0);
    EXPECT_GT (differentButton, 200);
    EXPECT_GT (differentLamp, 200);
}

// Every case fits proportion × 127 rounded and clamped to 0–127. 0.0039 gives 0.495, so frame 0.
// 0.004 gives 0.508, so frame 1. 0.5 gives 63.5, so frame 64. 0.75 gives 95.25, so frame 95.
TEST (FilmstripKnob, PicksTheFrameByRoundingTheProportion)
{
    struct Case { float proportion; int frame; };
    for (const auto& c : { Case { 0.0f, 0 }, { 0.0039f, 0 }, { 0.004f, 1 }, { 0.25f, 32 }, { 0.5f, 64 },
                           { 0.75f, 95 }, { 1.0f, 127 }, { -0.5f, 0 }, { 1.5f, 127 } })
        EXPECT_EQ (FilmstripKnob::frameForProportion (c.proportion), c.frame) << c.proportion;
}

TEST (FilmstripKnob, DrawsTheFrameForItsValue)
{
    const int side = LunavireEditor::knobBounds().getWidth();
    FilmstripKnob knob;
    knob.setRange (0.0, 100.0, 0.01);
    knob.setBounds (0, 0, side, side);

    // On the 0–100 range, 0.39 and 0.40 are proportions 0.0039 and 0.004, straddling the step from
    // frame 0 to frame 1.
    for (const auto& [amount, frame] : { std::pair { 0.0, 0 }, { 0.39, 0 }, { 0.40, 1 }, { 50.0, 64 }, { 100.0, 127 } })
    {
        knob.setValue (amount, juce::dontSendNotification);
        const auto shot = knob.createComponentSnapshot (knob.getLocalBounds());
        // Mean difference under 0.5 allows for resampling, yet a neighbouring frame would exceed
        // it.
        EXPECT_LT (meanDifference (shot, filmstripFrame (frame, side), knob.getLocalBounds()), 0.5) << amount;
    }
}

TEST (PopupLookAndFeel, FlatYellowBoxWithPlainTextBelow)
{
    PopupLookAndFeel laf;
    juce::Slider slider;
    EXPECT_EQ (laf.getSliderPopupPlacement (slider), juce::BubbleComponent::below);
    const auto font = laf.getSliderPopupFont (slider);
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_FALSE (font.isItalic());
    EXPECT_EQ (laf.findColour (juce::TooltipWindow::textColourId), juce::Colours::black);

    struct Bubble : juce::BubbleComponent { void getContentSize (int& w, int& h) override { w = h = 10; } void paintContent (juce::Graphics&, int, int) override {} };
    Bubble bubble;
    juce::DropShadowEffect shadow;
    bubble.setComponentEffect (&shadow);
    // Any effect set on the bubble, such as this drop shadow, is removed.
    laf.setComponentEffectForBubbleComponent (bubble);
    EXPECT_EQ (bubble.getComponentEffect(), nullptr);

    juce::Image canvas (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (canvas);
        // The body spans 10 to 30 on both axes. (20,20) lies inside it, while (5,5) and (20,35)
        // lie outside.
        laf.drawBubble (g, bubble, { 20.0f, 0.0f }, { 10.0f, 10.0f, 20.0f, 20.0f });
    }
    EXPECT_EQ (canvas.getPixelAt (20, 20), juce::Colours::lightyellow);
    EXPECT_EQ (canvas.getPixelAt (5, 5).getAlpha(), 0) << "no arrow, no outline";
    EXPECT_EQ (canvas.getPixelAt (20, 35).getAlpha(), 0);
}

struct EditorFixture : ::testing::Test
{
    ProcessorHarness harness;
    // Dereferenced without a check, so these parameter IDs must exist in the processor.
    juce::RangedAudioParameter& bypass = *harness.processor.apvts.getParameter ("bypass");
    juce::RangedAudioParameter& amount = *harness.processor.apvts.getParameter ("amount");
};

TEST_F (EditorFixture, LaysOutTheControlsAndAttachesThem)
{
    // Set before the editor exists, so the attachment must pick it up at construction: normalised
    // 0.375 on 0–100 is 37.5.
    amount.setValueNotifyingHost (0.375f);
    LunavireEditor editor (harness.processor);
    EXPECT_EQ (editor.getWidth(), 520);
    EXPECT_EQ (editor.getHeight(), 646);
    EXPECT_FALSE (editor.isResizable());

    // Where the faceplate prints them: a click anywhere on the push-button
    // and its caption reaches the bypass button, one on the well the knob.
    editor.setVisible (true);
    const juce::Rectangle<int> printedButton (231, 502, 72, 72), well (150, 213, 217, 217);
    // Rectangle right and bottom edges are exclusive, so the last pixel inside is one less on each
    // axis.
    auto corners = [] (juce::Rectangle<int> r) { return std::vector { r.getCentre(), r.getTopLeft(), r.getTopRight() - juce::Point (1, 0),
                                                                      r.getBottomLeft() - juce::Point (0, 1), r.getBottomRight() - juce::Point (1, 1) }; };
    for (const auto p : corners (printedButton))
        EXPECT_EQ (editor.getComponentAt (p), &editor.getBypassButton()) << p.toString();
    for (const auto p : corners (well))
        EXPECT_EQ (editor.getComponentAt (p), &editor.getKnob()) << p.toString();
    // The centre of the grown rectangle is still inside the button and is skipped. Only its outer
    // corners must miss the button.
    for (const auto p : corners (printedButton.expanded (1)))
    {
        if (! printedButton.contains (p))
        {
            EXPECT_NE (editor.getComponentAt (p), &editor.getBypassButton()) << p.toString();
        }
    }
    EXPECT_EQ (editor.getBypassButton().getName(), "Bypass");

    auto& knob = editor.getKnob();
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 100.0);
    // The interval equals 0.01 as a float widened to double, not the double 0.01.
    EXPECT_DOUBLE_EQ (knob.getInterval(), (double) 0.01f);
    EXPECT_DOUBLE_EQ (knob.getValue(), 37.5);
    EXPECT_EQ (knob.getTextFromValue (37.5), "37.50%");
    EXPECT_EQ (knob.getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
    // The popup look-and-feel is set on the knob alone, not on the whole editor.
    EXPECT_NE (dynamic_cast<PopupLookAndFeel*> (&knob.getLookAndFeel()), nullptr);
    EXPECT_EQ (dynamic_cast<PopupLookAndFeel*> (&editor.getLookAndFeel()), nullptr);

    // Parameter changes on the message thread reach the controls at once.
    bypass.setValueNotifyingHost (1.0f);
    // The attachment updates synchronously when the change comes from the message thread.
    EXPECT_TRUE (editor.getBypassButton().getToggleState());
    amount.setValueNotifyingHost (1.0f);
    EXPECT_DOUBLE_EQ (knob.getValue(), 100.0);
}

TEST_F (EditorFixture, ShowsTheLitLampWhileProcessingAndTheDarkOneWhileBypassed)
{
    const auto lit = windowFaceplate (true), dark = windowFaceplate (false);

    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        bypass.setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        LunavireEditor editor (harness.processor);
        const auto shot = editor.createComponentSnapshot (editor.getLocalBounds());

        // Outside the knob square the window is the right photograph.
        const auto band = bandAboveKnob();
        const auto& expected = bypassed ? dark : lit;
        const auto& other = bypassed ? lit : dark;
        EXPECT_LT (meanDifference (shot, expected, band), 0.5);
        // The other photograph must be worse by at least 0.2, so the test fails if both images
        // match equally well.
        EXPECT_GT (meanDifference (shot, other, band), meanDifference (shot, expected, band) + 0.2);
        EXPECT_LT (meanDifference (shot, expected, areaBelowKnob()), 0.5);
    }
}

TEST_F (EditorFixture, WithoutArtworkDrawsNothingAndStillWorks)
{
    // Empty artwork: the editor must paint nothing yet keep its controls attached.
    LunavireEditor editor (harness.processor, {});

    juce::Image canvas (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (canvas);
        editor.paintEntireComponent (g, false);
    }
    int opaque = 0;
    // Every fifth pixel in each direction is sampled.
    for (int y = 0; y < canvas.getHeight(); y += 5)
        for (int x = 0; x < canvas.getWidth(); x += 5)
            opaque += canvas.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
    EXPECT_EQ (opaque, 0);

    editor.getKnob().setValue (42.0, juce::sendNotificationSync);
    // sendNotificationSync pushes the knob value through the attachment, and the raw parameter
    // holds 42 in 0–100 units.
    EXPECT_FLOAT_EQ (harness.processor.apvts.getRawParameterValue ("amount")->load(), 42.0f);
}
} // namespace
