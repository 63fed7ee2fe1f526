#pragma once

// Small shading toolkit for the controls: vectors, the panel's one light, materials, a fake
// studio environment for chrome, and deterministic noise.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>

namespace morvast::assetgen
{
struct Vec3
{
    float x = 0, y = 0, z = 0;

    Vec3 operator+ (Vec3 o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator- (Vec3 o) const { return { x - o.x, y - o.y, z - o.z }; }
    Vec3 operator* (float k) const { return { x * k, y * k, z * k }; }
    Vec3 operator* (Vec3 o) const { return { x * o.x, y * o.y, z * o.z }; }
    float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    float length() const { return std::sqrt (dot (*this)); }
    Vec3 normalised() const
    {
        const float l = length();
        return l > 0 ? *this * (1.0f / l) : Vec3 { 0, 0, 1 };
    }
};

inline Vec3 rgb (std::uint32_t hex)
{
    return { ((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f };
}

inline float clamp01 (float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float smoothstep (float a, float b, float x)
{
    const float t = clamp01 ((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}
inline float mix (float a, float b, float t) { return a + (b - a) * t; }
inline Vec3 mix (Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

// Screen coordinates: x to the right, y downwards, z out of the panel towards the viewer.
// The panel has one light, high at the upper left; every shadow falls to the lower right.
inline Vec3 lightDirection() { return Vec3 { -0.48f, -0.72f, 0.95f }.normalised(); }

// Offset of a cast shadow per unit of height, in the panel plane.
inline juce::Point<float> shadowPerHeight() { return { 0.42f, 0.62f }; }

struct Material
{
    Vec3 base;
    float ambient = 0.4f;
    float diffuse = 0.7f;
    float specular = 0.2f;
    float shininess = 30.0f;
    float sheen = 0.0f;        // broad, soft highlight
    float chrome = 0.0f;       // 0..1 mix towards the environment reflection
    float brushed = 0.0f;      // concentric brushing: highlight along the light's axis
};

// What a bright room reflects into polished metal: a light ceiling fading to a dark floor, with
// a warm cast from the lamp side.
Vec3 environment (Vec3 reflected);

// Shades one surface point. normal must be unit length; phi is the polar angle of the point
// about the part's pivot (used by brushed metal only).
Vec3 shade (const Material& m, Vec3 normal, float phi = 0.0f);

// Deterministic noise: the same input always gives the same output, on every machine.
float hashNoise (int x, int y, std::uint32_t seed);            // -1..1, white
float valueNoise (float x, float y, std::uint32_t seed);       // -1..1, smooth, period 1 unit
float fractalNoise (float x, float y, int octaves, std::uint32_t seed);

// Separable box blur of a single-channel float buffer, three passes ≈ Gaussian of sigma r / 1.7.
void blur (std::vector<float>& values, int width, int height, float radius);

// Premultiplied colour plus alpha, as floats, for building film frames pixel by pixel.
struct FloatImage
{
    int width = 0, height = 0;
    std::vector<float> r, g, b, a;

    FloatImage (int w, int h);
    size_t index (int x, int y) const { return (size_t) y * (size_t) width + (size_t) x; }

    // Premultiplied ARGB image.
    juce::Image toImage() const;
};
} // namespace morvast::assetgen
