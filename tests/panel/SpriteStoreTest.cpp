// The sprite store: registration rules, scale choice, sizes, caches, masks, alpha modes, the
// pixel snapping of drawSnapped, and sprite files that are truncated or corrupt.

#include "QspFixture.h"

#include <gtest/gtest.h>

#include <functional>

using morvast::ui::ImageEntry;
using morvast::ui::SpriteEntry;
using morvast::ui::SpriteStore;
using namespace morvast::ui::test;

namespace
{
//==============================================================================
TEST (PickScale, ChoosesTheSmallestScaleThatReachesTheDensity)
{
    const std::vector<ImageEntry> all { { nullptr, 0, 1 }, { nullptr, 0, 2 }, { nullptr, 0, 3 } };
    const std::vector<ImageEntry> noThree { { nullptr, 0, 1 }, { nullptr, 0, 2 } };

    // Each pair is a density and the scale expected for it. A density just above a scale still
    // picks it: 1.001 and 2.001 stay at 1 and 2. 1.0011 and 2.0011 move up one, so the tolerance
    // lies between those two steps. Densities at or below 1, such as 0.25, take the smallest
    // entry.
    const std::vector<std::pair<float, int>> cases { { 0.25f, 1 }, { 0.75f, 1 }, { 1.0f, 1 },   { 1.001f, 1 }, { 1.0011f, 2 },
                                                     { 1.5f, 2 },  { 2.0f, 2 },  { 2.001f, 2 }, { 2.0011f, 3 }, { 2.5f, 3 },
                                                     { 4.0f, 3 } };

    // The density is streamed on failure so a broken case names itself.
    for (const auto& [scale, expected] : cases)
        EXPECT_EQ (SpriteStore::pickScale (all, scale)->scale, expected) << scale;

    // When no entry reaches the density, the largest scale available is chosen: 3.0 against
    // entries 1 and 2 gives 2.
    EXPECT_EQ (SpriteStore::pickScale (noThree, 3.0f)->scale, 2);
    // An empty list has nothing to choose and yields a null pointer, which callers must check.
    EXPECT_EQ (SpriteStore::pickScale (std::vector<ImageEntry> {}, 1.0f), nullptr);

    // Between entries of equal scale the first registered wins.
    const std::vector<ImageEntry> twins { { nullptr, 10, 2 }, { nullptr, 20, 2 } };
    // The entries are built as {data, size, scale} with no data, so the size field is what tells
    // the two scale-2 twins apart here.
    EXPECT_EQ (SpriteStore::pickScale (twins, 2.0f)->size, 10);
    // Even when no entry reaches the density, the first of the equal largest entries is still
    // chosen.
    EXPECT_EQ (SpriteStore::pickScale (twins, 3.0f)->size, 10);
}

TEST (TargetSize, RoundsHalfToEvenAndNeverBelowOnePixel)
{
    // An 88 by 88 area at the knob's size. The result is the area times the smaller of the density
    // and the entry's scale, rounded.
    const juce::Rectangle<float> knob (0, 0, 88, 88);
    EXPECT_EQ (SpriteStore::targetSize (1, knob, 0.75f), juce::Point<int> (66, 66));
    EXPECT_EQ (SpriteStore::targetSize (1, knob, 1.0f), juce::Point<int> (88, 88));
    // With an entry of scale 2, a density of 1.5 is below the cap, so 88 × 1.5 = 132.
    EXPECT_EQ (SpriteStore::targetSize (2, knob, 1.5f), juce::Point<int> (132, 132));
    EXPECT_EQ (SpriteStore::targetSize (2, knob, 2.0f), juce::Point<int> (176, 176));
    EXPECT_EQ (SpriteStore::targetSize (2, knob, 4.0f), juce::Point<int> (176, 176)) << "never above the entry's own scale";
    // 5 × 0.5 = 2.5 rounds down to 2 and 7 × 0.5 = 3.5 rounds up to 4, the even neighbours.
    EXPECT_EQ (SpriteStore::targetSize (1, { 0, 0, 5, 7 }, 0.5f), juce::Point<int> (2, 4)) << "2.5 and 3.5 to even";
    // An empty area scales to 0 by 0 but is raised to one pixel each way.
    EXPECT_EQ (SpriteStore::targetSize (1, {}, 1.0f), juce::Point<int> (1, 1));
}

//==============================================================================
// The embedded films at the sizes the panel asks for.
TEST (SpriteFrame, KnobFramesAtThePanelsScales)
{
    // The shared store holds the embedded resources and outlives each test, so its caches are
    // cleared first to keep earlier tests from deciding what is decoded.
    auto& store = SpriteStore::instance();
    store.clearCaches();
    const auto* gain = store.part ("gain");
    ASSERT_NE (gain, nullptr);

    struct Case
    {
        float scale;
        int size;
    };

    // Each expected size is the 88-pixel knob times the panel scale, from 66 at 0.75 to 264 at
    // 3.0.
    for (const auto& c : { Case { 0.75f, 66 }, Case { 1.0f, 88 }, Case { 1.5f, 132 }, Case { 2.0f, 176 }, Case { 3.0f, 264 } })
    {
        const auto img = store.partFrame ("gain", 10, c.scale);
        ASSERT_TRUE (img.isValid()) << c.scale;
        EXPECT_EQ (img.getWidth(), c.size) << c.scale;
        EXPECT_EQ (img.getHeight(), c.size) << c.scale;
    }

    // At a film's own scale the prepared frame is the decoded frame under its mask, unresampled.
    const auto& film = store.sprites.at ("gain")[1];
    const auto& mask = store.sprites.at ("gain_mask")[1];
    auto expected = SpriteStore::decodeFrame (film, 10);
    // The mask is read at frame 0 only; the one mask frame serves every frame of the film.
    const auto m = SpriteStore::decodeFrame (mask, 0);
    const auto prepared = store.partFrame ("gain", 10, 2.0f);

    // Sampling every seventh pixel both ways keeps the comparison quick while still crossing the
    // whole frame.
    for (int y = 0; y < expected.getHeight(); y += 7)
        for (int x = 0; x < expected.getWidth(); x += 7)
        {
            const auto a = m.getPixelAt (x, y).getAlpha();
            const auto e = expected.getPixelAt (x, y);
            // rawPixel reads the stored values, so colour and alpha can be checked as the frame
            // holds them, not as a getter might convert them.
            const auto p = rawPixel (prepared, x, y);
            ASSERT_EQ (p.getAlpha(), a) << x << "," << y;
            // Red must equal the decoded red capped by the mask's alpha. A film pixel of red 200
            // under alpha 90 is expected as 90.
            EXPECT_EQ (p.getRed(), std::min (e.getRed(), a)) << x << "," << y;
        }
}

TEST (SpriteFrame, FramesClampToTheFilmAndShareTheirCacheKey)
{
    auto& store = SpriteStore::instance();
    store.clearCaches();
    // Frame -3 clamps to 0 and frame 200 clamps to 127, the last of the film's frames, so each
    // clamped call shares a key with its in-range twin.
    const auto first = store.partFrame ("gain", -3, 1.0f);
    const auto again = store.partFrame ("gain", 0, 1.0f);
    const auto last = store.partFrame ("gain", 200, 1.0f);
    const auto lastAgain = store.partFrame ("gain", 127, 1.0f);

    // The per-film cache lists its most recent entry first, keyed "frame|scale|width|height".
    const auto& cache = store.frameCache.at ("gain");
    // Four calls leave two entries because the clamped indices collapse onto 0 and 127.
    ASSERT_EQ (cache.size(), 2u);
    EXPECT_EQ (cache.front().first, "127|1|88|88");
    EXPECT_EQ (cache.back().first, "0|1|88|88");
    // Equal pixel-data pointers show the cache handed back the very image, not a fresh decode.
    EXPECT_EQ (first.getPixelData(), again.getPixelData());
    EXPECT_EQ (last.getPixelData(), lastAgain.getPixelData());

    store.clearCaches();
    store.partFrame ("gain", 17, 2.0f);
    // At scale 2 the key carries the scale-2 size, 176 by 176.
    EXPECT_EQ (store.frameCache.at ("gain").front().first, "17|2|176|176");
}

TEST (SpriteFrame, EachFilmKeepsItsSixMostRecentFrames)
{
    auto& store = SpriteStore::instance();
    store.clearCaches();
    // Each drawn image goes out of scope at the end of its loop pass, so the cache holds the only
    // reference to frame ten. The raw pointer is kept just for comparison.
    const juce::ImagePixelData* frameTen = nullptr; // kept by the cache alone

    // Seven frames, 0 to 60 in steps of ten, into six slots push out the first one drawn.
    for (int f = 0; f < 7; ++f)
    {
        const auto drawn = store.partFrame ("ratio", f * 10, 1.0f);
        if (f == 1)
            frameTen = drawn.getPixelData().get();
    }

    auto& cache = store.frameCache.at ("ratio");
    ASSERT_EQ (cache.size(), 6u);
    EXPECT_EQ (cache.front().first, "60|1|88|88");
    EXPECT_EQ (cache.back().first, "10|1|88|88") << "frame 0, the least recent, is gone";

    // Redrawing the oldest kept frame moves it to the front without decoding it again.
    const auto decodes = store.decodeCount;
    const auto redrawn = store.partFrame ("ratio", 10, 1.0f);
    EXPECT_EQ (cache.front().first, "10|1|88|88");
    EXPECT_EQ (cache.size(), 6u);
    EXPECT_EQ (redrawn.getPixelData().get(), frameTen);
    EXPECT_EQ (store.decodeCount, decodes);
}

// Frames held outside the cache (a control keeps the one it shows) stay however many others come
// and go; the six most recent of the rest stay besides them. Let go, a frame ages out as usual.
TEST (SpriteFrame, FramesStillHeldStayBesideTheSixMostRecent)
{
    auto& store = SpriteStore::instance();
    store.clearCaches();
    std::vector<juce::Image> held;

    // Eight frames, at multiples of 16 from 0 to 112, are kept alive in `held`.
    for (int f = 0; f < 8; ++f)
        held.push_back (store.partFrame ("mini", f * 16, 1.0f));

    // Each of these frames is a multiple of 16 plus 1 to 3, so none matches a held frame. For f =
    // 1 it is 16 + 1 + 1 = 18. These twenty frames churn through the unheld slots.
    for (int f = 1; f <= 20; ++f)
        store.partFrame ("mini", f * 16 % 128 + 1 + f % 3, 1.0f);

    const auto decodes = store.decodeCount;
    for (int f = 0; f < 8; ++f)
        EXPECT_EQ (store.partFrame ("mini", f * 16, 1.0f).getPixelData(), held[(size_t) f].getPixelData()) << f;
    EXPECT_EQ (store.decodeCount, decodes) << "no held frame was decoded again";
    // All eight held frames stay, plus the six most recent unheld ones, so 14.
    EXPECT_EQ (store.frameCache.at ("mini").size(), 8u + 6u);

    // Once released, the held frames age like any others. Six further draws leave only the six
    // most recent.
    held.clear();
    for (int f = 1; f <= 6; ++f)
        store.partFrame ("mini", 100 + f, 1.0f);
    EXPECT_EQ (store.frameCache.at ("mini").size(), 6u);
}

TEST (SpriteFrame, PartsOfEachKind)
{
    auto& store = SpriteStore::instance();
    store.clearCaches();

    // A switch: its crop, no mask, no shadow.
    const auto sw = store.partFrame ("meter", 1, 1.0f);
    ASSERT_TRUE (sw.isValid());
    EXPECT_EQ (sw.getWidth(), 136);
    EXPECT_EQ (sw.getHeight(), 112);
    EXPECT_FALSE (store.partShadow ("meter", 1.0f).isValid());
    EXPECT_FALSE (store.partShadow ("bypass", 1.0f).isValid());
    EXPECT_FALSE (store.partShadow ("push", 1.0f).isValid());

    // A knob: its body for the film, its crop for the shadow.
    const auto shadow = store.partShadow ("mini", 2.0f);
    ASSERT_TRUE (shadow.isValid());
    EXPECT_EQ (shadow.getWidth(), 144);
    EXPECT_EQ (shadow.getHeight(), 112);
    const auto knob = store.partFrame ("mini", 5, 2.0f);
    EXPECT_EQ (knob.getWidth(), 96);

    // Unknown names draw nothing.
    EXPECT_FALSE (store.partFrame ("nothing", 0, 1.0f).isValid());
    EXPECT_FALSE (store.partShadow ("nothing", 1.0f).isValid());
    EXPECT_FALSE (store.spriteFrame ("nothing", 0, { 0, 0, 10, 10 }, 1.0f, {}).isValid());
    EXPECT_FALSE (store.image ("nothing", { 0, 0, 10, 10 }, 1.0f).isValid());
    EXPECT_EQ (store.part ("nothing"), nullptr);
}

//==============================================================================
TEST (Image, PlatesAreCachedPerSizeFourToAGroup)
{
    auto& store = SpriteStore::instance();
    store.clearCaches();

    // Plate 0 at scale 2 is 2000 wide. Its cache key is the image name with its entry scale, then
    // the drawn width and height.
    EXPECT_EQ (store.plate (0, 2.0f).getWidth(), 2000);
    EXPECT_TRUE (store.imageCache.count ("plate_classic@2|2000|1040") == 1);

    // Three more sizes of plate 0 fill the "plate_" group's four slots.
    store.plate (0, 1.0f);
    store.plate (0, 0.5f);
    store.plate (0, 3.0f);
    EXPECT_EQ (store.imageKeys.at ("plate_").size(), 4u);

    // A fifth size in the group evicts the oldest one, whichever plate it belonged to.
    const auto punch = store.plate (1, 1.0f);
    EXPECT_EQ (punch.getWidth(), 1000);
    EXPECT_EQ (store.imageKeys.at ("plate_").size(), 4u);
    EXPECT_EQ (store.imageCache.count ("plate_classic@2|2000|1040"), 0u);
    EXPECT_EQ (store.imageCache.count ("plate_classic@1|1000|520"), 1u);
    EXPECT_EQ (store.imageCache.count ("plate_punch@1|1000|520"), 1u);

    // The meter face is a group of its own.
    EXPECT_EQ (store.image ("vu_off", { 0, 0, 190, 102 }, 1.5f).getWidth(), 285);
    EXPECT_EQ (store.imageKeys.at ("vu_").size(), 1u);
    EXPECT_EQ (store.imageKeys.at ("plate_").size(), 4u);

    // Indices outside 0..3 are clamped; a hit returns the cached picture itself.
    EXPECT_EQ (store.plate (-1, 1.0f).getPixelData(), store.plate (0, 1.0f).getPixelData());
    EXPECT_EQ (store.plate (9, 1.0f).getPixelData(), store.plate (3, 1.0f).getPixelData());
}

TEST (Image, ClearCachesKeepsRegistriesAndParts)
{
    auto& store = SpriteStore::instance();
    // The caches are filled without clearing first, so there is something for clearCaches to drop.
    store.plate (2, 1.0f);
    store.partFrame ("gain", 3, 1.0f);
    store.clearCaches();
    EXPECT_TRUE (store.imageCache.empty());
    EXPECT_TRUE (store.imageKeys.empty());
    EXPECT_TRUE (store.frameCache.empty());
    // The 14 parts and 30 sprite names from the embedded resources survive clearing; only drawn
    // results go.
    EXPECT_EQ (store.parts.size(), 14u);
    EXPECT_EQ (store.sprites.size(), 30u);
    // After clearing, a plate is drawn again by decoding afresh, not from a stale entry.
    EXPECT_TRUE (store.plate (2, 1.0f).isValid());
}

//==============================================================================
// Small synthetic stores.
Bytes twoHalfFrame (int w, int h, juce::Colour colour, juce::uint8 alpha)
{
    // The picture is twice the film's width. The colour fills the left half and a grey level of
    // the given alpha fills the right, which the two-halves mode reads as colour and alpha.
    juce::Image img (juce::Image::RGB, 2 * w, h, false);
    img.clear ({ 0, 0, w, h }, colour);
    img.clear ({ w, 0, w, h }, juce::Colour::greyLevel ((float) alpha / 255.0f));
    return jpegOf (img);
}

TEST (AlphaModes, OpaqueGreyAndTwoHalfFramesCompose)
{
    StoreFixture fx;
    // qspOf takes width, height, alpha mode and encoded frames. Mode 0 is opaque, 1 two halves, 2
    // grey, and 7 stands for any other value.
    fx.add ("opaque@1x.qsp", qspOf (16, 16, 0, { jpegOf (flat (16, 16, juce::Colour (200, 100, 50))) }));
    fx.add ("grey@1x.qsp", qspOf (16, 16, 2, { jpegOf (flat (16, 16, juce::Colour::greyLevel (0.5f))) }));
    fx.add ("halves@1x.qsp", qspOf (16, 16, 1, { twoHalfFrame (16, 16, juce::Colour (240, 120, 40), 128) }));
    fx.add ("other@1x.qsp", qspOf (16, 16, 7, { twoHalfFrame (16, 16, juce::Colour (240, 120, 40), 128) }));
    const auto store = fx.build();

    auto pixel = [&] (const char* name)
    {
        // Frame 0 is decoded directly, bypassing the caches, and the centre pixel (8, 8) is read
        // away from JPEG edge effects.
        return rawPixel (SpriteStore::decodeFrame (store->sprites.at (name)[0], 0), 8, 8);
    };

    const auto opaque = pixel ("opaque");
    EXPECT_EQ (opaque.getAlpha(), 255);
    EXPECT_NEAR (opaque.getRed(), 200, 3);
    // The tolerances absorb JPEG loss; opaque alpha must be exact.
    EXPECT_NEAR (opaque.getBlue(), 50, 3);

    const auto grey = pixel ("grey");
    // In grey mode the grey level becomes alpha: 0.5 gives about 128.
    EXPECT_NEAR (grey.getAlpha(), 128, 3);
    // The colour channels are zero, so a grey film draws black through its alpha.
    EXPECT_EQ (grey.getRed(), 0);
    EXPECT_EQ (grey.getGreen(), 0);

    // Colour channels are capped by alpha: (240, 120, 40) under 128 gives (128, 120, 40).
    for (const char* name : { "halves", "other" })
    {
        const auto p = pixel (name);
        EXPECT_NEAR (p.getAlpha(), 128, 3) << name;
        // Red 240 is capped at the alpha, so it ends up equal to it. Green and blue are below the
        // alpha and pass through.
        EXPECT_EQ (p.getRed(), p.getAlpha()) << name;
        EXPECT_NEAR (p.getGreen(), 120, 4) << name;
        EXPECT_NEAR (p.getBlue(), 40, 4) << name;
    }
}

TEST (AlphaModes, AMaskOfTheSameSizeCutsTheFilmAndAnyOtherIsIgnored)
{
    StoreFixture fx;
    fx.add ("k@1x.qsp", qspOf (16, 16, 0, { jpegOf (flat (16, 16, juce::Colour (220, 220, 220))) }));
    // The mask's 0.25 grey gives about 64 alpha. k_wrong is 8 wide against the film's 16, so the
    // size rule applies.
    fx.add ("k_mask@1x.qsp", qspOf (16, 16, 2, { jpegOf (flat (16, 16, juce::Colour::greyLevel (0.25f))) }));
    fx.add ("k_wrong@1x.qsp", qspOf (8, 16, 2, { jpegOf (flat (8, 16, juce::Colour::greyLevel (0.25f))) }));
    const auto store = fx.build();
    const juce::Rectangle<float> area (0, 0, 16, 16);

    const auto masked = rawPixel (store->spriteFrame ("k", 0, area, 1.0f, "k_mask"), 5, 5);
    EXPECT_NEAR (masked.getAlpha(), 64, 3);
    // The film's 220 grey is capped at the mask's alpha, so red matches it.
    EXPECT_EQ (masked.getRed(), masked.getAlpha());

    // The frame key holds frame, scale and size but no mask name, so without clearing the masked
    // frame would be served again.
    store->clearCaches();
    // A mask of another size is ignored, as is a mask name that is not registered. Both leave the
    // film fully opaque.
    EXPECT_EQ (store->spriteFrame ("k", 0, area, 1.0f, "k_wrong").getPixelAt (5, 5).getAlpha(), 255);
    store->clearCaches();
    EXPECT_EQ (store->spriteFrame ("k", 0, area, 1.0f, "k_none").getPixelAt (5, 5).getAlpha(), 255);
}

//==============================================================================
TEST (Registration, NamesScalesAndKindsFollowTheResourceRule)
{
    const auto frame = jpegOf (flat (8, 8, juce::Colours::grey));
    const auto qsp = qspOf (8, 8, 0, { frame });

    StoreFixture fx;
    // The comments beside each file say what the rule makes of it.
    fx.add ("plain.jpg", frame);          // no "@?x": not registered
    fx.add ("plain.qsp", qsp);
    fx.add ("BIG@2X.JPG", frame);         // registers under its capitals
    fx.add ("odd@ax.jpg", frame);         // scale 0
    fx.add ("pic@3x.png", frame);
    fx.add ("pic@3x.gif", frame);         // other extension
    fx.add ("film@2x.QSP", qsp);
    fx.add ("film@1x.qsp", qsp);
    fx.add ("noext@1x", frame);
    const auto store = fx.build();

    // Only names with an "@<n>x" scale and a known extension register; extension and the x match
    // in any case. Of the nine files, the three pictures are BIG, odd and pic.
    EXPECT_EQ (store->images.count ("plain"), 0u);
    EXPECT_EQ (store->sprites.count ("plain"), 0u);
    ASSERT_EQ (store->images.count ("BIG"), 1u);
    EXPECT_EQ (store->images.at ("BIG")[0].scale, 2);
    EXPECT_EQ (store->images.count ("big"), 0u);
    EXPECT_EQ (store->images.at ("odd")[0].scale, 0);
    EXPECT_EQ (store->images.at ("pic").size(), 1u);
    EXPECT_EQ (store->images.at ("pic")[0].scale, 3);
    ASSERT_EQ (store->sprites.at ("film").size(), 2u);
    // Entries of one name stay in the order the files were added, so the scale-2 film comes first.
    EXPECT_EQ (store->sprites.at ("film")[0].scale, 2) << "registration order is kept";
    EXPECT_EQ (store->sprites.at ("film")[1].scale, 1);
    EXPECT_EQ (store->images.count ("noext"), 0u);
    EXPECT_EQ (store->sprites.count ("noext"), 0u);
    EXPECT_EQ (store->images.size(), 3u);

    // A picture that does not decode is drawn as a transparent picture of the asked size.
    StoreFixture broken;
    // These bytes carry the right name and extension, so the picture registers but fails to
    // decode.
    broken.add ("bad@1x.jpg", Bytes { 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g' });
    const auto bad = broken.build()->image ("bad", { 0, 0, 30, 20 }, 1.0f);
    ASSERT_TRUE (bad.isValid());
    EXPECT_EQ (bad.getWidth(), 30);
    EXPECT_EQ (bad.getPixelAt (10, 10).getAlpha(), 0);

    // A painter that must cover its area can tell it from a picture.
    EXPECT_FALSE (SpriteStore::hasPicture (bad));
    EXPECT_FALSE (SpriteStore::hasPicture ({}));
    EXPECT_TRUE (SpriteStore::hasPicture (store->image ("BIG", { 0, 0, 8, 8 }, 2.0f)));
}

TEST (Registration, LayoutPartsAndTheirGaps)
{
    StoreFixture fx;
    // The layout repeats key "a", gives "b" a three-number crop, and leaves "c" empty.
    fx.addText ("layout.json", R"({"parts": {
        "a": {"kind": "knob", "centre": [10, 20], "radius": 5.5, "crop": [1, 2, 3, 4], "body": [5, 6, 7, 8], "frames": 128},
        "b": {"kind": "switch", "centre": [1, 2], "crop": [1, 2, 3], "angles": [-40, 40], "frames": 2},
        "c": {},
        "a": {"kind": "push", "centre": [0, 0]}
    }})");
    const auto store = fx.build();

    // The duplicate "a" counts once, so three parts remain.
    ASSERT_EQ (store->parts.size(), 3u);
    const auto* a = store->part ("a");
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a->kind, "push") << "a later part of the same name replaces the earlier";
    const auto* b = store->part ("b");
    // A rectangle needs four numbers; with three the crop stays empty, and an absent body is empty
    // too.
    EXPECT_TRUE (b->crop.isEmpty()) << "fewer than four numbers";
    EXPECT_TRUE (b->body.isEmpty());
    EXPECT_EQ (b->angles, (std::vector<float> { -40, 40 }));
    const auto* c = store->part ("c");
    // Missing fields take empty or zero defaults rather than rejecting the part.
    EXPECT_EQ (c->kind, "");
    EXPECT_EQ (c->radius, 0.0f);
    EXPECT_EQ (c->frames, 0);

    // Text that is not JSON, a root that is not an object, a "parts" that is not an object, and
    // empty text all yield no parts.
    for (const char* bad : { "{not json", "[1, 2]", R"({"parts": 3})", "" })
    {
        StoreFixture b2;
        b2.addText ("layout.json", bad);
        EXPECT_TRUE (b2.build()->parts.empty()) << bad;
    }
}

TEST (Registration, AKnobPartWithoutBodyDrawsIntoNothing)
{
    StoreFixture fx;
    // The knob has a crop and frames but no body, so its film is drawn into an empty rectangle.
    fx.addText ("layout.json", R"({"parts": {"k": {"kind": "knob", "centre": [4, 4], "crop": [0, 0, 8, 8], "frames": 128}}})");
    fx.add ("k@1x.qsp", qspOf (8, 8, 0, { jpegOf (flat (8, 8, juce::Colours::grey)) }));
    const auto store = fx.build();
    const auto img = store->partFrame ("k", 0, 1.0f);
    // At most one pixel each way, so either an invalid image or the one-pixel floor from
    // targetSize passes.
    EXPECT_LE (img.getWidth(), 1);
    EXPECT_LE (img.getHeight(), 1);
}

//==============================================================================
// Sprite files that lie about themselves must never be read beyond their end: they register
// nothing and so draw nothing. Every buffer below has exactly the file's size.
Bytes validFilm()
{
    // Three two-half frames of 12 by 10, each with different colour and alpha, so every frame is a
    // distinct JPEG.
    return qspOf (12, 10, 1, { twoHalfFrame (12, 10, juce::Colours::orange, 200), twoHalfFrame (12, 10, juce::Colours::blue, 90),
                               twoHalfFrame (12, 10, juce::Colours::white, 255) });
}

// A store holding only this file shows whether the film registered. The check that frame 1 draws
// exactly when it registered ties parsing to drawing.
bool registers (const Bytes& bytes)
{
    StoreFixture fx;
    fx.add ("f@1x.qsp", bytes);
    const auto store = fx.build();
    const bool registered = store->sprites.count ("f") == 1;
    EXPECT_EQ (registered, store->spriteFrame ("f", 1, { 0, 0, 12, 10 }, 1.0f, {}).isValid());
    return registered;
}

TEST (CorruptFilms, AValidFilmRegistersAndDecodesEveryFrame)
{
    const auto bytes = validFilm();
    ASSERT_TRUE (registers (bytes));
    SpriteEntry e;
    // parseSprite takes the bytes, their length, the scale and the entry to fill.
    ASSERT_TRUE (SpriteStore::parseSprite (bytes.data(), (std::int64_t) bytes.size(), 1, e));
    // The file is the payload plus 24 bytes plus four per frame, so three frames leave size − 36
    // for the payload.
    EXPECT_EQ (e.payloadBytes, (std::int64_t) bytes.size() - 24 - 12);

    for (int f = 0; f < 3; ++f)
        EXPECT_TRUE (SpriteStore::decodeFrame (e, f).isValid());
}

TEST (CorruptFilms, EveryTruncationIsRejected)
{
    const auto bytes = validFilm();

    // Every prefix, from empty to one byte short, must be refused.
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE (registers (Bytes (bytes.begin(), bytes.begin() + (long) length))) << "length " << length;
}

TEST (CorruptFilms, EmbeddedFilmsCutShortAreRejected)
{
    // An embedded film is rebuilt as a standalone file: its header starts 20 bytes before the
    // offset table.
    const auto& entry = SpriteStore::instance().sprites.at ("mix")[0];
    const auto* start = reinterpret_cast<const char*> (entry.frameOffsets) - 20;
    // Its size follows the same layout as above: payload plus 24 plus four bytes per frame.
    const auto size = (size_t) (entry.payloadBytes + 24 + 4 * entry.frameCount);
    const Bytes whole (start, start + size);
    ASSERT_TRUE (registers (whole));

    // One cut removes the whole payload, leaving just the header and offset table; the others trim
    // single bytes, a hundred, or half.
    for (size_t cut : { size_t (1), size_t (2), size_t (100), size / 2, size - 24 - 4 * (size_t) entry.frameCount, size - 1 })
        EXPECT_FALSE (registers (Bytes (whole.begin(), whole.end() - (long) cut))) << "cut " << cut;
}

TEST (CorruptFilms, LyingHeadersAndOffsetTablesAreRejected)
{
    const auto good = validFilm();
    // The payload length is read from byte 32 and the second and third frame offsets from bytes 24
    // and 28, so mutations can be set relative to them.
    const auto payloadLength = getU32 (good, 32);
    const auto second = getU32 (good, 24), third = getU32 (good, 28);

    struct Mutation
    {
        const char* what;
        size_t at;
        std::uint32_t value;
    };
    // Each mutation overwrites one 32-bit field at the given byte offset of a fresh copy.
    const Mutation mutations[] = {
        { "magic", 0, 0x31505351 + 1 },
        { "no frames", 4, 0 },
        { "negative frame count", 4, 0xffffffff },
        { "huge frame count", 4, 0x7fffffff },
        { "more frames than the table holds", 4, 4 },
        { "zero width", 8, 0 },
        { "negative width", 8, 0x80000000 },
        { "absurd width", 8, 1u << 20 },
        { "zero height", 12, 0 },
        { "negative height", 12, 0xfffffff0 },
        { "first frame not at the start", 20, 1 },
        { "offsets descending", 24, third + 1 },
        { "empty frame", 28, second },
        { "offset beyond the payload", 28, payloadLength + 10 },
        { "offset inside a frame", 24, second - 7 },
        { "payload longer than the file", 32, payloadLength + 1 },
        { "payload length cuts the last frame", 32, payloadLength - 1 },
        { "payload length far beyond the file", 32, 0xffffffff },
    };

    for (const auto& m : mutations)
    {
        auto bytes = good;
        putU32 (bytes, m.at, m.value);
        EXPECT_FALSE (registers (bytes)) << m.what;
    }

    // The alpha mode is not checked: any value other than 0 and 2 is read as two halves.
    auto otherMode = good;
    putU32 (otherMode, 16, 99);
    EXPECT_TRUE (registers (otherMode));
}

TEST (CorruptFilms, DamagedJpegBytesNeverCrashAndAFailedFrameIsNotCached)
{
    const auto good = validFilm();
    // The payload begins after 24 header bytes and three 4-byte offsets.
    const size_t payloadStart = 24 + 12;
    // A fixed seed makes the damage the same on every run.
    juce::Random random (36);
    int decodedDamaged = 0;

    for (int trial = 0; trial < 200; ++trial)
    {
        auto bytes = good;

        for (int i = 0; i < 4; ++i)
        {
            // Damage skips the payload's first two bytes and never touches the file's last two.
            // With nextInt's bound, positions run from payloadStart + 2 to size − 3.
            const auto at = payloadStart + 2 + (size_t) random.nextInt ((int) (bytes.size() - payloadStart - 4));
            bytes[at] = (char) random.nextInt (256);
        }

        StoreFixture fx;
        fx.add ("f@1x.qsp", bytes);
        const auto store = fx.build();

        // Some damage is caught at registration; those trials have nothing to draw.
        if (store->sprites.count ("f") == 0)
            continue;

        for (int f = 0; f < 3; ++f)
        {
            const auto img = store->spriteFrame ("f", f, { 0, 0, 12, 10 }, 1.0f, {});

            // A frame that decodes must keep the film's size; one that fails returns an invalid
            // image.
            if (img.isValid())
            {
                ++decodedDamaged;
                EXPECT_EQ (img.getWidth(), 12);
                EXPECT_EQ (img.getHeight(), 10);
            }
        }
    }

    // Damage to the scan data still registers and goes through the decoder; that must happen
    // often enough here for the test to mean something.
    EXPECT_GT (decodedDamaged, 20);

    // Garbage between intact start and end markers is refused at registration.
    const Bytes garbage { (char) 0xff, (char) 0xd8, 1, 2, 3, 4, 5, 6, 7, 8, (char) 0xff, (char) 0xd9 };
    StoreFixture fx;
    // These garbage bytes, with intact start and end markers, serve as an opaque film's only
    // frame.
    fx.add ("g@1x.qsp", qspOf (4, 4, 0, { garbage }));
    EXPECT_EQ (fx.build()->sprites.count ("g"), 0u);

    // A two-half frame narrower than its film is refused rather than read beyond its pixels.
    StoreFixture narrow;
    // A two-half film 16 wide needs a 32-wide picture; this one is 20.
    narrow.add ("n@1x.qsp", qspOf (16, 16, 1, { jpegOf (flat (20, 16, juce::Colours::red)) }));
    const auto n = narrow.build();
    EXPECT_EQ (n->sprites.count ("n"), 0u);
    EXPECT_FALSE (n->spriteFrame ("n", 0, { 0, 0, 16, 16 }, 1.0f, {}).isValid());
}

TEST (CorruptFilms, AFrameThatDoesNotDecodeDrawsNothingAndIsNotCached)
{
    // An entry made by hand, past the registration checks: its only frame is not a picture.
    Bytes file { 'Q', 'S', 'P', '1', 1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'n', 'o', 'p', 'e' };
    SpriteEntry entry;
    entry.frameOffsets = reinterpret_cast<const std::uint8_t*> (file.data() + 20);
    entry.payload = reinterpret_cast<const std::uint8_t*> (file.data() + 28);
    entry.payloadBytes = 4;
    entry.frameCount = 1;
    entry.width = entry.height = 4;
    entry.scale = 1;

    // A store with no resources, so the hand-made entry is the only sprite.
    SpriteStore store ({});
    store.sprites["x"].push_back (entry);
    EXPECT_FALSE (store.spriteFrame ("x", 0, { 0, 0, 4, 4 }, 1.0f, {}).isValid());
    // operator[] creates an empty list if none exists, so this holds whether the failed decode
    // left no entry or an empty one.
    EXPECT_TRUE (store.frameCache["x"].empty());
}

// Frames whose JPEG structure the codec would stop on with a fatal error are refused when the
// film registers; harmless oddities are let through.
size_t markerAt (const Bytes& jpeg, unsigned char marker)
{
    // The search starts after the two start bytes and returns the first marker found. Later copies
    // of a marker are not seen.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if ((unsigned char) jpeg[i] == 0xff && (unsigned char) jpeg[i + 1] == marker)
            return i;

    // A missing marker is reported as a test failure, and 0 is returned so callers still index
    // inside the buffer.
    ADD_FAILURE() << "no marker " << (int) marker;
    return 0;
}

TEST (CorruptFilms, JpegStructureTheCodecCannotSurviveIsRefused)
{
    const auto base = jpegOf (flat (12, 10, juce::Colour (90, 140, 200)));
    // The precision byte, four bytes after this marker, must be 8, or the defect offsets below
    // would not mean what they claim.
    ASSERT_EQ ((unsigned char) base[markerAt (base, 0xc0) + 4], 8) << "the fixture is a baseline 8-bit JPEG";

    struct Defect
    {
        const char* what;
        std::function<void (Bytes&)> apply;
        bool registers;
    };

    // Each returned function finds its marker afresh in the copy it is given, so defects that
    // insert bytes earlier cannot misplace the write.
    auto setAt = [] (unsigned char marker, size_t offset, unsigned char value)
    {
        return [=] (Bytes& b) { b[markerAt (b, marker) + offset] = (char) value; };
    };

    // Each defect records whether the film should still register; only a restart marker in the
    // scan and a comment segment are let through.
    const Defect defects[] = {
        { "progressive frame", setAt (0xc0, 1, 0xc2), false },
        { "arithmetic coding", setAt (0xc0, 1, 0xc9), false },
        { "12-bit samples", setAt (0xc0, 4, 12), false },
        { "other height than the film's", setAt (0xc0, 6, 11), false },
        { "other width than the film's", setAt (0xc0, 8, 13), false },
        { "two components", setAt (0xc0, 9, 2), false },
        { "subsampled chroma component", setAt (0xc0, 14, 0x22), false },
        { "quantisation table 5", setAt (0xc0, 12, 5), false },
        { "Huffman table of class 2", setAt (0xc4, 4, 0x20), false },
        { "overfull Huffman table", setAt (0xc4, 5, 3), false },
        { "scan with an undefined Huffman table", setAt (0xda, 6, 0x33), false },
        { "scan of an unknown component", setAt (0xda, 5, 0x7f), false },
        { "scan ending before coefficient 63", setAt (0xda, 4 + 2 * 3 + 2, 62), false },
        { "segment longer than the stream", setAt (0xc4, 2, 0x7f), false },
        { "stray marker in the scan data",
          [] (Bytes& b) { b.insert (b.end() - 2, { (char) 0xff, (char) 0xc4 }); }, false },
        { "no end marker", [] (Bytes& b) { b[b.size() - 1] = 0; }, false },
        { "bytes after the end marker", [] (Bytes& b) { b.push_back (0); }, false },
        { "a second start marker", [] (Bytes& b) { b.insert (b.begin() + 2, { (char) 0xff, (char) 0xd8 }); }, false },
        { "restart marker in the scan data", [] (Bytes& b) { b.insert (b.end() - 2, { (char) 0xff, (char) 0xd0 }); }, true },
        { "comment segment", [] (Bytes& b) { b.insert (b.begin() + 2, { (char) 0xff, (char) 0xfe, 0, 4, 'h', 'i' }); }, true },
    };

    for (const auto& d : defects)
    {
        // A fresh copy per defect keeps each defect alone.
        auto frame = base;
        d.apply (frame);
        StoreFixture fx;
        fx.add ("f@1x.qsp", qspOf (12, 10, 0, { frame }));
        const auto store = fx.build();
        EXPECT_EQ (store->sprites.count ("f") == 1, d.registers) << d.what;

        if (d.registers)
            store->spriteFrame ("f", 0, { 0, 0, 12, 10 }, 1.0f, {}); // decodes or not, but returns
    }
}

//==============================================================================
// drawSnapped: the picture's corner lands on a whole physical pixel.
juce::Image renderSnapped (juce::Component& target, juce::Rectangle<float> area, float opacity, float scale)
{
    // A 64 by 64 transparent canvas and a fully red 4 by 4 picture make covered device pixels easy
    // to spot by alpha.
    juce::Image canvas (juce::Image::ARGB, 64, 64, true);
    juce::Image red (juce::Image::ARGB, 4, 4, true);
    red.clear (red.getBounds(), juce::Colours::red);
    juce::Graphics g (canvas);
    // The device scale is applied first, then the target's position, so drawing happens in target
    // coordinates on scaled pixels.
    g.addTransform (juce::AffineTransform::scale (scale));
    // Paint in the target's own coordinates, as its paint routine would.
    g.addTransform (juce::AffineTransform::translation (target.getPosition().toFloat()));
    // drawSnapped takes the graphics, the component, the picture, the area in the component, the
    // device scale and the opacity.
    SpriteStore::drawSnapped (g, target, red, area, scale, opacity);
    return canvas;
}

TEST (DrawSnapped, ChildrenLandOnWholePhysicalPixels)
{
    juce::Component root, child;
    root.setBounds (0, 0, 32, 32);
    child.setBounds (3, 3, 20, 20);
    root.addAndMakeVisible (child);

    // At scale 2 the corner (3.3, 3.3) in the root goes to 3.5: device pixel 7, exactly.
    const auto img = renderSnapped (child, { 0.3f, 0.3f, 2.0f, 2.0f }, 1.0f, 2.0f);
    EXPECT_EQ (img.getPixelAt (6, 6).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (7, 7).getAlpha(), 255);
    EXPECT_EQ (img.getPixelAt (10, 10).getAlpha(), 255);
    EXPECT_EQ (img.getPixelAt (11, 11).getAlpha(), 0);

    // Opacity 0 draws nothing.
    const auto none = renderSnapped (child, { 0.3f, 0.3f, 2.0f, 2.0f }, 0.0f, 2.0f);
    EXPECT_EQ (none.getPixelAt (8, 8).getAlpha(), 0);
}

TEST (DrawSnapped, TheRootItselfDrawsAtItsAreaUnchanged)
{
    juce::Component root;
    root.setBounds (0, 0, 32, 32);
    // The root has no parent to snap against, so the corner stays at 0.3, device 0.6, and is
    // antialiased.
    const auto img = renderSnapped (root, { 0.3f, 0.3f, 2.0f, 2.0f }, 1.0f, 2.0f);
    // Corner at device 0.6: pixel 0 is partly covered, pixel 1 fully.
    const auto edge = img.getPixelAt (0, 0).getAlpha();
    EXPECT_GT (edge, 0);
    EXPECT_LT (edge, 255);
    EXPECT_EQ (img.getPixelAt (2, 2).getAlpha(), 255);
}
} // namespace
