/*
 * Loads the embedded UI assets into one shared store: `layout.json` becomes named layout parts,
 * jpg/png files become picture entries, and qsp files become films of JPEG frames that are checked
 * once at registration. Callers ask for a film frame or a picture for a drawing area at a display
 * scale. The store picks an entry by scale, decodes it, applies alpha or a mask, halves and
 * resamples it to the target size, converts it to the native image type and caches it. Film frames
 * are cached per film in most-recently-used lists. Pictures are cached by key, keeping four sizes
 * per name group. `drawSnapped` draws a prepared picture with its position rounded to whole device
 * pixels.
 */
#include "SpriteStore.h"

#include <MorvastUiAssets.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvast::ui
{
namespace
{
// The header is five little-endian 32-bit fields; a file shorter than this is rejected before any
// field is read.
constexpr std::int64_t qspHeaderBytes = 20; // magic, frame count, width, height, alpha mode
constexpr int maxFrameSide = 16384;         // a film frame larger than this is not ours
// Counts only frames whose image nothing outside the cache references; see trimFilmCache.
constexpr size_t framesPerFilmCache = 6; // besides the frames that controls hold
// A group is a name up to and including its first underscore; each group keeps its four most
// recently created picture sizes and evicts older keys first.
constexpr size_t sizesPerImageGroup = 4;
const juce::Identifier undecodedProperty { "undecoded" };

std::uint32_t readU32 (const std::uint8_t* p) noexcept
{
    // Little-endian, p[0] least significant: the bytes 01 02 00 00 give 0x0201 = 513. The caller
    // must have four readable bytes at p.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
         | ((std::uint32_t) p[3] << 24);
}

std::int32_t readS32 (const std::uint8_t* p) noexcept
{
    const auto u = readU32 (p);
    std::int32_t s;
    // Copies the unsigned bits into a signed value, so 0xffffffff reads as -1 without an
    // out-of-range conversion.
    std::memcpy (&s, &u, sizeof (s));
    return s;
}

int roundHalfEven (double v) noexcept
{
    // nearbyint follows the current rounding mode, round-to-nearest-even by default: 2.5 gives 2
    // and 3.5 gives 4.
    return (int) std::nearbyint (v);
}

juce::String numberText (int n)
{
    return juce::String (n);
}

// The frame's byte range inside the payload; the entry has been checked at registration.
std::pair<std::uint32_t, std::uint32_t> frameRange (const SpriteEntry& e, int f) noexcept
{
    // The offset table has frameCount + 1 entries relative to the payload; entry f is the frame's
    // start and entry f + 1 its end.
    const auto start = readU32 (e.frameOffsets + 4 * (size_t) f);
    const auto end = readU32 (e.frameOffsets + 4 * ((size_t) f + 1)); // the last is the payload length
    return { start, end };
}

// JUCE's JPEG loader lets the codec carry on after a fatal error in the stream's headers, which
// can crash; damaged entropy data, on the other hand, is only warned about. So a stream is
// handed to the loader only when its structure is one the codec decodes without a fatal error:
// baseline Huffman coding, 8-bit samples, one or three components with ordinary sampling,
// complete and valid tables, markers inside the scan data limited to restarts, and an end
// marker as the stream's last two bytes.
bool isSafeJpeg (const std::uint8_t* p, size_t n, int expectedWidth, int expectedHeight)
{
    // The stream must open with the start-of-image marker FF D8; it needs at least four bytes to
    // hold that and an end marker.
    if (p == nullptr || n < 4 || p[0] != 0xff || p[1] != 0xd8)
        return false;

    // Tables seen so far by id; a scan is only accepted when the tables it names were defined
    // before it.
    bool quantDefined[4] = {};
    bool huffDefined[2][4] = {};
    int componentIds[3] = {}, componentQuant[3] = {}, componentSampling[3] = {};
    int components = 0;
    bool haveFrame = false, haveScan = false;
    size_t pos = 2;

    for (;;)
    {
        // Every segment must begin with 0xff; any other byte between segments rejects the stream.
        if (pos >= n || p[pos] != 0xff)
            return false;

        // Any run of 0xff fill bytes before the marker code is skipped.
        while (pos < n && p[pos] == 0xff)
            ++pos;

        if (pos >= n)
            return false;

        const int marker = p[pos++];

        // End of image is accepted only after at least one scan, and only as the final two bytes;
        // trailing data rejects.
        if (marker == 0xd9)
            return haveScan && pos == n;

        if (pos + 2 > n)
            return false;

        // Big-endian length that counts its own two bytes, so 2 means an empty segment.
        const size_t length = ((size_t) p[pos] << 8) | p[pos + 1];

        if (length < 2 || pos + length > n)
            return false;

        const std::uint8_t* seg = p + pos + 2;
        const size_t segLength = length - 2;
        // pos now points past the segment; for a scan, this is where the entropy-coded data
        // starts.
        pos += length;

        if (marker == 0xc0 || marker == 0xc1) // baseline or extended sequential, Huffman
        {
            // Only one frame header is allowed, and its sample precision must be 8 bits.
            if (haveFrame || segLength < 6 || seg[0] != 8)
                return false;

            const int height = (seg[1] << 8) | seg[2];
            const int width = (seg[3] << 8) | seg[4];
            components = seg[5];

            // The segment length must match exactly: 6 plus 3 per component, for example 15 for
            // three components.
            if (width <= 0 || height <= 0 || (components != 1 && components != 3) || segLength != 6 + 3 * (size_t) components)
                return false;

            // A zero expected size skips this check; standalone pictures pass 0, 0.
            if ((expectedWidth > 0 && width != expectedWidth) || (expectedHeight > 0 && height != expectedHeight))
                return false;

            for (int c = 0; c < components; ++c)
            {
                const auto* comp = seg + 6 + 3 * c;
                const int h = comp[1] >> 4, v = comp[1] & 15;
                // The first component may sample 1 or 2 in each direction (4:2:0 gives h = v = 2);
                // every other component must sample exactly 1.
                const bool ordinary = c == 0 ? (h >= 1 && h <= 2 && v >= 1 && v <= 2) : (h == 1 && v == 1);

                if (! ordinary || comp[2] > 3)
                    return false;

                // Duplicate component ids are rejected, so a scan's id lookup can only match one
                // component.
                for (int other = 0; other < c; ++other)
                    if (componentIds[other] == comp[0])
                        return false;

                componentIds[c] = comp[0];
                // Blocks this component adds to an interleaved MCU; used below to limit the MCU to
                // 10 blocks.
                componentSampling[c] = h * v;
                componentQuant[c] = comp[2];
            }

            haveFrame = true;
        }
        else if (marker == 0xc4) // Huffman tables
        {
            size_t at = 0;

            while (at < segLength)
            {
                // Each table needs a class/id byte and sixteen code counts before its symbols.
                if (segLength - at < 17)
                    return false;

                const int tableClass = seg[at] >> 4, id = seg[at] & 15;

                if (tableClass > 1 || id > 3)
                    return false;

                const auto* counts = seg + at + 1;
                size_t total = 0;
                long code = 0;
                int longest = 0;

                for (int len = 1; len <= 16; ++len)
                {
                    total += counts[len - 1];

                    if (counts[len - 1] != 0)
                        longest = len;
                }

                // A table must hold 1 to 256 symbols, and all of them must lie inside the segment.
                if (total == 0 || total > 256 || segLength - at - 17 < total)
                    return false;

                // The codes must fit their lengths, as the codec's table builder demands.
                for (int len = 1; len <= longest; ++len)
                {
                    code += counts[len - 1];

                    // Running count of codes up to this length must stay below 2^len: counts of 2
                    // for length 1 give code 2, which is not below 2, so the table is rejected.
                    if (code >= (1L << len))
                        return false;

                    code <<= 1;
                }

                // Class 0 tables are DC tables, whose symbols are bit counts, so a symbol above 15
                // rejects the stream.
                if (tableClass == 0)
                    for (size_t i = 0; i < total; ++i)
                        if (seg[at + 17 + i] > 15)
                            return false;

                // A later table with the same class and id is allowed; the flag only records that
                // one exists.
                huffDefined[tableClass][id] = true;
                at += 17 + total;
            }
        }
        else if (marker == 0xdb) // quantisation tables
        {
            size_t at = 0;

            while (at < segLength)
            {
                const int precision = seg[at] >> 4, id = seg[at] & 15;
                // Precision 0 means 64 one-byte entries, and 1 means 64 two-byte entries.
                const size_t bytes = precision == 0 ? 64 : 128;

                // at stays below segLength here, so the subtraction cannot wrap.
                if (precision > 1 || id > 3 || segLength - at - 1 < bytes)
                    return false;

                quantDefined[id] = true;
                at += 1 + bytes;
            }
        }
        else if (marker == 0xda) // start of scan
        {
            // A scan must follow the frame header.
            if (! haveFrame || segLength < 1)
                return false;

            const int scanComponents = seg[0];

            // The scan header is a count, two bytes per component, and three bytes of spectral and
            // approximation values; three components need exactly 10 bytes.
            if (scanComponents < 1 || scanComponents > components || segLength != 1 + 2 * (size_t) scanComponents + 3)
                return false;

            int blocks = 0;

            for (int i = 0; i < scanComponents; ++i)
            {
                const auto* comp = seg + 1 + 2 * i;
                int index = -1;

                for (int c = 0; c < components; ++c)
                    if (componentIds[c] == comp[0])
                        index = c;

                const int dc = comp[1] >> 4, ac = comp[1] & 15;

                // Each scan component must name a frame component, use DC and AC tables already
                // defined, and have its frame quantisation table defined.
                if (index < 0 || dc > 3 || ac > 3 || ! huffDefined[0][dc] || ! huffDefined[1][ac]
                    || ! quantDefined[componentQuant[index]])
                    return false;

                // An interleaved scan adds each component's sampling product; a single-component
                // scan has one block per MCU.
                blocks += scanComponents > 1 ? componentSampling[index] : 1;
            }

            const auto* spectral = seg + 1 + 2 * scanComponents;

            // Only the full sequential spectrum (0 to 63, no successive approximation) is
            // accepted.
            if (blocks > 10 || spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0)
                return false;

            // The entropy-coded data: 0xff only as a stuffed 0xff00, a fill byte or a restart.
            while (pos < n)
            {
                if (p[pos] != 0xff)
                {
                    ++pos;
                    continue;
                }

                // A lone 0xff as the last byte rejects the stream.
                if (pos + 1 >= n)
                    return false;

                const auto next = p[pos + 1];

                // A stuffed zero or a restart marker RST0 to RST7 skips two bytes. A repeated 0xff
                // skips one, so the next byte is examined again. Any other marker ends the scan
                // with pos on its 0xff, so the outer loop reads it.
                if (next == 0x00 || (next >= 0xd0 && next <= 0xd7))
                    pos += 2;
                else if (next == 0xff)
                    ++pos;
                else
                    break;
            }

            haveScan = true;
        }
        else if (marker == 0xdd) // restart interval
        {
            // The restart interval segment carries exactly two bytes.
            if (segLength != 2)
                return false;
        }
        else if ((marker >= 0xe0 && marker <= 0xef) || marker == 0xfe) // application data, comments
        {
        }
        else
        {
            return false; // progressive, lossless, arithmetic coding, stray markers
        }
    }
}

// The decoder hands back RGB (or, with some native image types, opaque ARGB) pictures; these
// read a decoded pixel's channels from either without a per-pixel format switch.
struct DecodedRows
{
    // Locks the decoded image for reading once, so forRow can read many rows without locking
    // again.
    explicit DecodedRows (const juce::Image& img) : data (img, juce::Image::BitmapData::readOnly) {}

    template <typename Fn> // fn (x, r, g, b) for each pixel of row y from x0, count pixels
    void forRow (int y, int x0, int count, Fn&& fn) const
    {
        // Pixels are reached from the first one by pixelStride, so row padding and pixel size come
        // from the bitmap data.
        const auto* p = data.getPixelPointer (x0, y);

        if (data.pixelFormat == juce::Image::RGB)
        {
            for (int i = 0; i < count; ++i, p += data.pixelStride)
            {
                const auto* px = reinterpret_cast<const juce::PixelRGB*> (p);
                fn (i, px->getRed(), px->getGreen(), px->getBlue());
            }
        }
        else if (data.pixelFormat == juce::Image::ARGB)
        {
            for (int i = 0; i < count; ++i, p += data.pixelStride)
            {
                const auto* px = reinterpret_cast<const juce::PixelARGB*> (p);
                fn (i, px->getRed(), px->getGreen(), px->getBlue());
            }
        }
        else
        {
            // Any other format, such as single-channel, repeats its first byte as grey.
            for (int i = 0; i < count; ++i, p += data.pixelStride)
                fn (i, *p, *p, *p);
        }
    }

    juce::Image::BitmapData data;
};

// The pictures prepared here (copies, composed frames, masked and halved ones) are software
// images: they are read and written pixel by pixel, which costs nothing there and may mean a copy
// to and from the device on other native image types. Only the finished picture is converted
// (toNative).
juce::Image opaqueCopy (const juce::Image& decoded)
{
    // Alpha is forced to 255, so the copy is opaque whatever the decoder produced.
    juce::Image out (juce::Image::ARGB, decoded.getWidth(), decoded.getHeight(), false, juce::SoftwareImageType());
    const DecodedRows src (decoded);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < out.getHeight(); ++y)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y));
        src.forRow (y, 0, out.getWidth(), [row] (int x, juce::uint8 r, juce::uint8 g, juce::uint8 b) { row[x].setARGB (255, r, g, b); });
    }

    return out;
}

// Prepared pictures are kept in the platform's native image type; where that is the type they
// already have (software images on Linux), no copy is made.
juce::Image toNative (const juce::Image& img)
{
    // The native type's id is found once, by creating a 1x1 native image and asking its type.
    static const int nativeKind = juce::NativeImageType().create (juce::Image::ARGB, 1, 1, false)->createType()->getTypeID();

    // Null images and images already of the native type are returned as they are.
    if (img.isNull() || img.getPixelData()->createType()->getTypeID() == nativeKind)
        return img;

    return juce::NativeImageType().convert (img);
}

// A film keeps its six most recently used frames, and besides them every frame that is still held
// outside the cache: a control keeps the frame it shows, so controls that share a film (the
// drawer's knobs) never push each other's frames out, and a whole repaint decodes nothing again.
void trimFilmCache (std::list<std::pair<juce::String, juce::Image>>& cache)
{
    size_t unheld = 0;

    for (auto it = cache.begin(); it != cache.end();)
    {
        // A reference count above 1 means something besides the cache holds the image; held frames
        // are kept and not counted.
        const bool held = it->second.getReferenceCount() > 1;

        // The list runs from most to least recently used, so the seventh and later unheld frames,
        // the oldest, are erased.
        if (! held && ++unheld > framesPerFilmCache)
            it = cache.erase (it);
        else
            ++it;
    }
}

juce::String groupOf (const juce::String& name)
{
    const auto underscore = name.indexOfChar ('_');
    // For example, "plate_classic" gives "plate_"; a name without an underscore is its own group.
    return underscore < 0 ? name : name.substring (0, underscore + 1);
}

juce::Rectangle<float> rectFrom (const juce::var& v)
{
    // Needs at least four numbers (x, y, width, height); otherwise the rectangle is empty.
    if (const auto* a = v.getArray(); a != nullptr && a->size() >= 4)
        return { (float) (double) (*a)[0], (float) (double) (*a)[1], (float) (double) (*a)[2],
                 (float) (double) (*a)[3] };

    return {};
}
} // namespace

//==============================================================================
SpriteStore& SpriteStore::instance()
{
    // Built once, on first use, from the embedded resource list; C++ makes this static
    // initialisation happen only once across threads.
    static SpriteStore store ([]
    {
        std::vector<Resource> list;
        list.reserve ((size_t) MorvastUiAssets::namedResourceListSize);

        for (int i = 0; i < MorvastUiAssets::namedResourceListSize; ++i)
        {
            int size = 0;
            const char* data = MorvastUiAssets::getNamedResource (MorvastUiAssets::namedResourceList[i], size);

            // Resources that return no data are skipped.
            if (data != nullptr)
                list.push_back ({ MorvastUiAssets::originalFilenames[i], data, size });
        }

        return list;
    }());

    return store;
}

SpriteStore::SpriteStore (const std::vector<Resource>& resources)
{
    // Null data and negative sizes are skipped.
    for (const auto& r : resources)
        if (r.data != nullptr && r.size >= 0)
            registerResource (r.name, r.data, r.size);
}

void SpriteStore::registerResource (const juce::String& name, const char* data, int size)
{
    // The layout file is parsed into parts instead of being stored as an asset.
    if (name == "layout.json")
    {
        registerLayout (data, size);
        return;
    }

    const auto dot = name.lastIndexOfChar ('.');
    const auto extension = (dot < 0 ? name : name.substring (dot + 1)).toLowerCase();
    const auto stem = dot < 0 ? name : name.substring (0, dot);

    if (! stem.matchesWildcard ("*@?x", true))
        return;

    const auto scaleChars = stem.getLastCharacters (2);
    // "knob_gain@2x" gives scale 2 and base "knob_gain"; a non-digit before the x gives scale 0.
    const int scale = juce::CharacterFunctions::isDigit (scaleChars[0]) ? scaleChars.getIntValue() : 0;
    const auto base = stem.dropLastCharacters (3);

    if (extension == "jpg" || extension == "png")
    {
        // All scales of a name accumulate in one vector; pickScale chooses among them when a
        // picture is asked for.
        images[base].push_back ({ data, size, scale });
    }
    else if (extension == "qsp")
    {
        SpriteEntry entry;

        // A film that fails parsing is dropped without notice.
        if (parseSprite (data, size, scale, entry))
            sprites[base].push_back (entry);
    }
}

void SpriteStore::registerLayout (const char* data, int size)
{
    const auto text = juce::String::fromUTF8 (data, size);
    juce::var root;

    // A malformed layout leaves parts empty, so every part lookup returns null.
    if (juce::JSON::parse (text, root).failed())
        return;

    const auto* partsObject = root.getProperty ("parts", {}).getDynamicObject();

    if (partsObject == nullptr)
        return;

    // Each property of "parts" becomes a part under its name; missing fields stay zero or empty.
    for (const auto& property : partsObject->getProperties())
    {
        const auto& v = property.value;
        LayoutPart p;
        p.kind = v.getProperty ("kind", "").toString();

        if (const auto* c = v.getProperty ("centre", {}).getArray(); c != nullptr && c->size() >= 2)
            p.centre = { (float) (double) (*c)[0], (float) (double) (*c)[1] };

        p.radius = (float) (double) v.getProperty ("radius", 0.0);
        p.crop = rectFrom (v.getProperty ("crop", {}));
        p.body = rectFrom (v.getProperty ("body", {}));
        p.frames = (int) v.getProperty ("frames", 0);

        if (const auto* a = v.getProperty ("angles", {}).getArray())
            for (const auto& angle : *a)
                p.angles.push_back ((float) (double) angle);

        // A later part with the same name replaces the earlier one.
        parts[property.name.toString()] = std::move (p);
    }
}

bool SpriteStore::parseSprite (const char* data, std::int64_t size, int scale, SpriteEntry& entry)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (data);

    // The file must hold the full header and start with the magic "QSP1".
    if (bytes == nullptr || size < qspHeaderBytes || std::memcmp (bytes, "QSP1", 4) != 0)
        return false;

    const auto frameCount = readS32 (bytes + 4);
    const auto width = readS32 (bytes + 8);
    const auto height = readS32 (bytes + 12);
    const auto alphaMode = readS32 (bytes + 16);

    // These limits keep 2 * width and the 64-bit offset arithmetic below in range.
    if (frameCount <= 0 || width <= 0 || height <= 0 || width > maxFrameSide || height > maxFrameSide)
        return false;

    // The offset table and the payload length must lie inside the file.
    const auto tableEnd = qspHeaderBytes + 4 * (std::int64_t) frameCount + 4;

    // For 3 frames, the header and table take 20 + 12 + 4 = 36 bytes before the payload.
    if (tableEnd > size)
        return false;

    const auto payloadBytes = size - tableEnd;
    const auto* table = bytes + qspHeaderBytes;
    // The final table entry is the payload length; bytes past it are ignored.
    const std::int64_t payloadLength = readU32 (table + 4 * (size_t) frameCount);

    if (payloadLength > payloadBytes)
        return false;

    // Every frame starts where the previous one ended, ends inside the payload and is a complete
    // JPEG stream of the film's size.
    const auto* payload = bytes + tableEnd;

    // The first frame must start at payload offset 0.
    if (readU32 (table) != 0)
        return false;

    for (int f = 0; f < frameCount; ++f)
    {
        const std::int64_t start = readU32 (table + 4 * (size_t) f);
        const std::int64_t end = readU32 (table + 4 * ((size_t) f + 1));

        // end - start < 4 also catches an end before its start, so offsets can never run
        // backwards.
        if (end > payloadLength || end - start < 4)
            return false;

        // Alpha modes 0 and 2 store frames at the film's width. Any other mode stores colour and
        // alpha side by side, so its JPEG must be twice as wide.
        if (! isSafeJpeg (payload + start, (size_t) (end - start), alphaMode == 0 || alphaMode == 2 ? width : 2 * width, height))
            return false;
    }

    // The entry keeps pointers into the given data; nothing is copied.
    entry.frameOffsets = table;
    entry.payload = payload;
    entry.payloadBytes = payloadBytes;
    entry.frameCount = frameCount;
    entry.width = width;
    entry.height = height;
    entry.alphaMode = alphaMode;
    entry.scale = scale;
    return true;
}

//==============================================================================
const LayoutPart* SpriteStore::part (const juce::String& name) const
{
    const auto it = parts.find (name);
    return it == parts.end() ? nullptr : &it->second;
}

juce::Point<int> SpriteStore::targetSize (int entryScale, juce::Rectangle<float> area, float scale)
{
    // The entry's scale is capped by the display scale: a 40x30 area, entry scale 2 and display
    // scale 1.5 give 60x45. Each side is at least 1 pixel.
    const double m = std::min ((double) entryScale, (double) scale);
    return { std::max (1, roundHalfEven (area.getWidth() * m)), std::max (1, roundHalfEven (area.getHeight() * m)) };
}

juce::Image SpriteStore::decodeFrame (const SpriteEntry& e, int frame)
{
    if (e.frameCount <= 0 || e.frameOffsets == nullptr)
        return {};

    // Out-of-range frame numbers clamp to the first or last frame.
    const int f = juce::jlimit (0, e.frameCount - 1, frame);
    const auto [start, end] = frameRange (e, f);
    const auto decoded = juce::ImageFileFormat::loadFrom (e.payload + start, (size_t) (end - start));

    if (! decoded.isValid())
        return {};

    if (e.alphaMode == 0)
        return opaqueCopy (decoded);

    const int w = e.width;
    const int h = e.height;

    // Mode 2 turns the red channel into alpha over black.
    if (e.alphaMode == 2)
    {
        if (decoded.getWidth() < w || decoded.getHeight() < h)
            return {};

        juce::Image out (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        const DecodedRows src (decoded);
        juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < h; ++y)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y));
            // With black colour, the pixel is already valid premultiplied ARGB.
            src.forRow (y, 0, w, [row] (int x, juce::uint8 r, juce::uint8, juce::uint8) { row[x].setARGB (r, 0, 0, 0); });
        }

        return out;
    }

    // Colour on the left, alpha (as grey) on the right.
    if (decoded.getWidth() < 2 * w || decoded.getHeight() < h)
        return {};

    juce::Image out (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const DecodedRows src (decoded);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    std::vector<juce::uint8> alpha ((size_t) w);

    for (int y = 0; y < h; ++y)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*> (dst.getLinePointer (y));
        // The alpha of each column is read first from the right half, x from w to 2w - 1.
        src.forRow (y, w, w, [&alpha] (int x, juce::uint8, juce::uint8 g, juce::uint8) { alpha[(size_t) x] = g; });
        src.forRow (y, 0, w, [row, &alpha] (int x, juce::uint8 r, juce::uint8 g, juce::uint8 b)
        {
            const auto a = alpha[(size_t) x];
            // PixelARGB is premultiplied, so colour is clamped to alpha to keep the pixel valid.
            row[x].setARGB (a, std::min (r, a), std::min (g, a), std::min (b, a));
        });
    }

    return out;
}

juce::Image SpriteStore::downsize (juce::Image img, int width, int height)
{
    if (! img.isValid())
        return img;

    // Halves with a box filter while both sides are at least twice the target: 400x300 toward
    // 90x70 goes to 200x150, then 100x75, then stops.
    while (img.getWidth() >= 2 * width && img.getHeight() >= 2 * height)
    {
        // With odd sizes, the last row or column is dropped.
        const int hw = img.getWidth() / 2;
        const int hh = img.getHeight() / 2;
        juce::Image half (juce::Image::ARGB, hw, hh, false, juce::SoftwareImageType());
        const juce::Image::BitmapData src (img, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dst (half, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < hh; ++y)
        {
            const auto* row0 = src.getLinePointer (2 * y);
            const auto* row1 = src.getLinePointer (2 * y + 1);
            auto* out = dst.getLinePointer (y);

            for (int x = 0; x < hw; ++x)
            {
                const auto* a = row0 + 2 * x * src.pixelStride;
                const auto* b = row1 + 2 * x * src.pixelStride;
                auto* o = out + x * dst.pixelStride;

                for (int c = 0; c < 4; ++c)
                    o[c] = (juce::uint8) ((a[c] + a[c + src.pixelStride] + b[c] + b[c + src.pixelStride] + 2) / 4);
            }
        }

        img = half;
    }

    // When halving lands exactly on the target, no resampling is needed.
    if (img.getWidth() == width && img.getHeight() == height)
        return img;

    // The rest of the scaling is resampled at high quality into a cleared image.
    juce::Image out (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (img, juce::AffineTransform::scale ((float) width / (float) img.getWidth(),
                                                               (float) height / (float) img.getHeight()));
    return out;
}

//==============================================================================
juce::Image SpriteStore::spriteFrame (const juce::String& name, int frame, juce::Rectangle<float> area,
                                      float scale, const juce::String& maskName)
{
    const auto found = sprites.find (name);

    if (found == sprites.end())
        return {};

    // pickScale chooses the entry for this display scale; when it finds none, nothing is returned.
    const auto* e = pickScale (found->second, scale);

    if (e == nullptr)
        return {};

    const int f = juce::jlimit (0, e->frameCount - 1, frame);
    const auto size = targetSize (e->scale, area, scale);
    // The key combines frame, entry scale and target size, for example "5|2|60|45".
    const auto key = numberText (f) + "|" + numberText (e->scale) + "|" + numberText (size.x) + "|" + numberText (size.y);

    // The first request for a film creates its empty list.
    auto& cache = frameCache[name];

    for (auto it = cache.begin(); it != cache.end(); ++it)
    {
        if (it->first == key)
        {
            // A hit moves to the front, which marks it as most recently used.
            cache.splice (cache.begin(), cache, it);
            return cache.front().second;
        }
    }

    auto img = decodeFrame (*e, f);
    // Every decode attempt is counted, including failed ones.
    ++decodeCount;

    if (! img.isValid())
        return {};

    if (maskName.isNotEmpty())
    {
        const auto maskFound = sprites.find (maskName);
        const auto* me = maskFound == sprites.end() ? nullptr : pickScale (maskFound->second, (float) e->scale);

        // The mask applies only when a film of that name at the frame's entry scale has the same
        // frame size; otherwise the frame stays unmasked.
        if (me != nullptr && me->width == e->width && me->height == e->height)
        {
            const auto mask = decodeFrame (*me, 0);
            ++decodeCount;

            if (mask.isValid())
            {
                const int w = std::min ({ e->width, img.getWidth(), mask.getWidth() });
                const int h = std::min ({ e->height, img.getHeight(), mask.getHeight() });
                const juce::Image::BitmapData m (mask, juce::Image::BitmapData::readOnly);
                juce::Image::BitmapData d (img, juce::Image::BitmapData::readWrite);

                for (int y = 0; y < h; ++y)
                {
                    const auto* maskRow = reinterpret_cast<const juce::PixelARGB*> (m.getLinePointer (y));
                    auto* row = reinterpret_cast<juce::PixelARGB*> (d.getLinePointer (y));

                    for (int x = 0; x < w; ++x)
                    {
                        // The mask's alpha replaces the frame's alpha, and colour is clamped to it
                        // so the pixel stays premultiplied.
                        const auto a = maskRow[x].getAlpha();
                        auto& p = row[x];
                        p.setARGB (a, std::min (p.getRed(), a), std::min (p.getGreen(), a), std::min (p.getBlue(), a));
                    }
                }
            }
        }
    }

    cache.emplace_front (key, toNative (downsize (std::move (img), size.x, size.y))); // the cache holds it alone
    trimFilmCache (cache);
    // The returned image shares pixels with the cache entry and raises its reference count, so
    // trimFilmCache keeps it while the caller holds it.
    return cache.front().second;
}

juce::Image SpriteStore::partFrame (const juce::String& name, int frame, float scale)
{
    const auto* p = part (name);

    if (p == nullptr)
        return {};

    // Knobs are drawn into their body rectangle through the film "<name>_mask"; all other kinds
    // use their crop rectangle, unmasked.
    if (p->kind == "knob")
        return spriteFrame (name, frame, p->body, scale, name + "_mask");

    return spriteFrame (name, frame, p->crop, scale, {});
}

juce::Image SpriteStore::partShadow (const juce::String& name, float scale)
{
    const auto* p = part (name);

    // Only knobs have shadows: frame 0 of the film "<name>_shadow", fitted to the crop rectangle.
    if (p == nullptr || p->kind != "knob")
        return {};

    return spriteFrame (name + "_shadow", 0, p->crop, scale, {});
}

juce::Image SpriteStore::image (const juce::String& name, juce::Rectangle<float> area, float scale)
{
    const auto found = images.find (name);

    if (found == images.end())
        return {};

    const auto* e = pickScale (found->second, scale);

    if (e == nullptr)
        return {};

    const auto size = targetSize (e->scale, area, scale);
    // For example, "plate_silk@2|1000|520".
    const auto key = name + "@" + numberText (e->scale) + "|" + numberText (size.x) + "|" + numberText (size.y);

    if (const auto hit = imageCache.find (key); hit != imageCache.end())
        return hit->second;

    const auto* bytes = reinterpret_cast<const std::uint8_t*> (e->data);
    // Data starting with FF D8 is treated as JPEG and must pass isSafeJpeg without a size check;
    // other data, such as PNG, goes straight to the loader.
    const bool jpeg = e->size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
    const auto decoded = jpeg && ! isSafeJpeg (bytes, (size_t) e->size, 0, 0) ? juce::Image()
                                                                             : juce::ImageFileFormat::loadFrom (e->data, (size_t) e->size);
    ++decodeCount;
    juce::Image img;

    // A failed decode still yields a valid, transparent picture of the target size, flagged below
    // so hasPicture rejects it.
    if (decoded.isValid())
        img = downsize (opaqueCopy (decoded), size.x, size.y);
    else
        img = juce::Image (juce::Image::ARGB, size.x, size.y, true, juce::SoftwareImageType());

    img = toNative (img);

    if (! decoded.isValid())
        img.getProperties()->set (undecodedProperty, true);

    auto& keys = imageKeys[groupOf (name)];
    keys.push_back (key);

    // Only the four newest keys of a group are kept; pictures already handed out stay usable,
    // because images share their data.
    while (keys.size() > sizesPerImageGroup)
    {
        imageCache.erase (keys.front());
        keys.erase (keys.begin());
    }

    imageCache[key] = img;
    return img;
}

juce::Image SpriteStore::plate (int index, float scale)
{
    static const char* const names[] = { "plate_classic", "plate_punch", "plate_silk", "plate_air" };
    // The index is clamped to 0..3, so any int picks one of the four plates; a plate spans
    // 1000x520 layout units.
    return image (names[juce::jlimit (0, 3, index)], { 0.0f, 0.0f, 1000.0f, 520.0f }, scale);
}

void SpriteStore::drawSnapped (juce::Graphics& g, juce::Component& component, const juce::Image& img,
                               juce::Rectangle<float> area, float scale, float opacity)
{
    if (! img.isValid() || opacity <= 0.0f)
        return;

    // The reference is the editor or, without one, the topmost parent.
    juce::Component* root = component.findParentComponentOfClass<juce::AudioProcessorEditor>();

    if (root == nullptr)
    {
        root = &component;

        while (root->getParentComponent() != nullptr)
            root = root->getParentComponent();
    }

    if (root != &component)
    {
        const float r = juce::Component::getApproximateScaleFactorForComponent (&component)
                        / std::max (juce::Component::getApproximateScaleFactorForComponent (root), 0.001f);
        // k is device pixels per root unit. With scale 2 and r = 1, an x of 10.3 becomes
        // round(20.6) / 2 = 10.5, on a whole device pixel.
        const float k = scale / std::max (r, 0.001f);
        auto p = root->getLocalPoint (&component, area.getPosition());
        p = { std::round (p.x * k) / k, std::round (p.y * k) / k };
        area.setPosition (component.getLocalPoint (root, p));
    }

    g.setOpacity (opacity);
    // The image is stretched to the area's size, then moved to its position.
    g.drawImageTransformed (img, juce::AffineTransform::scale (area.getWidth() / (float) img.getWidth(),
                                                               area.getHeight() / (float) img.getHeight())
                                     .translated (area.getX(), area.getY()));
    // Opacity is reset so later drawing on g is not faded.
    g.setOpacity (1.0f);
}

bool SpriteStore::hasPicture (const juce::Image& img)
{
    return img.isValid() && ! img.getProperties()->contains (undecodedProperty);
}

void SpriteStore::clearCaches()
{
    // Images already handed out keep working; only later requests decode again.
    imageCache.clear();
    imageKeys.clear();
    frameCache.clear();
}
} // namespace morvast::ui
