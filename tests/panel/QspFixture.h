#pragma once

// Builds sprite files for the tests byte by byte from the file layout the reader expects,
// independently of the asset tool, and keeps their bytes in buffers of exactly the file's size.

#include "editor/panel/SpriteStore.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace morvast::ui::test
{
using Bytes = std::vector<char>;

// A JPEG of the image, as JUCE writes it.
Bytes jpegOf (const juce::Image& image);

// The stored (premultiplied) pixel, whatever the image's format.
juce::PixelARGB rawPixel (const juce::Image& image, int x, int y);

// A flat-coloured picture.
juce::Image flat (int width, int height, juce::Colour colour);

// QSP1 bytes: header, offsets, payload length, frames. alphaMode and sizes are written as given.
Bytes qspOf (int width, int height, int alphaMode, const std::vector<Bytes>& frames);

void putU32 (Bytes& bytes, size_t at, std::uint32_t value);
std::uint32_t getU32 (const Bytes& bytes, size_t at);

// Keeps the byte buffers that a store points into alive as long as the store.
struct StoreFixture
{
    std::vector<std::unique_ptr<Bytes>> buffers;
    std::vector<SpriteStore::Resource> resources;

    void add (const juce::String& name, Bytes bytes);
    void addText (const juce::String& name, const juce::String& text);
    std::unique_ptr<SpriteStore> build() const { return std::make_unique<SpriteStore> (resources); }
};
} // namespace morvast::ui::test
