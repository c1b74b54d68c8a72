// Renders the editor's photographic artwork: two faceplates (lamp lit / dark,
// button raised / pressed) and the knob filmstrip, as JPEG files.
//
// Everything is a continuous function of window coordinates (520 x 646), so
// the filmstrip frames, which cover the knob square, line up with the
// faceplate without a seam. Output is deterministic: fixed seeds, a fixed
// sample pattern, and every pixel is computed independently of the threads.

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
//==============================================================================
struct V3
{
    float x = 0, y = 0, z = 0;
};

inline V3 operator+ (V3 a, V3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline V3 operator- (V3 a, V3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline V3 operator* (V3 a, float s) { return { a.x * s, a.y * s, a.z * s }; }
// Componentwise product rather than a dot product; it tints one colour by another, as in albedo
// times light colour.
inline V3 operator* (V3 a, V3 b) { return { a.x * b.x, a.y * b.y, a.z * b.z }; }
inline float dot (V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Divides by the length, so the input must not be the zero vector.
inline V3 normalise (V3 a) { return a * (1.0f / std::sqrt (dot (a, a))); }
// Linear interpolation: t = 0 gives a and t = 1 gives b. t is not clamped, and every caller passes
// a coverage or blend weight already in [0, 1].
inline V3 mix (V3 a, V3 b, float t) { return a + (b - a) * t; }

inline float clamp01 (float x) { return std::min (1.0f, std::max (0.0f, x)); }
inline float smooth (float e0, float e1, float x)
{
    // Smoothstep of x between e0 and e1; the edges must differ. Giving them in falling order makes
    // a step from 1 down to 0: smooth (0.9f, -0.9f, 0.0f) gives t = 0.5 and returns 0.5, and
    // smooth (0.9f, -0.9f, -2.0f) clamps t to 1 and returns 1.
    const float t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

//==============================================================================
// Lattice noise keyed on window position.
inline uint32_t hash2 (int32_t x, int32_t y, uint32_t seed)
{
    // Integer hash of a lattice cell and a seed. The same (x, y, seed) gives the same value on
    // every thread and every run, which keeps the renders deterministic.
    uint32_t h = seed * 0x9E3779B1u + 0x7F4A7C15u;
    h ^= static_cast<uint32_t> (x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<uint32_t> (y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

inline float hashf (int32_t x, int32_t y, uint32_t seed)
{
    // Keeps the top 24 bits of the hash (0 to 16777215) and maps them linearly onto [-1, 1): 0
    // gives -1 and 8388608 gives 0.
    return static_cast<float> (hash2 (x, y, seed) >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

struct Noise
{
    // v is the noise value; dx and dy are its derivatives with respect to the noise's own input
    // coordinates. Callers that scale window coordinates by a frequency must multiply these
    // derivatives by that same frequency.
    float v, dx, dy;
};

// Quintic value noise in [-1, 1] with its gradient.
inline Noise vnoise (float x, float y, uint32_t seed)
{
    // The point's lattice cell and its position within it feed the quintic fade 6u^5 - 15u^4 +
    // 10u^3 and its derivative 30u^2(u - 1)^2. That derivative is zero at both cell edges, so the
    // gradient stays continuous across cells. At u = 0.5 the fade is 0.5 and its derivative 1.875.
    const float fx = std::floor (x), fy = std::floor (y);
    const auto ix = static_cast<int32_t> (fx), iy = static_cast<int32_t> (fy);
    const float ux = x - fx, uy = y - fy;
    const float sx = ux * ux * ux * (ux * (ux * 6.0f - 15.0f) + 10.0f);
    const float sy = uy * uy * uy * (uy * (uy * 6.0f - 15.0f) + 10.0f);
    const float dsx = 30.0f * ux * ux * (ux * (ux - 2.0f) + 1.0f);
    const float dsy = 30.0f * uy * uy * (uy * (uy - 2.0f) + 1.0f);
    const float a = hashf (ix, iy, seed), b = hashf (ix + 1, iy, seed);
    const float c = hashf (ix, iy + 1, seed), d = hashf (ix + 1, iy + 1, seed);
    // The bilinear blend of the four corners is written as a + (b - a) sx + (c - a) sy + k sx sy,
    // which makes the partial derivatives below direct. With sx and sy in [0, 1], the value stays
    // within the range of the corner values.
    const float k = a - b - c + d;
    return { a + (b - a) * sx + (c - a) * sy + k * sx * sy,
             dsx * ((b - a) + k * sy),
             dsy * ((c - a) + k * sx) };
}

inline float vnoise1 (float x, uint32_t seed)
{
    // One-dimensional version along row 0 of the same lattice hash. It returns only the value,
    // because the groove field that uses it needs no gradient.
    const float fx = std::floor (x);
    const auto ix = static_cast<int32_t> (fx);
    const float u = x - fx;
    const float s = u * u * u * (u * (u * 6.0f - 15.0f) + 10.0f);
    const float a = hashf (ix, 0, seed), b = hashf (ix + 1, 0, seed);
    return a + (b - a) * s;
}

//==============================================================================
// Coverage masks for text, rasterised by JUCE at a fixed scale in window space.
struct Mask
{
    // x0 and y0 are the window position of the mask's top-left corner, and scale is mask pixels
    // per window unit. With the 2-unit margin, the 42 x 8 caption box becomes a 368 x 96 mask.
    // data holds w * h coverage values in [0, 1], row by row.
    float x0 = 0, y0 = 0, scale = 8.0f;
    int w = 0, h = 0;
    std::vector<float> data;

    float at (float x, float y) const
    {
        // Converts to mask pixel coordinates with a half-pixel shift, so pixel centres fall on
        // integers: one window unit past x0 gives fx = 7.5, halfway between pixels 7 and 8.
        // Anything outside the interpolable range, including the last row and column, reads as no
        // ink.
        const float fx = (x - x0) * scale - 0.5f, fy = (y - y0) * scale - 0.5f;
        if (fx < 0.0f || fy < 0.0f || fx >= static_cast<float> (w - 1) || fy >= static_cast<float> (h - 1))
            return 0.0f;
        const auto ix = static_cast<int> (fx), iy = static_cast<int> (fy);
        const float tx = fx - static_cast<float> (ix), ty = fy - static_cast<float> (iy);
        const float* p = data.data() + iy * w + ix;
        // Bilinear blend of the 2 x 2 neighbouring pixels; the bounds test above keeps p[w + 1]
        // inside data.
        return (p[0] * (1 - tx) + p[1] * tx) * (1 - ty) + (p[w] * (1 - tx) + p[w + 1] * tx) * ty;
    }
};

juce::Typeface::Ptr loadTypeface (const char* file)
{
    juce::MemoryBlock data;
    // An unreadable or empty font file prints a message and ends the process with status 1.
    if (! juce::File (file).loadFileAsData (data) || data.getSize() == 0)
    {
        std::fprintf (stderr, "cannot read font %s\n", file);
        std::exit (1);
    }
    // The typeface is built from the in-memory font data rather than looked up among installed
    // fonts.
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

// Text fitted into a box: scaled so its outline fills the height (or the width,
// whichever is tighter) and centred in the box.
Mask makeTextMask (juce::Typeface::Ptr typeface, const juce::String& text, float tracking,
                   juce::Rectangle<float> box)
{
    // Lays the text out at a nominal 100-unit height; only the outline's proportions matter, since
    // it is rescaled to the box below. tracking is passed as the kerning factor.
    const juce::Font font (juce::FontOptions {}.withTypeface (typeface).withHeight (100.0f).withKerningFactor (tracking));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    const auto bounds = path.getBounds();
    // A single scale keeps the glyph proportions. The smaller of the width and height ratios wins,
    // so the outline touches the box on one axis and is centred with slack on the other.
    const float s = std::min (box.getWidth() / bounds.getWidth(), box.getHeight() / bounds.getHeight());
    const auto placed = box.withSizeKeepingCentre (bounds.getWidth() * s, bounds.getHeight() * s);
    // Moves the outline's top-left corner to the origin, scales it, then moves it into the centred
    // rectangle, in that order.
    path.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                             .scaled (s)
                             .translated (placed.getX(), placed.getY()));

    Mask mask;
    // The mask spans the box plus 2 window units on every side, so antialiased edges and the
    // bilinear lookup near the box edge still find pixels.
    mask.x0 = box.getX() - 2.0f;
    mask.y0 = box.getY() - 2.0f;
    mask.w = static_cast<int> ((box.getWidth() + 4.0f) * mask.scale);
    mask.h = static_cast<int> ((box.getHeight() + 4.0f) * mask.scale);
    juce::Image image (juce::Image::SingleChannel, mask.w, mask.h, true, juce::SoftwareImageType());
    {
        // The Graphics context lives only in this block, so drawing has finished before the pixels
        // are read below.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        // Maps window coordinates to mask pixels with the same origin and scale that Mask::at
        // undoes.
        g.fillPath (path, juce::AffineTransform::translation (-mask.x0, -mask.y0).scaled (mask.scale));
    }
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    // Copies the 8-bit coverage into floats in [0, 1], one per pixel.
    mask.data.resize (static_cast<size_t> (mask.w * mask.h));
    for (int y = 0; y < mask.h; ++y)
        for (int x = 0; x < mask.w; ++x)
            mask.data[static_cast<size_t> (y * mask.w + x)] = *bitmap.getPixelPointer (x, y) / 255.0f;
    return mask;
}

//==============================================================================
// Geometry, in window coordinates.
constexpr float wellX = 258.5f, wellY = 321.5f;
// All geometry is in window units of the 520 x 646 window. The well's painted edge is at
// wellRadius; its lip reaches 2 units outside that and 7 inside (see wellProfile).
constexpr float wellRadius = 84.0f;
constexpr float wellDepth = 6.0f;
// Radius of the ring of printed scale dots around the well.
constexpr float dotRadius = 97.0f;
// The band fills window rows 40 to 120 and stands bandHeight above the panel.
constexpr float bandTop = 40.0f, bandBottom = 120.0f, bandHeight = 3.0f;
constexpr float lampX = 486.0f, lampY = 80.0f, lampRadius = 9.0f, bezelRadius = 12.5f;
// cap* are the button cap's half width and corner radius, hole* those of the opening around it,
// leaving a 1.6-unit gap at the straight sides.
constexpr float buttonX = 267.0f, buttonY = 528.0f, capHalf = 22.0f, capCorner = 7.0f;
constexpr float holeHalf = 23.6f, holeCorner = 8.4f;
// knobTop is the height of the knob face above the panel; capRadius is the radius of its centre
// cap.
constexpr float knobRadius = 70.0f, knobTop = 6.0f, capRadius = 24.0f;
constexpr float indicatorDistance = 56.0f, indicatorRadius = 5.0f;

// One key light (a large softbox above left, far enough for gentle falloff),
// a camera almost straight above.
const V3 lightPos { -400.0f, -600.0f, 1400.0f };
// The camera sits above (260, 323), close to the well centre. lightAt computes the direction to it
// for each point.
const V3 cameraPos { 260.0f, 323.0f, 1800.0f };
// The key light is slightly warm and the ambient slightly cool. Components may exceed 1, because
// toSRGB rolls bright values off.
const V3 keyColour { 1.03f, 1.0f, 0.95f };
const V3 ambientColour { 0.93f, 0.97f, 1.04f };
// Distance from the light to window point (260, 323) at height 0, since -400 - 260 = -660 and -600
// - 323 = -923. The key intensity is normalised to 1 at that point.
const float lightRef = std::sqrt (660.0f * 660.0f + 923.0f * 923.0f + 1400.0f * 1400.0f);

struct Light
{
    // l points to the light and v to the camera, and h is their half vector, all unit length.
    // intensity is the distance falloff.
    V3 l, h, v;
    float intensity;
};

inline Light lightAt (V3 p)
{
    const V3 toLight = lightPos - p;
    const float d = std::sqrt (dot (toLight, toLight));
    Light out;
    out.l = toLight * (1.0f / d);
    out.v = normalise (cameraPos - p);
    out.h = normalise (out.l + out.v);
    // Falloff with exponent 1.2 relative to lightRef. It is 1 at the reference distance, above 1
    // nearer the light (towards the upper left) and below 1 farther away.
    out.intensity = std::pow (lightRef / d, 1.2f);
    return out;
}

// Horizontal offset towards the light per unit of height: where a shadow ray
// from p passes at a height dz above it.
inline void shadowStep (const Light& lt, float& sx, float& sy)
{
    // Divides the light direction's horizontal parts by its vertical part; the light is far above
    // every shaded height, so l.z is positive. Near (260, 323) the result is about (-0.47, -0.66):
    // rising dz moves the ray that many units up and to the left.
    sx = lt.l.x / lt.l.z;
    sy = lt.l.y / lt.l.z;
}

inline V3 shadeMatte (const Light& lt, V3 n, V3 albedo, float lit, float ao, float gloss, float glossPower)
{
    // The Lambert term is scaled by falloff and by lit (0 in shadow, 1 fully lit). The ambient
    // term is darkened by ao and is slightly stronger for upward normals: 0.30 * ao when n.z = 1,
    // 0.225 * ao for a horizontal normal.
    const float ndl = std::max (0.0f, dot (n, lt.l));
    const float ambient = 0.30f * ao * (0.75f + 0.25f * n.z);
    V3 c = albedo * (keyColour * (0.80f * ndl * lt.intensity * lit) + ambientColour * ambient);
    if (gloss > 0.0f)
    {
        // The Blinn-Phong highlight is also blocked by shadow; gloss 0 skips it.
        const float s = gloss * std::pow (std::max (0.0f, dot (n, lt.h)), glossPower) * lt.intensity * lit;
        c = c + keyColour * s;
    }
    return c;
}

inline float sdRoundBox (float px, float py, float half, float corner)
{
    // Signed distance to a square with the given half size whose corners are rounded by corner:
    // negative inside, zero on the outline. For half 22 and corner 7, the centre gives -22 and the
    // point (22, 0) gives 0.
    const float qx = std::fabs (px) - half + corner, qy = std::fabs (py) - half + corner;
    const float ox = std::max (qx, 0.0f), oy = std::max (qy, 0.0f);
    return std::sqrt (ox * ox + oy * oy) + std::min (std::max (qx, qy), 0.0f) - corner;
}

// Distance from c to the segment a-b (2D).
inline float segmentDistance (float ax, float ay, float bx, float by, float cx, float cy)
{
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // Projects c onto the segment and clamps the parameter, so the nearest point becomes an
    // endpoint when the projection falls outside. A zero-length segment measures to a.
    const float t = len2 > 0.0f ? clamp01 (((cx - ax) * dx + (cy - ay) * dy) / len2) : 0.0f;
    const float ex = ax + dx * t - cx, ey = ay + dy * t - cy;
    return std::sqrt (ex * ex + ey * ey);
}

struct Scene
{
    // wordmark is read by shadeBand and caption by shadePanel. Both are built once in main and
    // only read while the threads render.
    Mask wordmark, caption;
};

struct State
{
    // These flags pick the variant being rendered; knob adds the knob disc over the well along
    // with its shadows.
    bool lampLit = false;
    bool buttonRaised = false;
    bool knob = false;
    float knobSin = 0, knobCos = 1; // indicator angle, clockwise from straight up
};

//==============================================================================
// Painted panel: powder-coat grain as a fine height field plus a little
// albedo mottling.
inline V3 panelNormal (float x, float y)
{
    // Two octaves of value noise form a height field. The derivatives are multiplied by their
    // frequencies (1.9 and 4.7) to give slopes per window unit, and a height field with slope (gx,
    // gy) has normal (-gx, -gy, 1).
    const Noise a = vnoise (x * 1.9f, y * 1.9f, 11);
    const Noise b = vnoise (x * 4.7f, y * 4.7f, 12);
    const float gx = 0.030f * a.dx * 1.9f + 0.012f * b.dx * 4.7f;
    const float gy = 0.030f * a.dy * 1.9f + 0.012f * b.dy * 4.7f;
    return normalise ({ -gx, -gy, 1.0f });
}

inline V3 panelAlbedo (float x, float y)
{
    // The mottling m has a magnitude of at most 0.022, so the paint colour varies by at most about
    // 2%.
    const float m = 0.012f * vnoise (x * 0.08f, y * 0.08f, 13).v + 0.010f * vnoise (x * 1.3f, y * 1.3f, 14).v;
    return V3 { 0.80f, 0.785f, 0.745f } * (1.0f + m);
}

// Declared here, ahead of its definition further down.
V3 shadeButton (float x, float y, const State& st, bool& handled);

inline float dotsCoverage (float x, float y)
{
    // Quick reject: only points within 4 units of the dot ring can be covered, because the largest
    // dot plus its soft edge reaches 2.5.
    const float dx = x - wellX, dy = y - wellY;
    const float r = std::sqrt (dx * dx + dy * dy);
    if (r < dotRadius - 4.0f || r > dotRadius + 4.0f)
        return 0.0f;
    // Angle measured clockwise from straight up on screen, where y grows downwards. A point
    // directly above the well gives 0 degrees; one to its right gives 90.
    const float deg = std::atan2 (dx, -dy) * (180.0f / juce::MathConstants<float>::pi);
    // Snaps to the nearest 15-degree step, limited to -10..10, giving 21 dots from -150 to +150
    // degrees. Points in the gap at the bottom snap to an end dot but lie far from it, so they get
    // no ink.
    const int k = std::clamp (static_cast<int> (std::lround (deg / 15.0f)), -10, 10);
    const float a = static_cast<float> (k) * 15.0f * (juce::MathConstants<float>::pi / 180.0f);
    const float cx = wellX + dotRadius * std::sin (a), cy = wellY - dotRadius * std::cos (a);
    const float d = std::sqrt ((x - cx) * (x - cx) + (y - cy) * (y - cy));
    // Even steps, including the top dot at 0, get the larger radius. For negative odd k, k % 2 is
    // -1, which still counts as odd.
    const float radius = (k % 2 == 0) ? 2.3f : 1.4f;
    // Antialiased disc: coverage is 1 inside radius - 0.2 and 0 beyond radius + 0.2.
    return smooth (radius + 0.2f, radius - 0.2f, d);
}

// Faint embossed crescent near the bottom edge.
inline float emblemHeight (float x, float y)
{
    // The crescent is a radius-9 disc at (260, 615) minus a radius-8 disc offset by (4.5, -3.5);
    // max (d1, -d2) is the signed distance of that difference. The height is 0.5 inside, blended
    // over 0.9 units on either side of the outline.
    const float d1 = std::sqrt ((x - 260.0f) * (x - 260.0f) + (y - 615.0f) * (y - 615.0f)) - 9.0f;
    const float d2 = std::sqrt ((x - 264.5f) * (x - 264.5f) + (y - 611.5f) * (y - 611.5f)) - 8.0f;
    const float sd = std::max (d1, -d2);
    return 0.5f * smooth (0.9f, -0.9f, sd);
}

V3 shadePanel (float x, float y, const Scene& scene, const State& st)
{
    const V3 p { x, y, 0.0f };
    const Light lt = lightAt (p);
    V3 n = panelNormal (x, y);
    V3 albedo = panelAlbedo (x, y);
    float lit = 1.0f, ao = 1.0f;

    // The raised band: shadow and occlusion just below it, a touch above it.
    if (y > bandBottom)
    {
        // The shadow test looks back up towards the light by the band's height: a panel point is
        // lit only where that shifted point lies below bandBottom. Near x = 260, y = 121 gives qy
        // of about 119, which is mostly shaded.
        float sx, sy;
        shadowStep (lt, sx, sy);
        const float qy = y + sy * bandHeight;
        lit *= smooth (bandBottom - 1.2f, bandBottom + 1.2f, qy);
        // Contact darkening decays over about 3 units below the band; above the band a weaker one
        // decays over 2 units.
        ao *= 1.0f - 0.35f * std::exp (-(y - bandBottom) / 3.0f);
    }
    else if (y < bandTop)
        ao *= 1.0f - 0.15f * std::exp (-(bandTop - y) / 2.0f);

    // Emblem.
    if (std::fabs (x - 260.0f) < 14.0f && std::fabs (y - 615.0f) < 14.0f)
    {
        // emblemHeight is 0 outside this 28-unit square, so the test only saves work.
        const float e = 0.15f;
        // Central differences with step 0.15 give the height gradient, which tilts the grain
        // normal. The emblem also darkens the paint by up to 1%.
        const float hx = (emblemHeight (x + e, y) - emblemHeight (x - e, y)) / (2 * e);
        const float hy = (emblemHeight (x, y + e) - emblemHeight (x, y - e)) / (2 * e);
        n = normalise ({ n.x - 0.35f * hx, n.y - 0.35f * hy, n.z });
        albedo = albedo * (1.0f - 0.02f * emblemHeight (x, y));
    }

    // Dead-flat printed ink for the scale and the caption.
    float ink = dotsCoverage (x, y);
    // Taking the larger coverage keeps overlapping dots and caption from adding up.
    ink = std::max (ink, scene.caption.at (x, y));

    // Button shadow, held inside its own square so the two states differ nowhere else.
    if (st.buttonRaised && x > 231.0f && x < 303.0f && y > 502.0f && y < 574.0f)
    {
        float sx, sy;
        shadowStep (lt, sx, sy);
        const float capHeight = 6.0f;
        // Cast shadow of a cap standing 6 units above the panel. The point is moved towards the
        // light by 6 times the shadow step and tested against the cap outline, with a soft edge
        // from -2.5 to 3.5.
        const float sd = sdRoundBox (x + sx * capHeight - buttonX, y + sy * capHeight - buttonY, capHalf, capCorner);
        const float sdHere = sdRoundBox (x - buttonX, y - buttonY, capHalf, capCorner);
        // fence is 1 within 7 units of the cap outline and 0 beyond 11. The square's sides are at
        // least 14 units from the outline (36 - 22), so the shadow fades out inside the square.
        const float fence = smooth (11.0f, 7.0f, sdHere);
        lit *= 1.0f - fence * (1.0f - smooth (-2.5f, 3.5f, sd));
        ao *= 1.0f - fence * 0.45f * std::exp (-std::max (0.0f, sdHere) / 3.0f);
    }

    // Paint is shaded first. Ink uses the same light, shadow and occlusion with a near-black
    // albedo and a tighter highlight, and is blended in by coverage.
    V3 c = shadeMatte (lt, n, albedo, lit, ao, 0.05f, 12.0f);
    if (ink > 0.0f)
    {
        const V3 inkC = shadeMatte (lt, n, { 0.045f, 0.045f, 0.047f }, lit, ao, 0.08f, 30.0f);
        c = mix (c, inkC, ink);
    }
    return c;
}

//==============================================================================
// Brushed aluminium band.
V3 shadeBand (float x, float y, const Scene& scene, const State& st)
{
    // Rounded bevels top and bottom; the profile tilts the normal.
    float tilt = 0.0f; // dz/dy
    // The bevel slope runs linearly from magnitude 1.6 at the band's edge to 0 three units inside
    // it. It is negative on the top bevel and positive on the bottom one.
    const float bevel = 3.0f;
    if (y < bandTop + bevel)
    {
        const float t = (y - bandTop) / bevel;
        tilt = -(1.0f - t) * 1.6f; // faces up, towards the light
    }
    else if (y > bandBottom - bevel)
    {
        const float t = (bandBottom - y) / bevel;
        tilt = (1.0f - t) * 1.6f;
    }

    // Brushing: long horizontal streaks at several scales.
    const Noise s1 = vnoise (x * 0.035f, y * 2.2f, 21);
    // Frequencies along x are much lower than along y (0.035 against 2.2 in the first octave, a
    // ratio of about 63), which stretches each octave into long horizontal streaks.
    const Noise s2 = vnoise (x * 0.09f, y * 5.5f, 22);
    const Noise s3 = vnoise (x * 0.012f, y * 0.9f, 23);
    const float grain = 0.5f * s1.v + 0.3f * s2.v + 0.2f * s3.v;
    // Only the y slope of the streaks perturbs the normal, scaled by each octave's y frequency.
    const float gy = 0.004f * s1.dy * 2.2f + 0.002f * s2.dy * 5.5f;

    const V3 p { x, y, bandHeight };
    const Light lt = lightAt (p);
    const V3 n = normalise ({ 0.0f, -(tilt + gy), 1.0f });

    // Brushed metal smears the softbox reflection across the grain: a broad
    // sheen that varies along x, shaped by the streaks.
    const float sheenX = 0.55f * std::exp (-std::pow ((x - 170.0f) / 120.0f, 2.0f))
                       + 0.22f * std::exp (-std::pow ((x - 430.0f) / 90.0f, 2.0f)) + 0.18f;
    // aniso is 1 when the half vector has no x component and falls quickly as h.x grows, through
    // (1 - h.x^2)^40. sheenX sets the sheen strength along x: about 0.73 at x = 170, and 0.18 far
    // from both peaks.
    const float aniso = std::pow (std::max (0.0f, 1.0f - lt.h.x * lt.h.x), 40.0f);
    const float streak = 1.0f + 0.55f * grain;
    // facing reaches 1 once dot (n, l) is about 0.83. The base grey is then scaled between 0.35
    // and 1 by it.
    float facing = clamp01 (dot (n, lt.l) * 1.2f);
    V3 base = V3 { 0.50f, 0.51f, 0.53f } * (0.35f + 0.65f * facing) * lt.intensity;
    V3 c = base * (0.9f + 0.25f * grain) + V3 { 0.95f, 0.96f, 1.0f } * (sheenX * aniso * streak * lt.intensity * facing);

    // Bevel highlight on the top edge, darker lower edge.
    if (tilt < 0.0f)
        c = c + V3 { 1.0f, 1.0f, 1.0f } * (0.5f * std::pow (-tilt / 1.6f, 1.5f) * lt.intensity);

    // Printed wordmark.
    const float ink = scene.wordmark.at (x, y);
    // The wordmark ink ignores shadow and occlusion (lit and ao are both 1) and is mixed over the
    // metal by coverage.
    if (ink > 0.0f)
    {
        const V3 inkC = shadeMatte (lt, n, { 0.018f, 0.018f, 0.021f }, 1.0f, 1.0f, 0.10f, 40.0f);
        c = mix (c, inkC, ink);
    }

    // Status lamp with a chrome bezel.
    const float dx = x - lampX, dy = y - lampY;
    // Within 30 units of the lamp centre the area divides into the lens up to lampRadius, the
    // chrome bezel up to bezelRadius, and a shadow ring outside. Beyond 30 units the band colour
    // above is kept.
    const float d = std::sqrt (dx * dx + dy * dy);
    if (d < 30.0f)
    {
        // Unit radial direction, set to zero at the exact centre to avoid dividing by zero.
        const float rx = d > 1e-4f ? dx / d : 0.0f, ry = d > 1e-4f ? dy / d : 0.0f;
        if (d < lampRadius)
        {
            // Domed lens.
            const float q = d / lampRadius;
            // The lens normal tilts outward in proportion to distance, reaching slope 1.2 at the
            // rim. The exponent of 120 keeps the reflected light a small spot.
            const float slope = 1.2f * q;
            const V3 ln = normalise ({ rx * slope, ry * slope, 1.0f });
            const float gloss = std::pow (std::max (0.0f, dot (ln, lt.h)), 120.0f) * 1.6f;
            if (st.lampLit)
            {
                // Lit lens: the orange glow is brightest where core is 1 at the centre and drops
                // to about 0.11 at the rim. The glow replaces the metal colour rather than adding
                // to it.
                const float core = std::exp (-q * q * 2.2f);
                V3 glow = V3 { 1.0f, 0.40f, 0.06f } * (0.9f + 0.9f * core) + V3 { 0.6f, 0.5f, 0.25f } * (core * core);
                c = glow + V3 { 1, 1, 1 } * (gloss * 0.6f);
            }
            else
            {
                const V3 amber { 0.16f, 0.065f, 0.012f };
                const float ndl = std::max (0.0f, dot (ln, lt.l));
                V3 body = amber * (0.35f + 0.5f * ndl);
                // Light entering the lens pools at the side away from it.
                const float pool = clamp01 (0.5f + 0.5f * (rx * 0.6f + ry * 0.7f)) * smooth (1.0f, 0.5f, q);
                body = body + V3 { 0.22f, 0.09f, 0.015f } * (pool * pool);
                c = body + V3 { 1, 1, 1 } * gloss;
            }
            // Seat of the lens in the bezel.
            c = c * (1.0f - 0.6f * smooth (0.82f, 1.0f, q));
        }
        else if (d < bezelRadius)
        {
            // Toroidal chrome ring: reflects a bright sky above left, a dark floor below.
            const float t = (d - lampRadius) / (bezelRadius - lampRadius) * 2.0f - 1.0f;
            // t runs from -1 at the lens edge to +1 at the bezel's outer edge. The normal
            // therefore tilts inward on the inner half and outward on the outer half, up to slope
            // 1.8. refl is the view direction mirrored about that normal.
            const float slope = 1.8f * t;
            const V3 bn = normalise ({ rx * slope, ry * slope, 1.0f });
            const V3 refl = bn * (2.0f * dot (bn, lt.v)) - lt.v;
            // sky is high for reflections heading towards negative x and y, up and left on screen.
            // Elsewhere the ring stays dark grey.
            const float sky = smooth (-0.4f, 0.5f, -(refl.x * 0.55f + refl.y * 0.8f));
            V3 chrome = V3 { 0.08f, 0.085f, 0.09f } + V3 { 0.85f, 0.87f, 0.9f } * sky;
            chrome = chrome + V3 { 1, 1, 1 } * (1.2f * std::pow (std::max (0.0f, dot (bn, lt.h)), 200.0f));
            c = chrome * lt.intensity;
        }
        else
        {
            // The bezel stands a little proud: a soft shadow below right.
            float sx, sy;
            // The bezel is treated as 2 units high. The point is moved towards the light by twice
            // the shadow step and darkened by up to 45% where it lands within about the bezel's
            // radius.
            shadowStep (lt, sx, sy);
            const float qx = dx + sx * 2.0f, qy = dy + sy * 2.0f;
            const float dq = std::sqrt (qx * qx + qy * qy);
            c = c * (1.0f - 0.45f * smooth (bezelRadius + 2.0f, bezelRadius - 1.0f, dq));
        }

        // The halo over bezel and panel is the sum of two exponentials in distance from the lens
        // edge. fade takes it to 0 between 20 and 30 units, so nothing jumps at this block's
        // 30-unit boundary.
        if (st.lampLit && d >= lampRadius)
        {
            const float fade = smooth (30.0f, 20.0f, d);
            const float halo = std::exp (-(d - lampRadius) / 5.0f) * 0.9f + std::exp (-(d - lampRadius) / 1.5f) * 0.6f;
            c = c + V3 { 1.0f, 0.42f, 0.08f } * (halo * fade);
        }
    }
    return c;
}

//==============================================================================
// Square push-button: cap in a rounded opening in the panel.
V3 shadeButton (float x, float y, const State& st, bool& handled)
{
    // handled tells shadeScene whether the point belongs to the button. Outside the opening it is
    // false and the returned colour is not used.
    handled = false;
    const float px = x - buttonX, py = y - buttonY;
    const float sdHole = sdRoundBox (px, py, holeHalf, holeCorner);
    if (sdHole > 0.0f)
        return {};
    handled = true;

    const float sdCap = sdRoundBox (px, py, capHalf, capCorner);
    // A raised cap face sits 6 units above the panel and a pressed one 1 unit below it; the light
    // is evaluated at that height.
    const float capTop = st.buttonRaised ? 6.0f : -1.0f;
    const V3 p { x, y, capTop };
    const Light lt = lightAt (p);
    float sx, sy;
    shadowStep (lt, sx, sy);

    if (sdCap > 0.0f)
    {
        // The gap around the cap: dark, only a little light reaches in.
        // Its outer wall, lit on the side facing the light, shows near the panel edge.
        const float across = clamp01 (-sdHole / (holeHalf - capHalf));
        const float wallLight = clamp01 (-(px * lt.l.x + py * lt.l.y) / std::sqrt (px * px + py * py) * 1.4f);
        const V3 gap { 0.05f, 0.05f, 0.052f };
        return gap * ((1.0f - 0.6f * across) * (0.6f + 1.2f * wallLight * (1.0f - across))) * lt.intensity;
    }

    // Rounded cap edge: normal follows the distance field's gradient.
    const float e = 0.05f;
    // Central differences with step 0.05 approximate the distance field's gradient. This is a unit
    // outward direction both along the straight sides and around the rounded corners.
    const float gx = (sdRoundBox (px + e, py, capHalf, capCorner) - sdRoundBox (px - e, py, capHalf, capCorner)) / (2 * e);
    const float gy = (sdRoundBox (px, py + e, capHalf, capCorner) - sdRoundBox (px, py - e, capHalf, capCorner)) / (2 * e);
    const float edgeWidth = st.buttonRaised ? 4.5f : 2.5f;
    // The normal tilts outward only within edgeWidth of the outline, and quadratically: halfway
    // there the slope is a quarter of its maximum (2.6 raised, 1.2 pressed).
    const float t = clamp01 (1.0f + sdCap / edgeWidth); // 0 inside, 1 at the edge
    const float slope = (st.buttonRaised ? 2.6f : 1.2f) * t * t;
    // A very shallow dish in the top.
    const float dish = 0.0016f;
    // The dish tilt grows by 0.0016 per unit from the centre, reaching about 0.035 at the straight
    // sides.
    V3 n = normalise ({ gx * slope + px * dish, gy * slope + py * dish, 1.0f });
    // Fine grain from value noise at frequency 3.1; its derivatives are used without rescaling by
    // that frequency.
    const Noise g = vnoise (x * 3.1f, y * 3.1f, 31);
    n = normalise ({ n.x - 0.02f * g.dx, n.y - 0.02f * g.dy, n.z });

    float lit = 1.0f, ao = 1.0f;
    if (! st.buttonRaised)
    {
        // Sunk below the panel: the opening's upper-left edge shades the cap.
        const float sd = sdRoundBox (px + sx * 1.0f, py + sy * 1.0f, holeHalf, holeCorner);
        lit *= smooth (0.6f, -1.2f, sd);
        ao *= 0.82f - 0.25f * std::exp (sdCap / 2.0f);
    }
    const V3 albedo { 0.58f, 0.575f, 0.55f };
    // The raised cap is glossier (0.16 against 0.08).
    return shadeMatte (lt, n, albedo, lit, ao, st.buttonRaised ? 0.16f : 0.08f, 18.0f);
}

//==============================================================================
// Well and knob.
inline float wellProfile (float r, float& dzdr)
{
    // Rounded lip into a dish-like wall and a flat floor.
    const float r0 = wellRadius + 2.0f, r1 = wellRadius - 7.0f;
    // Outside r0 = 86 the panel is flat at 0, and inside r1 = 77 the floor is flat at -wellDepth.
    // Between them the height follows a smoothstep in t = (86 - r) / 9: at r = 81.5, t = 0.5 gives
    // z = -3 and dzdr = 1.
    if (r >= r0)
    {
        dzdr = 0.0f;
        return 0.0f;
    }
    if (r <= r1)
    {
        dzdr = 0.0f;
        return -wellDepth;
    }
    const float t = (r0 - r) / (r0 - r1);
    dzdr = wellDepth * 6.0f * t * (1.0f - t) / (r0 - r1);
    return -wellDepth * t * t * (3.0f - 2.0f * t);
}

// Declared here, ahead of its definition further down.
V3 shadeKnob (float x, float y, float dx, float dy, float r, const State& st);

V3 shadeWell (float x, float y, const Scene& scene, const State& st)
{
    const float dx = x - wellX, dy = y - wellY;
    const float r = std::sqrt (dx * dx + dy * dy);
    // With the knob present, everything within knobRadius is the knob face, and the well is not
    // shaded there.
    if (st.knob && r < knobRadius)
        return shadeKnob (x, y, dx, dy, r, st);

    float dzdr;
    const float z = wellProfile (r, dzdr);
    const float rx = dx / r, ry = dy / r;
    const V3 p { x, y, z };
    const Light lt = lightAt (p);
    V3 n = panelNormal (x, y);
    // The wall slope tilts the grain normal along the radial direction by dzdr.
    n = normalise ({ n.x + rx * dzdr, n.y + ry * dzdr, n.z });

    // Graphite fills the well up to radius 83.5 and panel paint starts from 85.5. The graphite
    // carries the panel's mottling at 0.4 of its relative size, since (0.8 (1 + m) - 0.8) * 0.5 =
    // 0.4 m.
    const float paint = smooth (wellRadius - 0.5f, wellRadius + 1.5f, r);
    const V3 graphite { 0.17f, 0.17f, 0.175f };
    V3 albedo = mix (graphite * (1.0f + 0.5f * (panelAlbedo (x, y).x - 0.8f)), panelAlbedo (x, y), paint);

    float sx, sy;
    shadowStep (lt, sx, sy);
    float lit = 1.0f, ao = 1.0f;
    if (z < 0.0f)
    {
        // The rim shades the floor on the side nearest the light.
        const float qx = dx + sx * (-z), qy = dy + sy * (-z);
        const float dq = std::sqrt (qx * qx + qy * qy);
        lit *= smooth (wellRadius + 1.2f, wellRadius - 1.8f, dq);
        ao *= 1.0f - 0.45f * std::exp (-std::max (0.0f, (wellRadius - 7.0f) - r) / 5.0f) * (-z / wellDepth);
    }
    if (st.knob)
    {
        // Knob occludes the floor: a soft cast shadow and contact darkening.
        const float len = knobTop - z;
        // The segment from the point to where its light ray reaches knobTop is tested against the
        // knob circle. Softness grows with height: on the floor len = 12 and w = 4.6.
        const float qx = dx + sx * len, qy = dy + sy * len;
        const float dseg = segmentDistance (dx, dy, qx, qy, 0.0f, 0.0f);
        const float w = 1.0f + 0.3f * len;
        lit *= smooth (knobRadius - w, knobRadius + w, dseg);
        // Contact darkening just outside the knob edge. Points inside knobRadius returned earlier,
        // so the exponent is never positive.
        ao *= 1.0f - 0.55f * std::exp (-(r - knobRadius) / 4.0f);
    }

    V3 c = shadeMatte (lt, n, albedo, lit, ao, 0.06f, 16.0f);
    const float ink = dotsCoverage (x, y);
    if (ink > 0.0f)
        c = mix (c, shadeMatte (lt, n, { 0.045f, 0.045f, 0.047f }, lit, ao, 0.08f, 30.0f), ink);
    (void) scene;
    return c;
}

V3 shadeKnob (float x, float y, float dx, float dy, float r, const State& st)
{
    const float rx = r > 1e-4f ? dx / r : 0.0f, ry = r > 1e-4f ? dy / r : 0.0f;
    // Knob-local position (rotates with the indicator).
    const float lx = st.knobCos * dx + st.knobSin * dy;
    const float ly = -st.knobSin * dx + st.knobCos * dy;

    // The centre cap depends only on r, so it is identical in every frame.
    if (r < capRadius)
    {
        // Glossy white centre cap, slightly domed, with a rounded edge.
        const float domeTop = knobTop + 1.5f;
        // The dome rises 2.5 * (1 - (r / 24)^2) above domeTop, and dzdr is its exact derivative.
        // Within 2.5 units of the cap edge, a smoothstep drop of up to 1.8 and its derivative are
        // added to round the edge.
        float dzdr = -5.0f * r / (capRadius * capRadius);
        float z = domeTop + 2.5f * (1.0f - (r / capRadius) * (r / capRadius));
        if (r > capRadius - 2.5f)
        {
            const float t = (r - (capRadius - 2.5f)) / 2.5f;
            dzdr -= 1.8f * 6.0f * t * (1.0f - t) / 2.5f;
            z -= 1.8f * t * t * (3.0f - 2.0f * t);
        }
        const V3 p { x, y, z };
        const Light lt = lightAt (p);
        const V3 n = normalise ({ -rx * dzdr, -ry * dzdr, 1.0f });
        V3 c = shadeMatte (lt, n, { 0.84f, 0.84f, 0.82f }, 1.0f, 1.0f, 0.0f, 1.0f);
        const float ndh = std::max (0.0f, dot (n, lt.h));
        // Two highlight lobes, a sharp one with exponent 180 and a broad faint one with exponent
        // 12, are added on top of matte shading that has no gloss of its own.
        c = c + keyColour * ((0.9f * std::pow (ndh, 180.0f) + 0.10f * std::pow (ndh, 12.0f)) * lt.intensity);
        // Edge darkening where the dome turns away.
        c = c * (1.0f - 0.35f * smooth (capRadius - 2.0f, capRadius, r));
        return c;
    }

    const V3 p { x, y, knobTop };
    const Light lt = lightAt (p);

    // Turning marks: concentric grooves as a radial height field, their
    // contrast varying around the disc (that variation turns with the knob).
    const float r2 = std::sqrt (lx * lx + ly * ly);
    const float g1 = vnoise1 (r2 * 1.7f, 41), g2 = vnoise1 (r2 * 4.3f, 42), g3 = vnoise1 (r2 * 0.35f, 43);
    const Noise local = vnoise (lx * 0.06f + 50.0f, ly * 0.06f + 50.0f, 44);
    const Noise scratch = vnoise (lx * 0.9f + 7.0f, ly * 0.05f + 3.0f, 45);
    const float ringContrast = 0.8f + 0.25f * local.v;
    const float grain = (0.45f * g1 + 0.35f * g2 + 0.2f * g3) * ringContrast + 0.06f * scratch.v;

    // Chamfered edge.
    float slope = 0.0f;
    // slope rises from 0 at r = 65.6 to 1 at r = 66.6 and stays 1 out to the rim, where the normal
    // leans outward at 45 degrees.
    const float chamferIn = knobRadius - 4.0f;
    if (r > chamferIn)
        slope = smooth (chamferIn - 0.4f, chamferIn + 0.6f, r);
    const V3 n = normalise ({ rx * slope, ry * slope, 1.0f });

    // Kajiya-Kay style highlight along the circular grooves: the conic streak
    // stays put relative to the light as the knob turns.
    const V3 tangent { -ry, rx, 0.0f };
    // The circle's tangent through the point is perpendicular to n, and the streaks are sin^2 of
    // its angle to the half vector, raised to 150 and 25. They peak where the half vector is
    // perpendicular to the grooves, which depends on where the point lies around the centre, not
    // on the knob angle.
    const V3 tn = normalise (tangent - n * dot (tangent, n));
    const float th = dot (tn, lt.h);
    const float sin2TH = std::max (0.0f, 1.0f - th * th);
    const float streakSharp = std::pow (sin2TH, 150.0f);
    const float streakBroad = std::pow (sin2TH, 25.0f);

    const float ndl = std::max (0.0f, dot (n, lt.l));
    V3 metal { 0.40f, 0.41f, 0.43f };
    metal = metal * (1.0f + 0.03f * local.v);
    V3 c = metal * (0.18f + 0.45f * ndl * lt.intensity);
    c = c * (0.92f + 0.16f * grain);
    const float sparkle = std::max (0.0f, 0.6f + 1.1f * grain);
    c = c + V3 { 0.93f, 0.95f, 1.0f } * ((1.1f * streakSharp * sparkle + 0.40f * streakBroad * (0.8f + 0.4f * grain)) * lt.intensity);

    // The chamfer faces catch the light on the upper left, fall dark below right.
    if (slope > 0.0f)
    {
        const float ndh = std::max (0.0f, dot (n, lt.h));
        const V3 chamfer = metal * (0.10f + 0.55f * ndl * lt.intensity)
                         + V3 { 0.95f, 0.96f, 1.0f } * ((1.1f * std::pow (ndh, 24.0f) + 0.3f * std::pow (ndh, 3.0f)) * lt.intensity);
        // The chamfer colour replaces the face colour in proportion to slope, so the blend is
        // complete wherever slope reaches 1.
        c = mix (c, chamfer * (0.9f + 0.2f * grain), slope);
    }
    // Slight rounding at the very rim.
    c = c * (1.0f - 0.35f * smooth (knobRadius - 0.9f, knobRadius, r));

    // Centre cap shades the disc below right.
    {
        float sx, sy;
        shadowStep (lt, sx, sy);
        const float len = 4.0f;
        // A segment running 4 units towards the light from the point is tested against the cap
        // circle. Within 22.5 of the centre the disc keeps 45% of its colour; beyond 26.5 it is
        // unshaded. contact adds up to 30% more darkening at the cap edge.
        const float dseg = segmentDistance (dx, dy, dx + sx * len, dy + sy * len, 0.0f, 0.0f);
        const float shade = smooth (capRadius - 1.5f, capRadius + 2.5f, dseg);
        const float contact = 1.0f - 0.3f * std::exp (-(r - capRadius) / 2.0f);
        c = c * ((0.45f + 0.55f * shade) * contact);
    }

    // Indicator: a small dark pit near the rim.
    {
        // iy is zero where ly = -56, so the pit sits 56 units from the centre in the local
        // negative y direction, which at angle 0 is straight up on screen.
        const float ix = lx, iy = ly + indicatorDistance;
        const float di = std::sqrt (ix * ix + iy * iy);
        if (di < indicatorRadius + 1.0f)
        {
            const float cover = smooth (indicatorRadius + 0.25f, indicatorRadius - 0.25f, di);
            // Inner wall of the pit: dark on the lit side, lighter opposite.
            const float wx = st.knobCos * ix - st.knobSin * iy, wy = st.knobSin * ix + st.knobCos * iy;
            const float wl = di > 1e-4f ? (wx * lt.l.x + wy * lt.l.y) / di : 0.0f;
            const float wall = smooth (indicatorRadius - 1.4f, indicatorRadius, di);
            V3 pit = V3 { 0.03f, 0.03f, 0.032f } * (0.7f + 0.5f * ndl);
            // The wall lightens by up to 0.1 where the offset from the pit centre points along the
            // light's horizontal direction.
            pit = pit + V3 { 0.10f, 0.10f, 0.10f } * (wall * clamp01 (wl * 1.5f));
            c = mix (c, pit * lt.intensity, cover);
        }
    }
    return c;
}

//==============================================================================
inline V3 shadeScene (float x, float y, const Scene& scene, const State& st)
{
    V3 c;
    // Regions are tested in order: band rows first, then the well disc of radius 86 (where
    // wellProfile returns to the flat panel), then the button opening, and the panel last. A point
    // matching an earlier region never reaches a later one.
    if (y >= bandTop && y <= bandBottom)
        c = shadeBand (x, y, scene, st);
    else
    {
        const float dx = x - wellX, dy = y - wellY;
        bool handled = false;
        if (dx * dx + dy * dy < (wellRadius + 2.0f) * (wellRadius + 2.0f))
            c = shadeWell (x, y, scene, st);
        else
        {
            c = shadeButton (x, y, st, handled);
            if (! handled)
                c = shadePanel (x, y, scene, st);
        }
    }

    // Lens falloff.
    const float vx = (x - 250.0f) / 330.0f, vy = (y - 300.0f) / 420.0f;
    // Elliptical falloff centred on (250, 300). At window corner (0, 0) the scaled squared
    // distance is about 1.08 and about 75% of the colour remains; below 0.15 nothing is lost.
    const float vig = 1.0f - 0.30f * smooth (0.15f, 1.4f, vx * vx + vy * vy);
    return c * vig;
}

// Converts a linear value to 8-bit sRGB. Above 0.8 a shoulder with slope 1 at 0.8 approaches 1:
// input 1.0 becomes about 0.926 and 2.0 about 0.9995. Negative values clamp to 0 before the sRGB
// curve and rounding.
inline uint8_t toSRGB (float v)
{
    // Soft shoulder instead of hard clipping.
    if (v > 0.8f)
        v = 0.8f + 0.2f * (1.0f - std::exp (-(v - 0.8f) / 0.2f));
    v = clamp01 (v);
    const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow (v, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t> (std::lround (s * 255.0f));
}

// Fixed jittered grid.
struct Pattern
{
    // ox and oy hold n * n sample offsets within a pixel, each strictly between 0 and 1, row by
    // row.
    std::vector<float> ox, oy;
};

Pattern makePattern (int n)
{
    Pattern p;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            // Each sample starts at the centre of its cell in an n x n grid and is moved by up to
            // 0.35 of a cell per axis using a fixed hash. For n = 4 and i = 0, the x offset lies
            // between 0.0375 and 0.2125.
            const float jx = 0.35f * hashf (i, j, 91), jy = 0.35f * hashf (i, j, 92);
            p.ox.push_back ((static_cast<float> (i) + 0.5f + jx) / static_cast<float> (n));
            p.oy.push_back ((static_cast<float> (j) + 0.5f + jy) / static_cast<float> (n));
        }
    return p;
}

struct Image
{
    int w = 0, h = 0;
    // Packed RGB, 3 bytes per pixel, row-major, w * h * 3 bytes, sized by the caller.
    std::vector<uint8_t> rgb;
};

// Runs rows on two threads; each pixel only depends on its own position.
template <typename Fn>
void forRows (int rows, Fn&& fn)
{
    // Thread t takes rows t, t + 2, t + 4 and so on. fn runs concurrently, and each call writes
    // only its own row. Both threads are joined before returning, so the references captured by
    // the lambdas outlive them.
    const int threads = 2;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&, t] {
            for (int row = t; row < rows; row += threads)
                fn (row);
        });
    for (auto& th : pool)
        th.join();
}

inline void putPixel (Image& img, int x, int y, V3 c)
{
    uint8_t* p = img.rgb.data() + (static_cast<size_t> (y) * static_cast<size_t> (img.w) + static_cast<size_t> (x)) * 3;
    p[0] = toSRGB (c.x);
    p[1] = toSRGB (c.y);
    p[2] = toSRGB (c.z);
}

// The faceplate is 1040 pixels across 520 window units (0.5 unit per pixel) and 1291 pixels down
// 646 units.
constexpr int faceW = 1040, faceH = 1291;
constexpr float faceSX = 0.5f, faceSY = 646.0f / 1291.0f;
// 128 frames, each 440 pixels square, laid out 16 across and 8 down.
constexpr int frameSize = 440, frameCols = 16, frameRows = 8, frameCount = 128;
// Each frame covers window x 150 to 367 and y 213 to 430: a 217-unit square centred on the well at
// (258.5, 321.5), extending 108.5 units on each side.
constexpr float frameX0 = 150.0f, frameY0 = 213.0f, frameScale = 217.0f / 440.0f;

V3 samplePixel (float px, float py, float sx, float sy, float x0, float y0, const Pattern& pat,
                const Scene& scene, const State& st)
{
    // Pixel (px, py) maps to window x0 + (px + offset) * sx, and likewise for y. The samples are
    // averaged with equal weight: 16 for the faceplate pattern and 9 for the strip.
    V3 acc;
    for (size_t k = 0; k < pat.ox.size(); ++k)
        acc = acc + shadeScene (x0 + (px + pat.ox[k]) * sx, y0 + (py + pat.oy[k]) * sy, scene, st);
    return acc * (1.0f / static_cast<float> (pat.ox.size()));
}

void renderFaceplate (Image& img, const Scene& scene, const State& st, const Pattern& pat,
                      int xBegin, int xEnd, int yBegin, int yEnd)
{
    // Only the pixels in [xBegin, xEnd) x [yBegin, yEnd) are written; main relies on this to patch
    // the second faceplate.
    forRows (yEnd - yBegin, [&] (int row) {
        const int py = yBegin + row;
        for (int px = xBegin; px < xEnd; ++px)
            putPixel (img, px, py, samplePixel (static_cast<float> (px), static_cast<float> (py), faceSX, faceSY, 0.0f, 0.0f, pat, scene, st));
    });
}

void renderStrip (Image& strip, const Scene& scene, const Pattern& pat)
{
    // Outside the disc every frame is identical: render it once.
    State still;
    // The knob is present at angle 0 (sin 0, cos 1), with the lamp and button flags left false.
    still.knob = true;
    std::vector<V3> base (static_cast<size_t> (frameSize * frameSize));
    forRows (frameSize, [&] (int v) {
        for (int u = 0; u < frameSize; ++u)
            base[static_cast<size_t> (v * frameSize + u)] = samplePixel (static_cast<float> (u), static_cast<float> (v), frameScale, frameScale, frameX0, frameY0, pat, scene, still);
    });

    // Samples lie within half a pixel of the centre on each axis, which is less than frameScale in
    // any direction. Every pixel whose samples can reach the disc therefore has its centre within
    // reach and is re-rendered for each frame.
    const float reach = knobRadius + frameScale; // a pixel's footprint can touch the disc
    forRows (frameRows * frameSize, [&] (int stripRow) {
        // stripRow runs over all 3520 strip rows. row selects the row of frames, and v the line
        // within each frame, shared by the 16 frames side by side.
        const int row = stripRow / frameSize, v = stripRow % frameSize;
        const float wy = frameY0 + (static_cast<float> (v) + 0.5f) * frameScale - wellY;
        for (int col = 0; col < frameCols; ++col)
        {
            const int frame = row * frameCols + col;
            // Frames step evenly from -135 to +135 degrees: frame 0 at -135, frame 127 at +135,
            // about 2.126 degrees apart.
            const double deg = -135.0 + 270.0 * frame / (frameCount - 1);
            State st = still;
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

bool writeJpeg (const std::string& path, const Image& img, int quality, bool progressive)
{
    FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    // With the standard error manager, fatal libjpeg errors end the process instead of returning
    // here.
    cinfo.err = jpeg_std_error (&jerr);
    jpeg_create_compress (&cinfo);
    jpeg_stdio_dest (&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION> (img.w);
    cinfo.image_height = static_cast<JDIMENSION> (img.h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults needs in_color_space already set, and the settings that follow override
    // its defaults.
    jpeg_set_defaults (&cinfo);
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality (&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    // Density unit 0 with 1:1 density records only the pixel aspect ratio.
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    // Luma is sampled 2 x 2 against 1 x 1 for both chroma components, so chroma is stored at half
    // resolution in each direction.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
    {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    if (progressive)
        jpeg_simple_progression (&cinfo);
    jpeg_start_compress (&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // JSAMPROW is a non-const pointer type, hence the cast. Rows are w * 3 bytes apart and are
        // fed one at a time from next_scanline.
        auto* row = const_cast<JSAMPROW> (img.rgb.data() + static_cast<size_t> (cinfo.next_scanline) * static_cast<size_t> (img.w) * 3);
        jpeg_write_scanlines (&cinfo, &row, 1);
    }
    jpeg_finish_compress (&cinfo);
    jpeg_destroy_compress (&cinfo);
    // Flushing and checking the stream's error flag before closing catches write failures that
    // buffering hid during compression.
    const bool ok = std::fflush (file) == 0 && ! std::ferror (file);
    std::fclose (file);
    if (! ok)
        std::fprintf (stderr, "error writing %s\n", path.c_str());
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    // Wrong usage exits with status 2; every later failure exits with 1.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // The JUCE initialiser stays alive until main returns, covering the font and drawing calls.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    // A relative OUTDIR resolves against the working directory; ! on the returned Result is true
    // on failure.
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
        // Text boxes are in window units. The caption box spans y 558 to 566, just below the
        // button cap, which ends at 550.
        scene.wordmark = makeTextMask (wordFont, "Lunavire", 0.03f, { 30.0f, 67.0f, 168.0f, 26.0f });
        scene.caption = makeTextMask (labelFont, "BYPASS", 0.14f, { 246.0f, 558.0f, 42.0f, 8.0f });
    }

    constexpr int quality = 90;
    // 4 x 4 = 16 samples per faceplate pixel and 3 x 3 = 9 per strip pixel.
    const Pattern facePattern = makePattern (4);
    const Pattern stripPattern = makePattern (3);

    // Lamp dark, button pressed: shown while the effect is bypassed.
    Image face { faceW, faceH, std::vector<uint8_t> (static_cast<size_t> (faceW * faceH * 3)) };
    // A default State has the lamp dark, the button pressed and no knob. This image is written
    // before parts of the same buffer are overwritten below.
    State active;
    renderFaceplate (face, scene, active, facePattern, 0, faceW, 0, faceH);
    if (! writeJpeg (outDir.getChildFile ("faceplate_active.jpg").getFullPathName().toStdString(), face, quality, false))
        return 1;

    // Lamp lit, button raised: only the lamp and button neighbourhoods change.
    State processing;
    processing.lampLit = true;
    processing.buttonRaised = true;
    // Convert window units to face pixel indices by flooring, the inverse of faceSX and faceSY.
    auto toPx = [] (float wx) { return static_cast<int> (std::floor (wx / faceSX)); };
    auto toPy = [] (float wy) { return static_cast<int> (std::floor (wy / faceSY)); };
    // Lamp area: 32 units around the lamp, covering the 30-unit zone the lamp state affects. That
    // is pixels x 908 to 1037 and y 95 to 224.
    renderFaceplate (face, scene, processing, facePattern,
                     std::max (0, toPx (lampX - 32.0f)), std::min (faceW, toPx (lampX + 32.0f) + 1),
                     toPy (lampY - 32.0f), toPy (lampY + 32.0f) + 1);
    // Button area: one window unit beyond the 231..303 x 502..574 square used in shadePanel, which
    // is pixels x 460 to 609 and y 1001 to 1150.
    renderFaceplate (face, scene, processing, facePattern,
                     toPx (230.0f), toPx (304.0f) + 1, toPy (501.0f), toPy (575.0f) + 1);
    if (! writeJpeg (outDir.getChildFile ("faceplate_bypassed.jpg").getFullPathName().toStdString(), face, quality, false))
        return 1;

    // The strip is 7040 x 3520 pixels.
    Image strip { frameSize * frameCols, frameSize * frameRows,
                  std::vector<uint8_t> (static_cast<size_t> (frameSize * frameCols) * frameSize * frameRows * 3) };
    renderStrip (strip, scene, stripPattern);
    // The strip is written progressive; the faceplates are baseline.
    if (! writeJpeg (outDir.getChildFile ("knob_strip.jpg").getFullPathName().toStdString(), strip, quality, true))
        return 1;
    return 0;
}
