/*
 * Turns rendered frames into JPEG streams with libjpeg and packs them into a QSP1 film. twoHalves
 * and alphaAsGrey first flatten an ARGB frame into opaque RGB pictures, since a JPEG carries no
 * alpha. encodeJpeg compresses one picture into a memory buffer that libjpeg allocates, copies it
 * into a MemoryBlock and frees it. packQsp then concatenates the encoded frames behind a header
 * and an offset table.
 */
#include "Encode.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace morvast::assetgen
{
juce::MemoryBlock encodeJpeg (const juce::Image& image, int quality, Chroma chroma)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error (&jerr); // a failure here ends the tool with libjpeg's message
    jpeg_create_compress (&cinfo);

    unsigned char* buffer = nullptr;
    unsigned long bufferSize = 0;
    // libjpeg allocates and grows this buffer while compressing; it is read after
    // jpeg_finish_compress and released with std::free at the end.
    jpeg_mem_dest (&cinfo, &buffer, &bufferSize);

    const bool grey = chroma == Chroma::grey;
    cinfo.image_width = (JDIMENSION) image.getWidth();
    cinfo.image_height = (JDIMENSION) image.getHeight();
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults picks its settings from in_color_space, so the colour space must be set
    // first; jpeg_set_quality then replaces the default quantisation tables, and TRUE limits them
    // to baseline values.
    jpeg_set_defaults (&cinfo);
    jpeg_set_quality (&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = TRUE;

    // The defaults sample the luma component 2x2, which gives 4:2:0; setting it to 1x1 makes every
    // component full resolution. Chroma::half keeps the defaults, and a grey image has only this
    // one component.
    if (chroma == Chroma::full)
    {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }

    jpeg_start_compress (&cinfo, TRUE);

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    std::vector<JSAMPLE> row ((size_t) image.getWidth() * (size_t) cinfo.input_components);

    while (cinfo.next_scanline < cinfo.image_height)
    {
        const int y = (int) cinfo.next_scanline;

        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* p = src.getPixelPointer (x, y);
            juce::uint8 r, g, b;

            // Any other format, such as a single-channel image, has its first byte used for all
            // three channels.
            if (src.pixelFormat == juce::Image::ARGB)
            {
                const auto* px = reinterpret_cast<const juce::PixelARGB*> (p);
                r = px->getRed();
                g = px->getGreen();
                b = px->getBlue();
            }
            else if (src.pixelFormat == juce::Image::RGB)
            {
                const auto* px = reinterpret_cast<const juce::PixelRGB*> (p);
                r = px->getRed();
                g = px->getGreen();
                b = px->getBlue();
            }
            else
            {
                r = g = b = *p;
            }

            if (grey)
            {
                row[(size_t) x] = r;
            }
            else
            {
                row[(size_t) x * 3] = r;
                row[(size_t) x * 3 + 1] = g;
                row[(size_t) x * 3 + 2] = b;
            }
        }

        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines (&cinfo, rows, 1);
    }

    jpeg_finish_compress (&cinfo);
    // The data is copied out before the compressor is destroyed and the buffer is freed.
    juce::MemoryBlock out (buffer, (size_t) bufferSize);
    jpeg_destroy_compress (&cinfo);
    std::free (buffer);
    return out;
}

juce::Image twoHalves (const juce::Image& frame)
{
    const int w = frame.getWidth(), h = frame.getHeight();
    // The output is twice the frame's width. Each source pixel is read as PixelARGB, and writing
    // with alpha 255 keeps only the RGB values.
    juce::Image out (juce::Image::RGB, 2 * w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData src (frame, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (x, y));
            reinterpret_cast<juce::PixelRGB*> (dst.getPixelPointer (x, y))->setARGB (255, p->getRed(), p->getGreen(), p->getBlue());
            const auto a = p->getAlpha();
            reinterpret_cast<juce::PixelRGB*> (dst.getPixelPointer (x + w, y))->setARGB (255, a, a, a);
        }

    return out;
}

juce::Image alphaAsGrey (const juce::Image& frame)
{
    const int w = frame.getWidth(), h = frame.getHeight();
    juce::Image out (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData src (frame, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto a = reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (x, y))->getAlpha();
            reinterpret_cast<juce::PixelRGB*> (dst.getPixelPointer (x, y))->setARGB (255, a, a, a);
        }

    return out;
}

// Layout: "QSP1", then the frame count, width, height and alphaMode, one offset per frame, then
// the payload length and the streams back to back. For frames of 100 and 250 bytes the offsets are
// 0 and 100, the payload length is 350 and the header is 32 bytes.
juce::MemoryBlock packQsp (int width, int height, int alphaMode, const std::vector<juce::MemoryBlock>& frames)
{
    juce::MemoryOutputStream out;
    out.write ("QSP1", 4);
    out.writeInt ((int) frames.size()); // little-endian, as every field of the format
    out.writeInt (width);
    out.writeInt (height);
    out.writeInt (alphaMode);

    // Offsets count from the start of the payload, not from the start of the file.
    juce::uint32 offset = 0;

    for (const auto& f : frames)
    {
        out.writeInt ((int) offset);
        offset += (juce::uint32) f.getSize();
    }

    out.writeInt ((int) offset); // payload length

    for (const auto& f : frames)
        out.write (f.getData(), f.getSize());

    return out.getMemoryBlock();
}
} // namespace morvast::assetgen
