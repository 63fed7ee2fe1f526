/*
 * Builds the byte inputs that the sprite store tests feed in: JPEG bytes of an image,
 * flat-coloured images, a raw read of one stored pixel, and little-endian 32-bit reads and writes.
 * qspOf assembles a QSP1 container from a header, an offset table and the frames' bytes appended
 * in order. StoreFixture keeps each buffer alive at a fixed address, records a resource that
 * points into it, and build hands those resources to a new SpriteStore. Add every resource before
 * calling build, because the store only sees the resources that exist at that moment.
 */
#include "QspFixture.h"

namespace morvast::ui::test
{
Bytes jpegOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    // A quality close to 1 keeps the decoded colours near the source, so tests can compare them
    // with a small tolerance.
    jpeg.setQuality (0.98f);
    jpeg.writeImageToStream (image, out);
    const auto* p = static_cast<const char*> (out.getData());
    return Bytes (p, p + out.getDataSize());
}

juce::PixelARGB rawPixel (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, x, y, 1, 1);
    juce::PixelARGB p;

    // BitmapData gives the pixel in the image's own layout. ARGB is read as stored, so it stays
    // premultiplied. RGB is widened to an opaque ARGB pixel. Any other format is a single byte,
    // which becomes the alpha with zero colour.
    if (data.pixelFormat == juce::Image::ARGB)
        p = *reinterpret_cast<const juce::PixelARGB*> (data.data);
    else if (data.pixelFormat == juce::Image::RGB)
        p.set (*reinterpret_cast<const juce::PixelRGB*> (data.data));
    else
        p.setARGB (*data.data, 0, 0, 0);

    return p;
}

juce::Image flat (int width, int height, juce::Colour colour)
{
    juce::Image img (juce::Image::RGB, width, height, false);
    img.clear (img.getBounds(), colour);
    return img;
}

void putU32 (Bytes& bytes, size_t at, std::uint32_t value)
{
    // Writes least significant byte first: 0x01020304 lands as 04 03 02 01 starting at offset at.
    // The caller must have sized the buffer already.
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

std::uint32_t getU32 (const Bytes& bytes, size_t at)
{
    std::uint32_t v = 0;

    for (int i = 0; i < 4; ++i)
        v |= (std::uint32_t) (unsigned char) bytes[at + (size_t) i] << (8 * i);

    return v;
}

Bytes qspOf (int width, int height, int alphaMode, const std::vector<Bytes>& frames)
{
    // The header is 24 bytes plus one 4-byte offset per frame. Its fields are the magic, the frame
    // count at 4, the width at 8, the height at 12 and alphaMode at 16. Offsets start at 20 and
    // are relative to the payload.
    Bytes out (24 + 4 * frames.size());
    out[0] = 'Q';
    out[1] = 'S';
    out[2] = 'P';
    out[3] = '1';
    putU32 (out, 4, (std::uint32_t) frames.size());
    putU32 (out, 8, (std::uint32_t) width);
    putU32 (out, 12, (std::uint32_t) height);
    putU32 (out, 16, (std::uint32_t) alphaMode);
    std::uint32_t offset = 0;

    // For two frames of 10 and 6 bytes, the offsets written are 0 and 10, and the end value
    // written at 28 is 16. The frames then follow from byte 32.
    for (size_t i = 0; i < frames.size(); ++i)
    {
        putU32 (out, 20 + 4 * i, offset);
        offset += (std::uint32_t) frames[i].size();
    }

    putU32 (out, 20 + 4 * frames.size(), offset);

    for (const auto& f : frames)
        out.insert (out.end(), f.begin(), f.end());

    return out;
}

void StoreFixture::add (const juce::String& name, Bytes bytes)
{
    // Each buffer sits behind its own unique_ptr, so its data keeps its address when the vector
    // grows. That matters because the resource stores a raw pointer into it.
    buffers.push_back (std::make_unique<Bytes> (std::move (bytes)));
    const auto& b = *buffers.back();
    // An empty buffer records a pointer to an empty literal with size 0, so the resource never
    // holds the data() of an empty vector.
    resources.push_back ({ name, b.empty() ? "" : b.data(), (int) b.size() });
}

void StoreFixture::addText (const juce::String& name, const juce::String& text)
{
    // Only the UTF-8 bytes are copied, without the terminating zero, so the resource size equals
    // the text's byte length.
    const auto* p = text.toRawUTF8();
    add (name, Bytes (p, p + text.getNumBytesAsUTF8()));
}
} // namespace morvast::ui::test
