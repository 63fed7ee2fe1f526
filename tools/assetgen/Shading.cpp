/*
 * Shades the controls' surfaces under the panel's single upper-left light, and supplies repeatable
 * noise and blur for their textures. shade lights a Material with ambient, diffuse and specular
 * terms, adds brushed streaks keyed to the point's angle about the pivot, then blends towards
 * environment(), which turns a reflection direction into a floor-to-ceiling gradient with a lamp
 * hot spot. The noise builds from an integer hash, through smoothly interpolated lattice values,
 * to summed octaves. FloatImage collects float channels and converts them to a premultiplied ARGB
 * image.
 */
#include "Shading.h"

#include <algorithm>

namespace morvast::assetgen
{
// up runs from 0 for r.y = 1 to 1 for r.y = -1; r.y = 0 gives 0.5, pure wall, where the two
// gradients meet.
Vec3 environment (Vec3 r)
{
    // r.y < 0 looks up (towards the top of the panel), r.z > 0 towards the viewer.
    const float up = clamp01 (0.5f - 0.5f * r.y);
    const Vec3 floor = rgb (0x1c1815);
    const Vec3 wall = rgb (0x6e675e);
    const Vec3 ceiling = rgb (0xe9e3d8);
    Vec3 c = up < 0.5f ? mix (floor, wall, smoothstep (0.0f, 0.5f, up)) : mix (wall, ceiling, smoothstep (0.5f, 0.9f, up));

    // A soft box above the upper left, where the panel's light is.
    const Vec3 l = lightDirection();
    // Directions facing away from the lamp add nothing; the power of 24 keeps the spot tight, e.g.
    // toLamp 0.9 adds about 0.9 × 0.08.
    const float toLamp = std::max (0.0f, r.dot (l));
    c = c + rgb (0xfff1d6) * (0.9f * std::pow (toLamp, 24.0f));

    // A dark band at the horizon gives chrome its characteristic edge.
    const float horizon = 1.0f - smoothstep (0.0f, 0.16f, std::abs (r.y + 0.05f));
    return c * (1.0f - 0.45f * horizon);
}

Vec3 shade (const Material& m, Vec3 n, float phi)
{
    const Vec3 l = lightDirection();
    const Vec3 v { 0, 0, 1 };
    // Half vector between the light and the fixed viewer along +z.
    const Vec3 h = (l + v).normalised();
    const float nl = std::max (0.0f, n.dot (l));
    const float nh = std::max (0.0f, n.dot (h));

    Vec3 c = m.base * (m.ambient + m.diffuse * nl);
    c = c + Vec3 { 1, 0.97f, 0.92f } * (m.specular * std::pow (nh, m.shininess) + m.sheen * std::pow (nh, 4.0f));

    if (m.brushed > 0)
    {
        // Concentric turning marks catch the light along the light's own axis.
        const float lightPhi = std::atan2 (l.y, l.x);
        // axis is 1 where the polar angle lines up with the light's azimuth, on either side of the
        // pivot, and 0 at right angles; facets tilted away (low n.z) show less.
        const float axis = std::abs (std::cos (phi - lightPhi));
        c = c + Vec3 { 1, 0.98f, 0.94f } * (m.brushed * std::pow (axis, 10.0f) * (0.35f + 0.65f * n.z));
    }

    if (m.chrome > 0)
    {
        // The view vector (0, 0, 1) mirrored about n, as 2(n·v)n − v with n·v = n.z; this holds
        // only for a unit normal.
        const Vec3 r { 2 * n.z * n.x, 2 * n.z * n.y, 2 * n.z * n.z - 1 };
        // The reflection is tinted by the base colour; chrome = 1 replaces the lit colour
        // entirely.
        c = mix (c, environment (r) * m.base, m.chrome);
    }

    return c;
}

namespace
{
std::uint32_t mixBits (std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}
} // namespace

float hashNoise (int x, int y, std::uint32_t seed)
{
    const auto h = mixBits ((std::uint32_t) x * 0x9e3779b1U ^ mixBits ((std::uint32_t) y * 0x85ebca77U ^ seed));
    // The low 24 bits over 2^23 give 0 up to nearly 2, so the result lies in -1 up to just under
    // 1.
    return (float) (h & 0xffffff) / (float) 0x800000 - 1.0f;
}

float valueNoise (float x, float y, std::uint32_t seed)
{
    // Flooring keeps negative coordinates in the right cell: x = -0.3 gives ix = -1, tx = 0.7.
    const float fx = std::floor (x), fy = std::floor (y);
    const int ix = (int) fx, iy = (int) fy;
    const float tx = x - fx, ty = y - fy;
    // These weights have zero slope at the cell edges, so adjacent cells join without creases.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = hashNoise (ix, iy, seed), b = hashNoise (ix + 1, iy, seed);
    const float c = hashNoise (ix, iy + 1, seed), d = hashNoise (ix + 1, iy + 1, seed);
    return mix (mix (a, b, sx), mix (c, d, sx), sy);
}

float fractalNoise (float x, float y, int octaves, std::uint32_t seed)
{
    float sum = 0, amplitude = 1, norm = 0;

    for (int o = 0; o < octaves; ++o)
    {
        // Each octave gets its own seed offset, doubles-plus in frequency and halves in amplitude.
        sum += amplitude * valueNoise (x, y, seed + (std::uint32_t) o * 1013U);
        norm += amplitude;
        amplitude *= 0.5f;
        x *= 2.03f;
        y *= 2.03f;
    }

    // Dividing by the summed amplitudes keeps the result in -1..1; octaves must be at least 1, or
    // norm stays 0.
    return sum / norm;
}

void blur (std::vector<float>& v, int w, int h, float radius)
{
    // The radius becomes a whole pixel count of at least 1: radius 2.4 gives a 5-pixel window.
    const int r = std::max (1, (int) std::lround (radius));
    std::vector<float> tmp (v.size());

    for (int pass = 0; pass < 3; ++pass)
    {
        for (int y = 0; y < h; ++y)
        {
            float sum = 0;
            const float* row = v.data() + (size_t) y * (size_t) w;

            // The first window is centred on x = 0; positions off the edge repeat the edge pixel.
            for (int x = -r; x <= r; ++x)
                sum += row[std::clamp (x, 0, w - 1)];

            for (int x = 0; x < w; ++x)
            {
                tmp[(size_t) y * (size_t) w + (size_t) x] = sum / (float) (2 * r + 1);
                // Sliding the window adds the entering pixel and drops the leaving one, so each
                // pixel costs the same whatever r is.
                sum += row[std::min (x + r + 1, w - 1)] - row[std::max (x - r, 0)];
            }
        }

        // The vertical pass reads tmp and writes back into v, so each pass blurs the previous
        // pass's result.
        for (int x = 0; x < w; ++x)
        {
            float sum = 0;

            for (int y = -r; y <= r; ++y)
                sum += tmp[(size_t) std::clamp (y, 0, h - 1) * (size_t) w + (size_t) x];

            for (int y = 0; y < h; ++y)
            {
                v[(size_t) y * (size_t) w + (size_t) x] = sum / (float) (2 * r + 1);
                sum += tmp[(size_t) std::min (y + r + 1, h - 1) * (size_t) w + (size_t) x]
                     - tmp[(size_t) std::max (y - r, 0) * (size_t) w + (size_t) x];
            }
        }
    }
}

// Every channel starts at zero, so a new image is fully transparent.
FloatImage::FloatImage (int w, int h)
    : width (w), height (h), r ((size_t) (w * h)), g ((size_t) (w * h)), b ((size_t) (w * h)), a ((size_t) (w * h))
{
}

juce::Image FloatImage::toImage() const
{
    juce::Image img (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Image::BitmapData d (img, juce::Image::BitmapData::writeOnly);

    // Values are clamped to 0..1 and rounded: 0.5 gives 128.
    auto byte = [] (float v) { return (juce::uint8) std::lround (clamp01 (v) * 255.0f); };

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto i = index (x, y);
            const auto alpha = byte (a[i]);
            // Premultiplied: no channel may exceed alpha.
            reinterpret_cast<juce::PixelARGB*> (d.getPixelPointer (x, y))
                ->setARGB (alpha, std::min (byte (r[i]), alpha), std::min (byte (g[i]), alpha), std::min (byte (b[i]), alpha));
        }
    }

    return img;
}
} // namespace morvast::assetgen
