#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace morvast::assetgen
{
// Chroma handling of a JPEG: one grey component, full-resolution colour (4:4:4, used where two
// halves of one picture must not bleed into each other) or colour at half resolution (4:2:0).
enum class Chroma
{
    grey,
    full,
    half
};

// Baseline JPEG of the image's stored channel values (premultiplied colour is written as it is);
// a grey JPEG takes the red channel. Integer DCT and optimised Huffman tables, so the bytes are
// the same on every run.
juce::MemoryBlock encodeJpeg (const juce::Image& image, int quality, Chroma chroma);

// The colour of a premultiplied frame on the left, its alpha as grey on the right.
juce::Image twoHalves (const juce::Image& frame);

// The alpha channel as a grey picture.
juce::Image alphaAsGrey (const juce::Image& frame);

// A QSP1 film: header, frame offsets, payload length and the frames' JPEG streams.
juce::MemoryBlock packQsp (int width, int height, int alphaMode, const std::vector<juce::MemoryBlock>& frames);
} // namespace morvast::assetgen
