#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

namespace morvast::ui
{
// One registered JPEG or PNG picture; data points into the embedded resources.
struct ImageEntry
{
    const char* data = nullptr;
    int size = 0;
    int scale = 0;
};

// One registered QSP film. frameOffsets points at the offset table inside the file; the word
// after the table (frameOffsets[frameCount]) is the payload length, the end of the last frame.
struct SpriteEntry
{
    const std::uint8_t* frameOffsets = nullptr;
    const std::uint8_t* payload = nullptr;
    std::int64_t payloadBytes = 0; // file size - 24 - 4 * frameCount
    int frameCount = 0;
    int width = 0;
    int height = 0;
    int alphaMode = 0;
    int scale = 0;
};

// One entry of "parts" in layout.json.
struct LayoutPart
{
    juce::String kind;
    juce::Point<float> centre;
    float radius = 0.0f;
    juce::Rectangle<float> crop;
    juce::Rectangle<float> body;
    int frames = 0;
    std::vector<float> angles;
};

// The process-wide registry and cache of the panel's pictures and films. Message thread only.
class SpriteStore
{
public:
    // A named block of bytes to register, as the embedded resource sets provide them.
    struct Resource
    {
        juce::String name;
        const char* data = nullptr;
        int size = 0;
    };

    // The single store, built from the embedded UI asset set on first use.
    static SpriteStore& instance();

    // A store over the given resources, in the given order (the embedded set, or test data).
    // The bytes are not copied: they must outlive the store.
    explicit SpriteStore (const std::vector<Resource>& resources);

    const LayoutPart* part (const juce::String& name) const;

    juce::Image spriteFrame (const juce::String& name, int frame, juce::Rectangle<float> area,
                             float scale, const juce::String& maskName);
    juce::Image partFrame (const juce::String& name, int frame, float scale);
    juce::Image partShadow (const juce::String& name, float scale);
    juce::Image image (const juce::String& name, juce::Rectangle<float> area, float scale);
    juce::Image plate (int index, float scale);

    static void drawSnapped (juce::Graphics& g, juce::Component& component, const juce::Image& img,
                             juce::Rectangle<float> area, float scale, float opacity);

    // False for a null image and for the transparent stand-in that image() gives for a picture
    // that does not decode: an opaque painter must fill its area itself then.
    static bool hasPicture (const juce::Image& img);

    void clearCaches();

    // Helpers shared with the tests and the asset tools.
    template <typename Entry>
    static const Entry* pickScale (const std::vector<Entry>& entries, float scale);
    static juce::Point<int> targetSize (int entryScale, juce::Rectangle<float> area, float scale);
    static juce::Image decodeFrame (const SpriteEntry& entry, int frame);
    static juce::Image downsize (juce::Image img, int width, int height);

    // Checks a QSP file completely (header, offset table, every frame's bounds and JPEG
    // markers) and fills entry; false leaves entry untouched and means: do not register.
    static bool parseSprite (const char* data, std::int64_t size, int scale, SpriteEntry& entry);

    // The registries and caches, readable for tests and diagnostics.
    std::map<juce::String, std::vector<ImageEntry>> images;
    std::map<juce::String, std::vector<SpriteEntry>> sprites;
    std::map<juce::String, LayoutPart> parts;
    std::map<juce::String, juce::Image> imageCache;
    std::map<juce::String, std::vector<juce::String>> imageKeys;
    // Per film, most recently used first: the six most recent frames and every frame still held
    // elsewhere (a knob keeps the frame it shows).
    std::map<juce::String, std::list<std::pair<juce::String, juce::Image>>> frameCache;
    // Decodes of pictures and film frames (masks included) tried so far: what the caches save shows here.
    int decodeCount = 0;

private:
    void registerResource (const juce::String& name, const char* data, int size);
    void registerLayout (const char* data, int size);
};

template <typename Entry>
const Entry* SpriteStore::pickScale (const std::vector<Entry>& entries, float scale)
{
    const int wanted = scale <= 1.001f ? 1 : (scale <= 2.001f ? 2 : 3);
    const Entry* best = nullptr;

    for (const auto& e : entries)
        if (e.scale >= wanted && (best == nullptr || e.scale < best->scale))
            best = &e;

    if (best != nullptr)
        return best;

    for (const auto& e : entries)
        if (best == nullptr || e.scale > best->scale)
            best = &e;

    return best;
}
} // namespace morvast::ui
