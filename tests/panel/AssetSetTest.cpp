// The three embedded resource sets: their lists, identifiers and lookups, the fonts, the logos,
// layout.json and every film and picture the panel draws.

#include "editor/panel/SpriteStore.h"

#include <MorvastFonts.h>
#include <MorvastLogos.h>
#include <MorvastUiAssets.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using morvast::ui::SpriteStore;

namespace
{
// Bundles one embedded set's list, its size and its two lookup functions, so the parameterised
// tests below run the same checks over the fonts, the logos and the UI set.
struct ResourceSet
{
    // Printed as the parameter's label and used as the instance suffix. The foreign-identifier
    // test also compares it to tell one set from another.
    const char* name;
    bool identifierOrder; // the UI set lists its files by identifier, the others by file name
    // Count of entries in both arrays, which are index-aligned: identifiers[i] names the data that
    // came from fileNames[i].
    int size;
    const char** identifiers;
    const char** fileNames;
    // Takes an identifier and writes the data's byte count through the reference. The tests
    // require nullptr and a size of 0 for any name the set does not hold.
    const char* (*find) (const char*, int&);
    // Maps an identifier back to the file it came from. The tests expect nullptr for an identifier
    // of another set.
    const char* (*fileNameOf) (const char*);
};

// The font and logo sets list their entries in file-name order, so identifierOrder is false for
// both.
const ResourceSet fontSet { "fonts", false, MorvastFonts::namedResourceListSize, MorvastFonts::namedResourceList,
                            MorvastFonts::originalFilenames, MorvastFonts::getNamedResource,
                            MorvastFonts::getNamedResourceOriginalFilename };
const ResourceSet logoSet { "logos", false, MorvastLogos::namedResourceListSize, MorvastLogos::namedResourceList,
                            MorvastLogos::originalFilenames, MorvastLogos::getNamedResource,
                            MorvastLogos::getNamedResourceOriginalFilename };
// Only this set is checked for ascending identifier order rather than file-name order.
const ResourceSet uiSet { "ui", true, MorvastUiAssets::namedResourceListSize, MorvastUiAssets::namedResourceList,
                          MorvastUiAssets::originalFilenames, MorvastUiAssets::getNamedResource,
                          MorvastUiAssets::getNamedResourceOriginalFilename };

// The identifier rule: "." becomes "_", "@" and "-" are dropped.
std::string identifierFor (std::string fileName)
{
    // Other characters, spaces included, pass through unchanged. Example: "Barlow-Bold.ttf" drops
    // the '-' and turns the '.' into '_', giving "BarlowBold_ttf"; "morvast-symbol-app-icon.svg"
    // gives "morvastsymbolappicon_svg", the name the app-icon test looks up.
    std::string id;

    for (char c : fileName)
    {
        if (c == '.')
            id += '_';
        else if (c != '@' && c != '-')
            id += c;
    }

    return id;
}

// Computes h = 31·h + c over the bytes, with each char sign-extended first, so bytes above 127
// count as negative. Unsigned arithmetic makes the wrap modulo 2^32 defined before the result is
// reinterpreted as signed. Example: "ab" gives 31·97 + 98 = 3105.
std::int32_t lookupHash (const char* s)
{
    std::uint32_t h = 0;

    for (; *s != 0; ++s)
        h = 31u * h + (std::uint32_t) (std::int32_t) (signed char) *s;

    return (std::int32_t) h;
}

// Lets GoogleTest print a parameter by its set name in failure messages instead of as raw bytes.
void PrintTo (const ResourceSet& set, std::ostream* os)
{
    *os << set.name;
}

//==============================================================================
class ResourceSets : public testing::TestWithParam<ResourceSet>
{
};

// For each entry, checks five things: the identifier follows identifierFor's rule, it is unique,
// its hash is unique within the set, the list keeps its order, and both lookups lead back to the
// entry's own data and file name.
TEST_P (ResourceSets, IdentifiersFollowTheRuleAreInListOrderAndLookUpTheirOwnData)
{
    const auto& set = GetParam();
    std::set<std::string> ids;
    std::set<std::int32_t> hashes;

    for (int i = 0; i < set.size; ++i)
    {
        // Copied into a std::string so equality and ordering compare content, not pointers.
        const std::string id = set.identifiers[i];
        SCOPED_TRACE (id);
        EXPECT_EQ (id, identifierFor (set.fileNames[i]));
        EXPECT_TRUE (ids.insert (id).second) << "duplicate identifier";
        // The lookup trusts the hash alone, so no two identifiers of a set may share one.
        EXPECT_TRUE (hashes.insert (lookupHash (id.c_str())).second) << "hash shared with another identifier";

        // Each entry is compared with the one before it, so the whole list must be strictly
        // ascending with no ties. std::string orders by byte value, so uppercase letters sort
        // before lowercase ones.
        if (i > 0 && set.identifierOrder)
        {
            EXPECT_LT (std::string (set.identifiers[i - 1]), id) << "list not in identifier order";
        }
        else if (i > 0)
        {
            EXPECT_LT (std::string (set.fileNames[i - 1]), std::string (set.fileNames[i])) << "list not in file name order";
        }

        // Starts at -1 so a lookup that never writes the size also fails the check that it is
        // positive.
        int size = -1;
        const char* data = set.find (id.c_str(), size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        EXPECT_STREQ (set.fileNameOf (id.c_str()), set.fileNames[i]);
    }
}

// Every file name of all three sets must miss in this set. Identifiers of the other two sets must
// also miss, in both lookups.
TEST_P (ResourceSets, FileNamesAndForeignIdentifiersFindNothing)
{
    const auto& set = GetParam();

    for (const auto* other : { &fontSet, &logoSet, &uiSet })
    {
        for (int i = 0; i < other->size; ++i)
        {
            // Reset to -1 before each lookup to prove that a miss actively writes 0.
            int size = -1;

            // A file name is never an identifier (every one has a "."), in any set.
            EXPECT_EQ (set.find (other->fileNames[i], size), nullptr) << other->fileNames[i];
            EXPECT_EQ (size, 0);

            // The set's own identifiers are skipped here because the first test requires them to
            // be found.
            if (std::string (other->name) != set.name)
            {
                size = -1;
                EXPECT_EQ (set.find (other->identifiers[i], size), nullptr) << other->identifiers[i];
                EXPECT_EQ (size, 0);
                EXPECT_EQ (set.fileNameOf (other->identifiers[i]), nullptr);
            }
        }
    }
}

// Each set becomes one instance, named by the lambda after its set name ("fonts", "logos", "ui"),
// which are valid GoogleTest names.
INSTANTIATE_TEST_SUITE_P (Embedded, ResourceSets, testing::Values (fontSet, logoSet, uiSet),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (Fonts, SevenBarlowFilesInListOrderThatLoadAsTypefaces)
{
    // Listed in byte order of the file names, as fontSet's order flag requires: '-' sorts before
    // 'C', so every "Barlow-" file comes before every "BarlowCondensed-" file.
    const std::vector<std::string> expected { "Barlow-Bold.ttf",           "Barlow-Regular.ttf",          "Barlow-SemiBold.ttf",
                                              "BarlowCondensed-Black.ttf", "BarlowCondensed-Bold.ttf",    "BarlowCondensed-Regular.ttf",
                                              "BarlowCondensed-SemiBold.ttf" };
    ASSERT_EQ (MorvastFonts::namedResourceListSize, (int) expected.size());

    for (int i = 0; i < MorvastFonts::namedResourceListSize; ++i)
    {
        EXPECT_EQ (MorvastFonts::originalFilenames[i], expected[(size_t) i]);
        int size = 0;
        const char* data = MorvastFonts::getNamedResource (MorvastFonts::namedResourceList[i], size);
        ASSERT_NE (data, nullptr);
        // Each font file must be larger than 50000 bytes.
        EXPECT_GT (size, 50000) << expected[(size_t) i];
        // A null typeface here means the bytes did not load as a font.
        EXPECT_NE (juce::Typeface::createSystemTypefaceFor (data, (size_t) size), nullptr) << expected[(size_t) i];
    }
}

// The top bar's keys use → ↶ ↷ ☰ ⟲, which Barlow lacks: each must still put ink on the screen,
// through the fallback font the machine provides.
TEST (Fonts, SymbolsMissingFromBarlowStillDraw)
{
    int size = 0;
    // The identifier identifierFor produces for "BarlowCondensed-Bold.ttf".
    const char* data = MorvastFonts::getNamedResource ("BarlowCondensedBold_ttf", size);
    ASSERT_NE (data, nullptr);
    const juce::Font font (juce::FontOptions (juce::Typeface::createSystemTypefaceFor (data, (size_t) size)).withPointHeight (24.0f));

    for (juce::juce_wchar symbol : { 0x2192, 0x21b6, 0x21b7, 0x2630, 0x27f2 })
    {
        // A 48×48 ARGB image cleared to transparent, so any alpha later found comes from the drawn
        // glyph.
        juce::Image img (juce::Image::ARGB, 48, 48, true);
        {
            // The Graphics context lives in the inner block, so it is released before the pixels
            // are read below.
            juce::Graphics g (img);
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawText (juce::String::charToString (symbol), img.getBounds(), juce::Justification::centred, false);
        }

        // Counts pixels with alpha above 128 of 255. More than 12 such pixels means the symbol
        // left visible ink in the 48×48 image.
        int inked = 0;

        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                inked += img.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

        // The failure label names the code point in hex, e.g. "U+2192".
        EXPECT_GT (inked, 12) << "U+" << juce::String::toHexString ((int) symbol);
    }
}

//==============================================================================
TEST (Logos, SvgDrawingsOfTheGivenViewBoxesWithoutText)
{
    // One row per logo: file name, viewBox width and height, and a colour its SVG text must
    // contain.
    struct Logo
    {
        const char* fileName;
        float width, height;
        const char* colour;
    };
    const Logo logos[] = { { "morvast-symbol-app-icon.svg", 256, 256, "#172036" },
                           { "morvast-wordmark-small-reversed.svg", 1062, 256, "#F4F1EA" },
                           { "vellun-horizontal-reversed.svg", 884, 256, "#F4F1EA" } };
    // The loop below indexes three rows, so the list must hold exactly three logos.
    ASSERT_EQ (MorvastLogos::namedResourceListSize, 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto& expected = logos[i];
        SCOPED_TRACE (expected.fileName);
        EXPECT_STREQ (MorvastLogos::originalFilenames[i], expected.fileName);
        int size = 0;
        const char* data = MorvastLogos::getNamedResource (MorvastLogos::namedResourceList[i], size);
        ASSERT_NE (data, nullptr);
        // Decoded with the explicit byte count, so the text does not depend on a terminator after
        // the data.
        const auto text = juce::String::fromUTF8 (data, size);
        // SVG <text> elements are drawn with whatever fonts are available, so letters drawn as
        // paths look the same on every machine.
        EXPECT_FALSE (text.contains ("<text")) << "letters must be paths";
        // Case-insensitive, so "#f4f1ea" and "#F4F1EA" both pass.
        EXPECT_TRUE (text.containsIgnoreCase (expected.colour));

        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        // A viewBox reads "minX minY width height"; after splitting on spaces, tokens 2 and 3 are
        // the width and height.
        const auto viewBox = juce::StringArray::fromTokens (xml->getStringAttribute ("viewBox"), " ", "");
        ASSERT_EQ (viewBox.size(), 4);
        EXPECT_EQ (viewBox[2].getFloatValue(), expected.width);
        EXPECT_EQ (viewBox[3].getFloatValue(), expected.height);

        const auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr);
        const auto bounds = drawable->getDrawableBounds();
        // The drawing must span more than 30% of the viewBox width, e.g. more than 76.8 for the
        // 256-wide icon. It must also stay inside the viewBox, with half a unit of slack at each
        // edge.
        EXPECT_GT (bounds.getWidth(), 0.3f * expected.width);
        EXPECT_TRUE (juce::Rectangle<float> (0, 0, expected.width, expected.height).expanded (0.5f).contains (bounds));
    }
}

TEST (Logos, AppIconIsARoundedNavyTile)
{
    int size = 0;
    const char* data = MorvastLogos::getNamedResource ("morvastsymbolappicon_svg", size);
    ASSERT_NE (data, nullptr);
    const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
    ASSERT_NE (xml, nullptr);
    // Only a direct child of the root element named "rect" is found.
    const auto* rect = xml->getChildByName ("rect");
    ASSERT_NE (rect, nullptr);
    // Compared as strings, so the attribute must be written exactly "57.6" and "256", not an equal
    // number in another form.
    EXPECT_EQ (rect->getStringAttribute ("rx"), "57.6");
    EXPECT_EQ (rect->getStringAttribute ("fill").toUpperCase(), "#172036");
    EXPECT_EQ (rect->getStringAttribute ("width"), "256");
}

//==============================================================================
// layout.json: every part's kind, centre, radius, crop, body, frame count and angles as the
// panel is laid out.
struct ExpectedPart
{
    // One row per part of layout.json, in the file's order, since the first layout test compares
    // by index.
    const char* name;
    const char* kind;
    // Centre and radius in panel units, the same units as crop and body.
    float cx, cy, radius;
    // Crop as x, y, width, height.
    std::array<float, 4> crop;
    std::array<float, 4> body; // all zero: none
    int frames;
    // Empty for every kind except "switch", where it holds one angle per frame.
    std::vector<float> angles;
};

const std::vector<ExpectedPart>& expectedParts()
{
    // Built once and returned by reference. Example: gain's centre (232, 75) lies 40 right of and
    // 43 below its body's top-left (192, 32).
    static const std::vector<ExpectedPart> parts {
        { "gain", "knob", 232, 75, 34, { 184, 24, 168, 136 }, { 192, 32, 88, 88 }, 128, {} },
        { "ratio", "knob", 376, 75, 34, { 328, 24, 168, 136 }, { 336, 32, 88, 88 }, 128, {} },
        { "threshold", "knob", 520, 75, 34, { 472, 24, 168, 136 }, { 480, 32, 88, 88 }, 128, {} },
        { "attack", "knob", 232, 203, 34, { 184, 152, 168, 136 }, { 192, 160, 88, 88 }, 128, {} },
        { "release", "knob", 376, 203, 34, { 328, 152, 168, 136 }, { 336, 160, 88, 88 }, 128, {} },
        { "mix", "knob", 845, 203, 22, { 812, 168, 112, 96 }, { 816, 172, 64, 64 }, 128, {} },
        { "meter", "switch", 637, 75, 15, { 596, 32, 136, 112 }, {}, 3, { -55, 0, 55 } },
        { "armode", "switch", 520, 203, 15, { 480, 160, 136, 112 }, {}, 3, { -55, 0, 55 } },
        { "extsc", "switch", 635, 203, 15, { 592, 160, 136, 112 }, {}, 2, { -40, 40 } },
        { "character", "switch", 128, 224, 15, { 88, 184, 136, 112 }, {}, 4, { -60, -20, 20, 60 } },
        { "bypass", "lever", 116, 64, 8, { 84, 32, 104, 88 }, {}, 2, {} },
        { "link", "knob", 440, 316, 10, { 420, 296, 64, 56 }, { 424, 300, 40, 40 }, 128, {} },
        { "mini", "knob", 568, 404, 14, { 544, 380, 72, 56 }, { 548, 384, 48, 48 }, 128, {} },
        { "push", "push", 70, 316, 7.6f, { 52, 300, 40, 40 }, {}, 2, {} },
    };
    return parts;
}

juce::var embeddedLayout()
{
    int size = 0;
    // The identifier identifierFor gives for "layout.json".
    const char* data = MorvastUiAssets::getNamedResource ("layout_json", size);
    // EXPECT rather than ASSERT, since ASSERT cannot return a value. On a miss an empty var is
    // returned, and the caller's isObject check fails.
    EXPECT_NE (data, nullptr);
    return data == nullptr ? juce::var() : juce::JSON::parse (juce::String::fromUTF8 (data, size));
}

TEST (LayoutJson, TopLevelKeysAndPartsInTableOrder)
{
    const auto root = embeddedLayout();
    ASSERT_TRUE (root.isObject());
    const auto* panel = root["panel"].getArray();
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (panel->size(), 2);
    // The panel's size, 1000×520, equals the @1x size of each plate picture tested below.
    EXPECT_EQ ((double) (*panel)[0], 1000.0);
    EXPECT_EQ ((double) (*panel)[1], 520.0);
    EXPECT_EQ ((double) root["face"], 275.0);
    EXPECT_EQ ((double) root["strip"], 64.0);
    EXPECT_EQ ((double) root["drawer"], 181.0);

    // The loop matches properties to table rows by index, so it relies on the parsed object
    // keeping the file's key order.
    const auto* parts = root["parts"].getDynamicObject();
    ASSERT_NE (parts, nullptr);
    ASSERT_EQ (parts->getProperties().size(), (int) expectedParts().size());

    for (int i = 0; i < parts->getProperties().size(); ++i)
    {
        const auto& e = expectedParts()[(size_t) i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (parts->getProperties().getName (i).toString(), e.name);
        const auto& p = parts->getProperties().getValueAt (i);
        EXPECT_EQ (p["kind"].toString(), e.kind);
        // A non-zero body width is the table's mark of a body. Of the table's rows, only knob rows
        // have one.
        EXPECT_EQ (p.hasProperty ("body"), e.body[2] > 0) << "body only for knobs";
        EXPECT_EQ (p.hasProperty ("angles"), ! e.angles.empty()) << "angles only for switches";
    }
}

TEST (LayoutJson, EveryPartRecordEqualsTheTable)
{
    // Checks the parsed records the store holds, rather than the raw JSON.
    const auto& store = SpriteStore::instance();
    ASSERT_EQ (store.parts.size(), expectedParts().size());

    for (const auto& e : expectedParts())
    {
        SCOPED_TRACE (e.name);
        const auto* p = store.part (e.name);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->kind, e.kind);
        EXPECT_EQ (p->centre, juce::Point<float> (e.cx, e.cy));
        // FLOAT_EQ tolerates a few units in the last place, for radii such as 7.6 that have no
        // exact binary form.
        EXPECT_FLOAT_EQ (p->radius, e.radius);
        EXPECT_EQ (p->crop, juce::Rectangle<float> (e.crop[0], e.crop[1], e.crop[2], e.crop[3]));
        EXPECT_EQ (p->body, juce::Rectangle<float> (e.body[0], e.body[1], e.body[2], e.body[3]));
        EXPECT_EQ (p->frames, e.frames);
        // Vector equality requires the same length and exactly equal angles, so an empty vector
        // matches only a part with no angles.
        EXPECT_EQ (p->angles, e.angles);
    }
}

//==============================================================================
// Every film the UI set must hold: frames, alpha mode, frame size at @1x.
struct ExpectedFilm
{
    // Resource base name, without any scale suffix.
    std::string base;
    // Frame count, alpha mode and @1x frame size. In this table knob films use mode 0, masks and
    // shadows mode 2, and switch, lever and push films mode 1.
    int frames, mode, width, height;
};

// The table holds 30 films: 5 knobs with three films each, plus 15 more. At three scales that
// makes 90 entries, the count checked by the next test.
std::vector<ExpectedFilm> expectedFilms()
{
    std::vector<ExpectedFilm> films;

    for (const char* knob : { "gain", "ratio", "threshold", "attack", "release" })
    {
        // A knob film's frame size is its part's body size, and its shadow's size is the part's
        // crop; a later test checks this against the layout.
        films.push_back ({ knob, 128, 0, 88, 88 });
        films.push_back ({ std::string (knob) + "_mask", 1, 2, 88, 88 });
        films.push_back ({ std::string (knob) + "_shadow", 1, 2, 168, 136 });
    }

    films.insert (films.end(), { { "mix", 128, 0, 64, 64 },     { "mix_mask", 1, 2, 64, 64 },   { "mix_shadow", 1, 2, 112, 96 },
                                 { "mini", 128, 0, 48, 48 },    { "mini_mask", 1, 2, 48, 48 },  { "mini_shadow", 1, 2, 72, 56 },
                                 { "link", 128, 0, 40, 40 },    { "link_mask", 1, 2, 40, 40 },  { "link_shadow", 1, 2, 64, 56 },
                                 { "meter", 3, 1, 136, 112 },   { "armode", 3, 1, 136, 112 },   { "extsc", 2, 1, 136, 112 },
                                 { "character", 4, 1, 136, 112 }, { "bypass", 2, 1, 104, 88 }, { "push", 2, 1, 40, 40 } });
    return films;
}

TEST (UiAssets, ExactlyTheListedFilesRegister)
{
    // The 90 film entries and 15 picture entries (5 pictures at three scales) come to 105, one
    // less than this count.
    EXPECT_EQ (MorvastUiAssets::namedResourceListSize, 106);
    const auto& store = SpriteStore::instance();
    EXPECT_EQ (store.sprites.size(), 30u);
    EXPECT_EQ (store.images.size(), 5u);

    size_t qspFiles = 0;

    // Each map value holds one entry per scale, so the sum counts every registered film file.
    for (const auto& [name, entries] : store.sprites)
        qspFiles += entries.size();

    EXPECT_EQ (qspFiles, 90u);
}

TEST (UiAssets, EveryFilmHasItsFramesModeAndSizeAtEachScaleAndEveryFrameDecodes)
{
    const auto& store = SpriteStore::instance();

    for (const auto& e : expectedFilms())
    {
        const auto found = store.sprites.find (e.base);
        ASSERT_NE (found, store.sprites.end()) << e.base;
        const auto& entries = found->second;
        // Three entries per film, indexed scale − 1, for @1x, @2x and @3x.
        ASSERT_EQ (entries.size(), 3u) << e.base;

        for (int s = 1; s <= 3; ++s)
        {
            const auto& entry = entries[(size_t) s - 1];
            SCOPED_TRACE (e.base + "@" + std::to_string (s) + "x");
            EXPECT_EQ (entry.scale, s) << "entries stand @1x, @2x, @3x";
            EXPECT_EQ (entry.frameCount, e.frames);
            EXPECT_EQ (entry.alphaMode, e.mode);
            // Sizes scale linearly: gain's 88×88 frame is 264×264 at @3x.
            EXPECT_EQ (entry.width, e.width * s);
            EXPECT_EQ (entry.height, e.height * s);

            for (int f = 0; f < entry.frameCount; ++f)
            {
                // Every frame decodes to a picture of the film's size: an opaque frame as it
                // is, a two-half frame to its left half.
                const auto img = SpriteStore::decodeFrame (entry, f);
                ASSERT_TRUE (img.isValid()) << "frame " << f;
                EXPECT_EQ (img.getWidth(), entry.width) << "frame " << f;
                EXPECT_EQ (img.getHeight(), entry.height) << "frame " << f;
            }
        }
    }
}

TEST (UiAssets, PicturesHaveTheirLogicalSizeTimesTheirScale)
{
    const auto& store = SpriteStore::instance();
    // The four plates share the panel's 1000×520 size; vu_off is 190×102.
    const std::vector<std::tuple<std::string, int, int>> pictures { { "plate_classic", 1000, 520 }, { "plate_punch", 1000, 520 },
                                                                    { "plate_silk", 1000, 520 },    { "plate_air", 1000, 520 },
                                                                    { "vu_off", 190, 102 } };

    for (const auto& [base, w, h] : pictures)
    {
        const auto found = store.images.find (base);
        ASSERT_NE (found, store.images.end()) << base;
        ASSERT_EQ (found->second.size(), 3u);

        for (int s = 1; s <= 3; ++s)
        {
            const auto& entry = found->second[(size_t) s - 1];
            EXPECT_EQ (entry.scale, s);
            // The decoder detects the image format from the bytes themselves.
            const auto img = juce::ImageFileFormat::loadFrom (entry.data, (size_t) entry.size);
            ASSERT_TRUE (img.isValid()) << base << " @" << s;
            EXPECT_EQ (img.getWidth(), w * s) << base;
            EXPECT_EQ (img.getHeight(), h * s) << base;
        }
    }
}

//==============================================================================
// Films against their parts and masks: the drawn thing must sit where the layout says.
float alphaAt (const juce::Image& img, float x, float y)
{
    // Fractional coordinates are cut to integers, so the pixel that contains the point is read.
    return img.getPixelAt ((int) x, (int) y).getFloatAlpha();
}

// Returns the highest alpha on the image's outermost ring of pixels. It reaches 0 only when
// nothing drawn touches any edge.
float maxBorderAlpha (const juce::Image& img)
{
    float m = 0;

    for (int x = 0; x < img.getWidth(); ++x)
        m = std::max ({ m, img.getPixelAt (x, 0).getFloatAlpha(), img.getPixelAt (x, img.getHeight() - 1).getFloatAlpha() });

    for (int y = 0; y < img.getHeight(); ++y)
        m = std::max ({ m, img.getPixelAt (0, y).getFloatAlpha(), img.getPixelAt (img.getWidth() - 1, y).getFloatAlpha() });

    return m;
}

TEST (UiAssets, MasksAndShadowsFitTheirKnobFilmsAndParts)
{
    auto& store = SpriteStore::instance();

    // The eight knob parts; each has a film, a mask and a shadow at three scales.
    for (const char* knob : { "gain", "ratio", "threshold", "attack", "release", "mix", "link", "mini" })
    {
        const auto* part = store.part (knob);
        ASSERT_NE (part, nullptr);

        for (int s = 1; s <= 3; ++s)
        {
            SCOPED_TRACE (std::string (knob) + " @" + std::to_string (s) + "x");
            // at() throws on a missing name, which fails the test rather than reading a bad entry.
            const auto& film = store.sprites.at (knob)[(size_t) s - 1];
            const auto& mask = store.sprites.at (std::string (knob) + "_mask")[(size_t) s - 1];
            const auto& shadow = store.sprites.at (std::string (knob) + "_shadow")[(size_t) s - 1];
            // The body width is cut to int before scaling, e.g. 88 → 176 at @2x.
            EXPECT_EQ (film.width, (int) part->body.getWidth() * s);
            EXPECT_EQ (film.height, (int) part->body.getHeight() * s);
            EXPECT_EQ (mask.width, film.width);
            EXPECT_EQ (mask.height, film.height);
            EXPECT_EQ (shadow.width, (int) part->crop.getWidth() * s);
            EXPECT_EQ (shadow.height, (int) part->crop.getHeight() * s);

            // The mask covers the pivot and the knob's value circle, and nothing at the corners.
            const auto m = SpriteStore::decodeFrame (mask, 0);
            // Pivot in mask pixels. Example: gain at @2x gives (232 − 192, 75 − 32) × 2 = (80,
            // 86).
            const auto pivot = (part->centre - part->body.getPosition()) * (float) s;
            EXPECT_GT (alphaAt (m, pivot.x, pivot.y), 0.98f);
            // Samples at 0.9 of the radius to the right of and above the pivot. For gain at @2x, x
            // = 80 + 0.9·34·2 = 141.2, read as pixel 141 of 176.
            EXPECT_GT (alphaAt (m, pivot.x + 0.9f * part->radius * (float) s, pivot.y), 0.98f);
            EXPECT_GT (alphaAt (m, pivot.x, pivot.y - 0.9f * part->radius * (float) s), 0.98f);
            EXPECT_LT (maxBorderAlpha (m), 0.02f);

            // Outside the mask the opaque film is black: the knob is not cut off by its mask.
            const auto f = SpriteStore::decodeFrame (film, 64);
            double outside = 0;
            int count = 0;

            for (int y = 0; y < f.getHeight(); ++y)
                for (int x = 0; x < f.getWidth(); ++x)
                    if (m.getPixelAt (x, y).getAlpha() < 4)
                    {
                        // Brightness runs 0..1, so the mean outside the mask must stay under 0.04,
                        // near black.
                        outside += f.getPixelAt (x, y).getBrightness();
                        ++count;
                    }

            // Guards the division below: the mask must leave some pixels outside it.
            ASSERT_GT (count, 0);
            EXPECT_LT (outside / count, 0.04);

            // The shadow fades out before the edges of its crop, and lies under the knob.
            const auto sh = SpriteStore::decodeFrame (shadow, 0);
            EXPECT_LT (maxBorderAlpha (sh), 0.02f);
            // Pivot in shadow pixels, since shadows are crop-sized. Example: gain at @1x gives
            // (232 − 184, 75 − 24) = (48, 51).
            const auto shadowPivot = (part->centre - part->crop.getPosition()) * (float) s;
            EXPECT_GT (alphaAt (sh, shadowPivot.x, shadowPivot.y), 0.4f);
        }
    }
}

TEST (UiAssets, SwitchLeverAndPushFilmsCoverTheirPivotAndFadeBeforeTheCropEdge)
{
    auto& store = SpriteStore::instance();

    // The six non-knob parts, whose films are crop-sized instead of body-sized.
    for (const char* name : { "meter", "armode", "extsc", "character", "bypass", "push" })
    {
        const auto* part = store.part (name);
        ASSERT_NE (part, nullptr);

        for (int s = 1; s <= 3; ++s)
        {
            const auto& film = store.sprites.at (name)[(size_t) s - 1];
            EXPECT_EQ (film.width, (int) part->crop.getWidth() * s) << name;
            EXPECT_EQ (film.height, (int) part->crop.getHeight() * s) << name;

            for (int f = 0; f < film.frameCount; ++f)
            {
                SCOPED_TRACE (std::string (name) + " @" + std::to_string (s) + "x frame " + std::to_string (f));
                const auto img = SpriteStore::decodeFrame (film, f);
                const auto pivot = (part->centre - part->crop.getPosition()) * (float) s;
                EXPECT_GT (alphaAt (img, pivot.x, pivot.y), 0.98f);
                // Allows 0.03 at the border, looser than the 0.02 allowed for knob masks and
                // shadows.
                EXPECT_LT (maxBorderAlpha (img), 0.03f);
            }
        }
    }
}

// The knob films turn by one law: frame 0 at the scale's start (-135 degrees), the last frame at
// its end (+135 degrees), clockwise. Read from the cream index line on the knob's flange.
TEST (UiAssets, KnobFilmsTurnClockwiseFromMinusToPlus135Degrees)
{
    auto& store = SpriteStore::instance();

    // Checks a large knob and a small one, both at @2x, which sits at index 1 of each entry list.
    for (const char* knob : { "gain", "mix" })
    {
        const auto* part = store.part (knob);
        const auto& film = store.sprites.at (knob)[1];
        const float s = 2.0f;
        // Example: mix at @2x gives (845 − 816, 203 − 172) × 2 = (58, 62).
        const auto pivot = (part->centre - part->body.getPosition()) * s;

        for (int frame : { 0, 32, 64, 96, 127 })
        {
            SCOPED_TRACE (std::string (knob) + " frame " + std::to_string (frame));
            const auto img = SpriteStore::decodeFrame (film, frame);
            double sx = 0, sy = 0;
            int n = 0;

            for (int y = 0; y < img.getHeight(); ++y)
                for (int x = 0; x < img.getWidth(); ++x)
                {
                    // Offsets are taken from pixel centres, hence the 0.5.
                    const float dx = (float) x + 0.5f - pivot.x, dy = (float) y + 0.5f - pivot.y;
                    // Divided by the scale, so the distance compares against the radius in layout
                    // units.
                    const float r = std::sqrt (dx * dx + dy * dy) / s;

                    // Keeps bright pixels (above 0.6) in a thin ring between 95% and 100% of the
                    // radius.
                    if (r > 0.95f * part->radius && r < part->radius && img.getPixelAt (x, y).getBrightness() > 0.6f)
                    {
                        // Summing the offsets gives a vector pointing from the pivot toward the
                        // centre of the bright pixels.
                        sx += dx;
                        sy += dy;
                        ++n;
                    }
                }

            ASSERT_GT (n, 3);
            // atan2(sx, −sy) measures from straight up, clockwise positive, because image y grows
            // downward. A line pointing right (sx > 0, sy = 0) gives +90°.
            const double angle = std::atan2 (sx, -sy) * 180.0 / juce::MathConstants<double>::pi;
            // Linear in the frame number. Frame 64 gives −135 + 270·64/127 ≈ 1.06°, and frame 127
            // gives +135°.
            const double expected = -135.0 + 270.0 * frame / 127.0;
            EXPECT_NEAR (angle, expected, 3.0);
        }
    }
}

TEST (UiAssets, MeterFaceIsLitOnThePlatesAndUnlitAlone)
{
    auto& store = SpriteStore::instance();
    // Uses the @1x picture (index 0).
    const auto unlit = juce::ImageFileFormat::loadFrom (store.images.at ("vu_off")[0].data, (size_t) store.images.at ("vu_off")[0].size);
    ASSERT_TRUE (unlit.isValid());

    // Mean HSB brightness over a rectangle; the rectangle must lie inside the image.
    auto meanBrightness = [] (const juce::Image& img, juce::Rectangle<int> area)
    {
        double sum = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += img.getPixelAt (x, y).getBrightness();

        return sum / (area.getWidth() * area.getHeight());
    };

    // A 150×60 window inside vu_off's 190×102.
    const double off = meanBrightness (unlit, { 20, 20, 150, 60 });

    for (const char* plate : { "plate_classic", "plate_punch", "plate_silk", "plate_air" })
    {
        const auto& e = store.images.at (plate)[0];
        const auto img = juce::ImageFileFormat::loadFrom (e.data, (size_t) e.size);
        // Reads the same 150×60 window shifted by (696, 24) into plate coordinates. Each plate
        // must be brighter there than the unlit face by more than 0.15.
        EXPECT_GT (meanBrightness (img, { 696 + 20, 24 + 20, 150, 60 }), off + 0.15) << plate;
    }
}
} // namespace
