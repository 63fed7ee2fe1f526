// Film frames of the knobs, switches, lever and push buttons, shaded from height fields under
// the panel's one light. Every frame is computed from geometry at its own scale.

#include "Render.h"

#include <algorithm>

namespace morvast::assetgen
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

int samplesPerPixel (int scale) { return scale == 1 ? 4 : 3; }

//==============================================================================
// Knobs: a bakelite body with a flange, a knurled conical grip and a cap (turned aluminium on
// the larger knobs), a cream pointer on the cap and an index line on the flange.
struct KnobGeometry
{
    float rs;        // flange (outer) radius
    float rWall;     // foot of the grip
    float rCap;      // top of the grip, edge of the cap
    float bevel;     // rounding of the flange's edge
    float ridges;    // knurl count
    float ridgeDepth;
    float slope;     // steepness of the grip's wall
    bool metalCap;
    float pointerWidth;
};

KnobGeometry knobGeometry (const Part& p)
{
    KnobGeometry g {};
    g.rs = p.radius + 1.5f + 0.05f * p.radius;
    g.rWall = g.rs * 0.84f;
    g.rCap = g.rs * 0.655f;
    g.bevel = std::max (0.9f, 0.075f * g.rs);
    g.metalCap = p.radius >= 20;
    g.ridges = p.radius >= 30 ? 40.0f : (p.radius >= 20 ? 32.0f : (p.radius >= 13 ? 24.0f : 18.0f));
    g.ridgeDepth = 0.05f * g.rs;
    g.slope = 1.5f;
    g.pointerWidth = std::max (1.25f, 0.062f * g.rs);
    return g;
}

juce::Point<float> pivotIn (const Part& p, const Box& frame)
{
    return { p.cx - frame.x, p.cy - frame.y };
}

struct KnobSample
{
    float dx, dy, r, phi;
};

std::vector<KnobSample> knobSamples (const Part& p, int scale)
{
    const int ss = samplesPerPixel (scale);
    const auto pivot = pivotIn (p, p.body);
    const int w = (int) p.body.w * scale, h = (int) p.body.h * scale;
    std::vector<KnobSample> s;
    s.reserve ((size_t) (w * h * ss * ss));

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                {
                    const float lx = ((float) x + ((float) i + 0.5f) / (float) ss) / (float) scale - pivot.x;
                    const float ly = ((float) y + ((float) j + 0.5f) / (float) ss) / (float) scale - pivot.y;
                    s.push_back ({ lx, ly, std::sqrt (lx * lx + ly * ly), std::atan2 (ly, lx) });
                }

    return s;
}

const Material& bakelite()
{
    static const Material m { rgb (0x1a1816), 0.62f, 0.95f, 0.5f, 55.0f, 0.06f, 0.0f, 0.0f };
    return m;
}

const Material& turnedAluminium()
{
    static const Material m { rgb (0x958f85), 0.45f, 0.6f, 0.3f, 26.0f, 0.05f, 0.0f, 0.38f };
    return m;
}

const Material& creamPaint()
{
    static const Material m { rgb (0xeee6d2), 0.66f, 0.42f, 0.12f, 18.0f, 0.0f, 0.0f, 0.0f };
    return m;
}

// Distance from (x, y) to the segment from r0 to r1 along the unit direction d, and whether the
// point lies within the segment's length.
float segmentDistance (float x, float y, juce::Point<float> d, float r0, float r1)
{
    const float t = juce::jlimit (r0, r1, x * d.x + y * d.y);
    const float px = x - d.x * t, py = y - d.y * t;
    return std::sqrt (px * px + py * py);
}

Vec3 shadeKnobSample (const KnobGeometry& g, const KnobSample& s, float angle, int scale, float& coverage)
{
    const float sampleSize = 1.0f / ((float) scale * (float) samplesPerPixel (scale));
    coverage = clamp01 ((g.rs - s.r) / sampleSize + 0.5f);

    if (coverage <= 0)
        return {};

    const float c = s.r > 1e-4f ? s.dx / s.r : 0.0f;
    const float si = s.r > 1e-4f ? s.dy / s.r : 0.0f;
    float gr = 0, gt = 0; // height gradient, radial and tangential
    float ao = 1;
    const Material* material = &bakelite();
    Vec3 tint { 1, 1, 1 };
    const juce::Point<float> dir { std::sin (angle), -std::cos (angle) };
    float paint = 0;

    if (s.r > g.rWall)
    {
        const float e = clamp01 ((s.r - (g.rs - g.bevel)) / g.bevel);
        gr = -2.4f * e * e;
        ao = 0.72f + 0.28f * smoothstep (0.0f, 0.07f * g.rs, s.r - g.rWall);
        const float d = segmentDistance (s.dx, s.dy, dir, g.rWall + 0.12f * (g.rs - g.rWall), g.rs - 0.7f * g.bevel);
        paint = clamp01 ((0.5f * g.pointerWidth * 0.85f - d) / sampleSize + 0.5f);
    }
    else if (s.r > g.rCap)
    {
        gr = -g.slope;
        const float u = g.ridges * (s.phi - angle) / (2 * pi);
        const float wave = std::sin (2 * pi * u);
        const float facet = (wave < 0 ? -1.0f : 1.0f) * std::sqrt (std::abs (wave));
        gt = facet * 0.5f * g.ridgeDepth * g.ridges / std::max (s.r, 1e-3f);
        // The crease at the grip's foot and the rounded top edge.
        ao = 0.55f + 0.45f * smoothstep (0.0f, 0.09f * g.rs, g.rWall - s.r);
        const float top = clamp01 (1.0f - (s.r - g.rCap) / (0.05f * g.rs));
        gr *= 1.0f - 0.6f * top;
    }
    else
    {
        const float capBevel = 0.055f * g.rs;
        const float e = clamp01 ((s.r - (g.rCap - capBevel)) / capBevel);
        gr = -0.1f * s.r / g.rCap - 1.1f * e * e;

        if (g.metalCap)
        {
            material = &turnedAluminium();
            // Turning marks: a fine, rotation-free ring pattern.
            const float ring = hashNoise ((int) std::floor (s.r * 9.0f), 17, 0x5eedU);
            tint = Vec3 { 1, 1, 1 } * (1.0f + 0.05f * ring);
            ao = 0.8f + 0.2f * smoothstep (0.0f, 0.08f * g.rs, g.rCap - s.r);
        }

        const float d = segmentDistance (s.dx, s.dy, dir, 0.18f * g.rCap, 0.9f * g.rCap);
        paint = clamp01 ((0.5f * g.pointerWidth - d) / sampleSize + 0.5f);

        // The pointer is inlaid in a shallow groove: a thin dark edge round it.
        const float groove = clamp01 ((0.5f * g.pointerWidth + 0.45f - d) / sampleSize + 0.5f);
        ao *= 1.0f - 0.35f * (groove - paint);
    }

    const float gx = gr * c - gt * si;
    const float gy = gr * si + gt * c;
    const Vec3 n = Vec3 { -gx, -gy, 1 }.normalised();

    Material m = *material;
    m.base = m.base * tint;
    Vec3 colour = shade (m, n, s.phi) * ao;

    if (paint > 0)
        colour = mix (colour, shade (creamPaint(), n, s.phi) * std::max (ao, 0.85f), paint);

    return colour;
}

//==============================================================================
// Height-field scenes for the switches, the lever and the push buttons.
enum MaterialId
{
    matNone,
    matBakelite,
    matChrome,
    matSatin,
    matPaint,
    matLens,
    matLensLit
};

struct ScenePoint
{
    float height = 0;
    float coverage = 0;
    int material = matNone;
};

float sdCircle (float x, float y, float r) { return std::sqrt (x * x + y * y) - r; }

// Distance to the hull of a circle of radius r1 at the origin and one of radius r2 at (0, len)
// along +y.
float sdUnevenCapsule (float x, float y, float r1, float r2, float len)
{
    x = std::abs (x);
    const float b = (r1 - r2) / len;
    const float a = std::sqrt (1 - b * b);
    const float k = -b * x + a * y;

    if (k < 0)
        return std::sqrt (x * x + y * y) - r1;

    if (k > a * len)
        return std::sqrt (x * x + (y - len) * (y - len)) - r2;

    return a * x + b * y - r1;
}

// Distance to a hexagon of apothem r with flats at top and bottom.
float sdHexagon (float x, float y, float r)
{
    const float kx = -0.866025404f, ky = 0.5f, kz = 0.577350269f;
    x = std::abs (x);
    y = std::abs (y);
    const float d = 2 * std::min (kx * x + ky * y, 0.0f);
    x -= d * kx;
    y -= d * ky;
    x -= juce::jlimit (-kz * r, kz * r, x);
    y -= r;
    return std::sqrt (x * x + y * y) * (y < 0 ? -1.0f : 1.0f);
}

// A rounded edge: zero at the outline, full height `height` once `width` inside it.
float rounded (float inside, float width, float height)
{
    const float u = clamp01 (inside / width);
    return height * std::sqrt (1 - (1 - u) * (1 - u));
}

// Keeps the higher of two surfaces; coverage is that of the union.
void over (ScenePoint& p, float sdf, float height, int material, float sampleSize)
{
    const float cov = clamp01 (0.5f - sdf / sampleSize);

    if (cov <= 0)
        return;

    if (height >= p.height || p.coverage <= 0)
    {
        p.height = height;
        p.material = material;
    }

    p.coverage = std::max (p.coverage, cov);
}

using Scene = std::function<ScenePoint (float x, float y, float sampleSize)>;

struct SceneOptions
{
    float shadowStrength = 0.78f;
    float shadowBlur = 1.1f;    // logical pixels
    float ambientBlur = 3.5f;
    std::function<Vec3 (float x, float y, int material, Vec3 shaded)> finish; // emissive parts
};

Material materialFor (int id)
{
    switch (id)
    {
        case matBakelite: return bakelite();
        case matChrome: return { rgb (0xf4f1ea), 0.1f, 0.12f, 0.9f, 90.0f, 0.0f, 0.9f, 0.0f };
        case matSatin: return { rgb (0x4a4540), 0.5f, 0.7f, 0.3f, 20.0f, 0.08f, 0.25f, 0.0f };
        case matPaint: return creamPaint();
        case matLens: return { rgb (0x3b1e0b), 0.5f, 0.6f, 0.9f, 80.0f, 0.1f, 0.0f, 0.0f };
        case matLensLit: return { rgb (0xffc87a), 1.0f, 0.1f, 0.6f, 80.0f, 0.0f, 0.0f, 0.0f };
        default: return {};
    }
}

// Renders a scene into a frame of the given logical size with the pivot at `pivot`, including
// the shadow it casts on the panel.
FloatImage renderScene (const Scene& scene, int logicalW, int logicalH, juce::Point<float> pivot, int scale,
                        const SceneOptions& options)
{
    const int w = logicalW * scale, h = logicalH * scale;
    const int ss = samplesPerPixel (scale);
    const float sampleSize = 1.0f / (float) (scale * ss);
    const float delta = 0.5f * sampleSize;
    FloatImage out (w, h);
    std::vector<float> shadow ((size_t) (w * h), 0.0f);
    const auto sph = shadowPerHeight();
    const float weight = 1.0f / (float) (ss * ss);

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            Vec3 sum;
            float alpha = 0;

            for (int j = 0; j < ss; ++j)
            {
                for (int i = 0; i < ss; ++i)
                {
                    const float lx = ((float) x + ((float) i + 0.5f) / (float) ss) / (float) scale - pivot.x;
                    const float ly = ((float) y + ((float) j + 0.5f) / (float) ss) / (float) scale - pivot.y;
                    const auto p = scene (lx, ly, sampleSize);

                    if (p.coverage <= 0)
                        continue;

                    const float hx = scene (lx + delta, ly, sampleSize).height - scene (lx - delta, ly, sampleSize).height;
                    const float hy = scene (lx, ly + delta, sampleSize).height - scene (lx, ly - delta, sampleSize).height;
                    const Vec3 n = Vec3 { -hx / (2 * delta), -hy / (2 * delta), 1 }.normalised();
                    Vec3 c = shade (materialFor (p.material), n, std::atan2 (ly, lx));

                    if (options.finish)
                        c = options.finish (lx, ly, p.material, c);

                    sum = sum + c * (p.coverage * weight);
                    alpha += p.coverage * weight;

                    // The point's shadow falls away from the light by its height.
                    const float sx = (lx + pivot.x + p.height * sph.x) * (float) scale;
                    const float sy = (ly + pivot.y + p.height * sph.y) * (float) scale;
                    const int px = (int) std::floor (sx), py = (int) std::floor (sy);

                    if (px >= 0 && py >= 0 && px < w && py < h)
                        shadow[(size_t) py * (size_t) w + (size_t) px] += p.coverage * weight;
                }
            }

            const auto k = out.index (x, y);
            out.r[k] = sum.x;
            out.g[k] = sum.y;
            out.b[k] = sum.z;
            out.a[k] = alpha;
        }
    }

    for (auto& v : shadow)
        v = std::min (v, 1.0f);

    auto near = shadow;
    blur (near, w, h, options.shadowBlur * (float) scale);
    auto wide = shadow;
    blur (wide, w, h, options.ambientBlur * (float) scale);

    for (size_t k = 0; k < shadow.size(); ++k)
    {
        const float s = clamp01 (options.shadowStrength * (0.6f * near[k] + 0.55f * wide[k]));
        out.a[k] = out.a[k] + (1 - out.a[k]) * s; // black shadow under the part: colour unchanged
    }

    return out;
}

juce::Point<float> direction (float degrees)
{
    const float a = juce::degreesToRadians (degrees);
    return { std::sin (a), -std::cos (a) };
}
} // namespace

//==============================================================================
juce::Image knobFrame (const Part& part, int scale, float angle)
{
    const auto g = knobGeometry (part);
    const auto samples = knobSamples (part, scale);
    const int w = (int) part.body.w * scale, h = (int) part.body.h * scale;
    const int ss = samplesPerPixel (scale);
    const float weight = 1.0f / (float) (ss * ss);
    FloatImage out (w, h);
    size_t n = 0;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            Vec3 sum;
            float cov = 0;

            for (int k = 0; k < ss * ss; ++k)
            {
                float c = 0;
                const auto colour = shadeKnobSample (g, samples[n++], angle, scale, c);
                sum = sum + colour * (c * weight);
                cov += c * weight;
            }

            const auto i = out.index (x, y);
            out.r[i] = sum.x;
            out.g[i] = sum.y;
            out.b[i] = sum.z;
            out.a[i] = 1.0f; // opaque: the knob on black
        }
    }

    return out.toImage();
}

juce::Image knobMask (const Part& part, int scale)
{
    const auto g = knobGeometry (part);
    const auto samples = knobSamples (part, scale);
    const int w = (int) part.body.w * scale, h = (int) part.body.h * scale;
    const int ss = samplesPerPixel (scale);
    const float sampleSize = 1.0f / (float) (scale * ss);
    FloatImage out (w, h);
    size_t n = 0;

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float cov = 0;

            for (int k = 0; k < ss * ss; ++k)
                cov += clamp01 ((g.rs - samples[n++].r) / sampleSize + 0.5f);

            const auto i = out.index (x, y);
            out.r[i] = out.g[i] = out.b[i] = out.a[i] = cov / (float) (ss * ss);
        }

    return out.toImage();
}

juce::Image knobShadow (const Part& part, int scale)
{
    const auto g = knobGeometry (part);
    const float k = g.rs / 37.0f;
    const auto pivot = pivotIn (part, part.crop);
    const int w = (int) part.crop.w * scale, h = (int) part.crop.h * scale;
    FloatImage out (w, h);

    struct Layer
    {
        float dx, dy, soft, strength;
    };
    const Layer layers[] = { { 0.6f * k, 0.9f * k, 1.3f * k, 0.62f },
                             { 4.5f * k, 6.8f * k, 6.0f * k, 0.45f },
                             { 10.0f * k, 15.0f * k, 16.0f * k, 0.22f } };

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const float lx = ((float) x + 0.5f) / (float) scale - pivot.x;
            const float ly = ((float) y + 0.5f) / (float) scale - pivot.y;
            float clear = 1;

            for (const auto& l : layers)
            {
                const float d = std::sqrt ((lx - l.dx) * (lx - l.dx) + (ly - l.dy) * (ly - l.dy));
                clear *= 1 - l.strength * (1 - smoothstep (g.rs - l.soft, g.rs + l.soft, d));
            }

            const auto i = out.index (x, y);
            out.r[i] = out.g[i] = out.b[i] = out.a[i] = 1 - clear;
        }

    return out.toImage();
}

//==============================================================================
juce::Image switchFrame (const Part& part, int scale, int frame)
{
    const float angle = part.angles.empty() ? 0.0f : part.angles[(size_t) juce::jlimit (0, (int) part.angles.size() - 1, frame)];
    const auto d = direction (angle);
    const float r = part.radius; // 15 on the panel

    // A skirted pointer knob: a satin washer and a bakelite head that tapers to a point, with a
    // cream line along its spine.
    Scene scene = [=] (float x, float y, float sampleSize)
    {
        ScenePoint p;
        // Coordinates along (v) and across (u) the pointer.
        const float v = x * d.x + y * d.y;
        const float u = x * d.y - y * d.x;

        const float washer = sdCircle (x, y, 0.9f * r);
        over (p, washer, 1.0f + rounded (-washer, 0.8f, 0.8f), matSatin, sampleSize);

        const float head = sdUnevenCapsule (u, v, 0.62f * r, 0.2f * r, 1.05f * r);
        const float spine = 0.9f * (1 - clamp01 (std::abs (u) / (0.45f * r)));
        const float headHeight = 2.0f + rounded (-head, 0.3f * r, 4.6f) + spine;
        over (p, head, headHeight, matBakelite, sampleSize);

        if (p.material == matBakelite)
        {
            const float line = std::abs (u) - 0.055f * r;
            if (line < 0.5f * sampleSize && v > 0.1f * r && v < 1.12f * r)
                p.material = matPaint;
        }

        return p;
    };

    SceneOptions options;
    options.shadowBlur = 1.2f;
    options.ambientBlur = 3.2f;
    return renderScene (scene, (int) part.crop.w, (int) part.crop.h, pivotIn (part, part.crop), scale, options).toImage();
}

juce::Image leverFrame (const Part& part, int scale, int frame)
{
    // Frame 0: the bat down (bypassed); frame 1: up.
    const float sign = frame == 0 ? 1.0f : -1.0f;
    const float length = 21.0f;

    Scene scene = [=] (float x, float y, float sampleSize)
    {
        ScenePoint p;
        const float nut = sdHexagon (x, y, 8.2f);
        over (p, nut, 0.6f + rounded (-nut, 1.1f, 2.0f), matChrome, sampleSize);

        const float bush = sdCircle (x, y, 5.4f);
        over (p, bush, 2.6f + rounded (-bush, 1.4f, 2.2f), matChrome, sampleSize);

        // The bat rises towards the viewer as it leaves the bushing.
        const float along = y * sign; // distance along the bat
        const float t = clamp01 (along / length);
        const float bat = sdUnevenCapsule (x, along, 2.3f, 2.9f, length);
        const float radius = mix (2.3f, 2.9f, t);
        over (p, bat, 5.0f + 9.0f * t + rounded (-bat, radius, radius), matChrome, sampleSize);

        const float tip = sdCircle (x, along - length, 3.5f);
        over (p, tip, 14.0f + rounded (-tip, 3.5f, 3.5f), matChrome, sampleSize);
        return p;
    };

    SceneOptions options;
    options.shadowBlur = 1.4f;
    options.ambientBlur = 4.0f;
    options.shadowStrength = 0.7f;
    return renderScene (scene, (int) part.crop.w, (int) part.crop.h, pivotIn (part, part.crop), scale, options).toImage();
}

juce::Image pushFrame (const Part& part, int scale, int frame)
{
    const bool lit = frame == 1;
    const float lensR = part.radius + 0.3f;
    const float ringOuter = lensR + 2.8f;

    Scene scene = [=] (float x, float y, float sampleSize)
    {
        ScenePoint p;
        const float ring = sdCircle (x, y, ringOuter);
        const float r = std::sqrt (x * x + y * y);
        const float ringMid = 0.5f * (lensR + ringOuter);
        const float ringProfile = std::sqrt (std::max (0.0f, 1 - std::pow ((r - ringMid) / (ringOuter - ringMid + 0.3f), 2.0f)));
        over (p, ring, 1.0f + 2.4f * ringProfile, matChrome, sampleSize);

        const float lens = sdCircle (x, y, lensR);
        const float dome = std::sqrt (std::max (0.0f, 1 - (r / lensR) * (r / lensR)));
        over (p, lens, 2.2f + 1.6f * dome + 0.01f, lit ? matLensLit : matLens, sampleSize);
        return p;
    };

    SceneOptions options;
    options.shadowBlur = 0.9f;
    options.ambientBlur = 2.6f;

    if (lit)
    {
        options.finish = [=] (float x, float y, int material, Vec3 shaded)
        {
            if (material != matLensLit)
                return shaded;

            // The lamp behind the lens: hot in the middle, amber towards the rim, with the
            // lens's own highlight on top.
            const float r = std::sqrt (x * x + y * y) / lensR;
            const Vec3 core = mix (rgb (0xfff4d6), rgb (0xffb347), smoothstep (0.0f, 0.95f, r));
            return core * (1.0f - 0.25f * r * r) + (shaded - rgb (0xffc87a)) * 0.25f;
        };
    }

    auto img = renderScene (scene, (int) part.crop.w, (int) part.crop.h, pivotIn (part, part.crop), scale, options);

    if (lit)
    {
        // Light spilling onto the panel round the bezel, under the button.
        const auto pivot = pivotIn (part, part.crop);
        const Vec3 glow = rgb (0xffa040);

        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
            {
                const float lx = ((float) x + 0.5f) / (float) scale - pivot.x;
                const float ly = ((float) y + 0.5f) / (float) scale - pivot.y;
                const float d = std::sqrt (lx * lx + ly * ly) - ringOuter;
                // fades to nothing well inside the film's crop
                const float ga = d < 0 ? 0.32f : 0.32f * std::exp (-d / 2.4f) * (1.0f - smoothstep (2.0f, 4.6f, d));
                const auto i = img.index (x, y);
                // glow over the shadow, then the button (already in the image) over the glow
                const float below = 1 - img.a[i];
                img.r[i] += glow.x * ga * below;
                img.g[i] += glow.y * ga * below;
                img.b[i] += glow.z * ga * below;
                img.a[i] += ga * below;
            }
    }

    return img.toImage();
}
} // namespace morvast::assetgen
