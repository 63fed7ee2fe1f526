/*
 * Tests the frosted-glass kit: the image helpers that shrink and blur a picture into a backdrop,
 * the GlassOverlay that snapshots its parent at construction, centres a card and routes every
 * close request to onClose, and the glass key painter with its shared accent colour. Overlay tests
 * share one 1000 x 700 parent through the Overlay fixture. The accent colour is process-wide
 * state, so the test that changes it sets it back to amber before it ends, and the key-fill check
 * compares against accentColour() rather than a fixed value.
 */
#include "kit/ui/GlassOverlay.h"
#include "kit/ui/Palette.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Builds a left-button press at p with c as both the event and the originating component and a
// click count of one, so mouseDown can be called directly without a real window.
juce::MouseEvent pressAt (juce::Component& c, juce::Point<int> p)
{
    const auto now = juce::Time::getCurrentTime();
    const auto pos = p.toFloat();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, 1, false };
}

using morvast::test::pumpPastPosted;

// A software ARGB image filled with one colour, so every pixel read back has a known value.
juce::Image filled (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    return image;
}

// A parent painted in one colour, so that its snapshot has known pixels.
struct PlainParent : juce::Component
{
    // This colour is the expected backdrop under the card in the tint test below.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF204060)); }
};

TEST (GlassImages, BackdropIsAQuarterOfTheParent)
{
    const struct
    {
        int w, h, expectedW, expectedH;
    } cases[] = { { 1000, 700, 250, 175 }, { 5, 5, 1, 1 }, { 3, 2, 1, 1 }, { 17, 9, 4, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        const auto backdrop = vellun::makeFrostedBackdrop (filled (c.w, c.h, juce::Colour (0xFF336699)));
        ASSERT_TRUE (backdrop.isValid());
        EXPECT_EQ (backdrop.getWidth(), c.expectedW);
        EXPECT_EQ (backdrop.getHeight(), c.expectedH);
        EXPECT_EQ (backdrop.getFormat(), juce::Image::ARGB);
        // A uniform picture stays uniform through the shrink and the blur passes.
        EXPECT_EQ (backdrop.getPixelAt (backdrop.getWidth() - 1, backdrop.getHeight() - 1).getARGB(), 0xFF336699u);
    }
    // An empty source gives an invalid backdrop instead of a zero-sized image.
    EXPECT_FALSE (vellun::makeFrostedBackdrop (juce::Image()).isValid());
}

TEST (GlassImages, HalvingAveragesEachTwoByTwoBlockWithRounding)
{
    // Columns alternate 0 and 3 in the red channel: each 2 x 2 block averages (0 + 3 + 0 + 3 + 2) >> 2 = 2.
    juce::Image source (juce::Image::ARGB, 8, 4, true, juce::SoftwareImageType());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            source.setPixelAt (x, y, juce::Colour ((juce::uint8) (x % 2 == 0 ? 0 : 3), 200, 100, (juce::uint8) 255));
    const auto half = vellun::shrinkImage (source, 4, 2);
    ASSERT_EQ (half.getWidth(), 4);
    ASSERT_EQ (half.getHeight(), 2);
    // 0xFF02C864 is alpha 255, red 2, green 200 and blue 100; green stays (4 x 200 + 2) >> 2 =
    // 200.
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ (half.getPixelAt (x, 1).getARGB(), 0xFF02C864u) << x;

    // A size that is no power-of-two fraction ends in a resampled image of exactly that size.
    const auto odd = vellun::shrinkImage (filled (10, 10, juce::Colours::white), 3, 3);
    EXPECT_EQ (odd.getWidth(), 3);
    EXPECT_EQ (odd.getHeight(), 3);
    EXPECT_EQ (odd.getPixelAt (1, 1).getARGB(), 0xFFFFFFFFu);
}

TEST (GlassImages, BlurSpreadsOverNinePixelsWithClampedEdges)
{
    // A translucent uniform image keeps its value at the corners too, which shows edges are
    // clamped rather than faded toward transparent.
    auto uniform = filled (12, 7, juce::Colour (0xC0405060));
    const auto before = uniform.getPixelAt (0, 0).getARGB();
    vellun::blurImage (uniform);
    for (auto [x, y] : { std::pair { 0, 0 }, { 11, 6 }, { 5, 3 } })
        EXPECT_EQ (uniform.getPixelAt (x, y).getARGB(), before);

    // One white dot: the row pass leaves 255 / 9 = 28 over nine columns, the column pass
    // 28 / 9 = 3 over nine rows; nothing reaches five pixels away.
    auto dot = filled (21, 21, juce::Colours::transparentBlack);
    dot.setPixelAt (10, 10, juce::Colours::white);
    vellun::blurImage (dot);
    EXPECT_EQ (dot.getPixelAt (10, 10).getAlpha(), 3);
    // (14, 6) is four columns and four rows from the dot, the last place a nine-wide window still
    // reaches; (15, 10) and (10, 5) are five away and stay at 0.
    EXPECT_EQ (dot.getPixelAt (14, 6).getAlpha(), 3);
    EXPECT_EQ (dot.getPixelAt (15, 10).getAlpha(), 0);
    EXPECT_EQ (dot.getPixelAt (10, 5).getAlpha(), 0);
}

class Overlay : public testing::Test
{
protected:
    void SetUp() override { parent.setBounds (0, 0, 1000, 700); }

    // contentWatch is taken before the content moves into the overlay, so a test can later see
    // whether the overlay deleted it; the overlay then covers the whole parent.
    std::unique_ptr<vellun::GlassOverlay> make (juce::Point<int> size, std::function<void()> onClose)
    {
        auto content = std::make_unique<juce::Component>();
        contentWatch = content.get();
        auto overlay = std::make_unique<vellun::GlassOverlay> (parent, std::move (content), size, std::move (onClose));
        parent.addAndMakeVisible (*overlay);
        overlay->setBounds (parent.getLocalBounds());
        return overlay;
    }

    PlainParent parent;
    juce::Component::SafePointer<juce::Component> contentWatch;
    int closes = 0;
};

TEST_F (Overlay, CentresTheCardAndPlacesTheCloseKey)
{
    auto overlay = make ({ 960, 420 }, [this] { ++closes; });
    EXPECT_EQ (overlay->getBackdrop().getWidth(), 250);
    EXPECT_EQ (overlay->getBackdrop().getHeight(), 175);
    // The card is centred: (1000 - 960) / 2 = 20 and (700 - 420) / 2 = 140.
    EXPECT_EQ (overlay->getCard(), juce::Rectangle<int> (20, 140, 960, 420));
    EXPECT_EQ (contentWatch->getBounds(), overlay->getCard());
    // The close key sits 14 pixels in from the card's top-right corner: 20 + 960 - 14 - 28 = 938
    // and 140 + 14 = 154.
    EXPECT_EQ (overlay->getCloseButton().getBounds(), juce::Rectangle<int> (938, 154, 28, 28));
    EXPECT_EQ (overlay->getCloseButton().getTooltip(), "Close");
    // The close key lies in front of the content.
    EXPECT_GT (overlay->getIndexOfChildComponent (&overlay->getCloseButton()),
               overlay->getIndexOfChildComponent (contentWatch.getComponent()));
    EXPECT_TRUE (overlay->getWantsKeyboardFocus());

    // A card larger than the overlay keeps its centre; its origin goes negative.
    auto large = make ({ 1200, 900 }, {});
    // Centring still holds when the card is larger: (1000 - 1200) / 2 = -100 and (700 - 900) / 2 =
    // -100.
    EXPECT_EQ (large->getCard(), juce::Rectangle<int> (-100, -100, 1200, 900));
}

TEST_F (Overlay, EveryCloseRequestGoesThroughOnClose)
{
    auto overlay = make ({ 960, 420 }, [this] { ++closes; });
    const struct
    {
        const char* name;
        std::function<bool()> act; // returns whether a key was consumed (true for non-key actions)
        int expectedCloses;
        bool expectedConsumed;
    } cases[] = {
        { "Escape", [&] { return overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, 1, true },
        { "Shift+Escape", [&] { return overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)); }, 0, false },
        { "Ctrl+Escape", [&] { return overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)); }, 0, false },
        { "Return", [&] { return overlay->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); }, 0, false },
        { "close key", [&] { overlay->getCloseButton().onClick(); return true; }, 1, true },
        { "click left of the card", [&] { overlay->mouseDown (pressAt (*overlay, { 19, 300 })); return true; }, 1, true },
        { "click on the card's right edge", [&] { overlay->mouseDown (pressAt (*overlay, { 980, 300 })); return true; }, 1, true },
        { "click below the card", [&] { overlay->mouseDown (pressAt (*overlay, { 500, 560 })); return true; }, 1, true },
        { "click inside the card", [&] { overlay->mouseDown (pressAt (*overlay, { 979, 559 })); return true; }, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset for each case so every count belongs to one action.
        closes = 0;
        EXPECT_EQ (c.act(), c.expectedConsumed);
        EXPECT_EQ (closes, c.expectedCloses);
    }
}

TEST_F (Overlay, WithoutOnCloseNothingCloses)
{
    auto overlay = make ({ 400, 300 }, {});
    // With no onClose, Escape is not consumed, so it can still reach other handlers.
    EXPECT_FALSE (overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    overlay->getCloseButton().onClick();
    overlay->mouseDown (pressAt (*overlay, { 2, 2 }));
    EXPECT_TRUE (overlay->isVisible());
}

TEST_F (Overlay, OwnerCanDeleteItFromALaterMessageAndTheContentGoesWithIt)
{
    // As the editor does: onClose posts the deletion, so the handler that asked returns first.
    std::unique_ptr<vellun::GlassOverlay> overlay;
    // Deletion is posted, so the close handler returns before the overlay goes; the second request
    // posts a second reset, which runs on an already empty pointer.
    overlay = make ({ 960, 420 }, [this, &overlay] {
        ++closes;
        juce::MessageManager::callAsync ([&overlay] { overlay.reset(); });
    });
    overlay->getCloseButton().onClick();
    overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); // a second request before it goes
    EXPECT_NE (overlay, nullptr);
    // Once the overlay is destroyed, the content it owns goes with it and the parent is left with
    // no children.
    ASSERT_TRUE (pumpPastPosted()); // both posted deletions have run
    EXPECT_EQ (overlay, nullptr);
    EXPECT_EQ (closes, 2);
    EXPECT_EQ (contentWatch.getComponent(), nullptr);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST_F (Overlay, ZeroSizedParentGivesNoBackdropAndStillPaints)
{
    // A zero-width parent has nothing to snapshot, yet painting must not depend on a backdrop.
    parent.setBounds (0, 0, 0, 300);
    auto overlay = std::make_unique<vellun::GlassOverlay> (parent, std::make_unique<juce::Component>(),
                                                           juce::Point<int> (100, 100), [] {});
    EXPECT_FALSE (overlay->getBackdrop().isValid());
    overlay->setBounds (0, 0, 200, 200);
    const auto picture = overlay->createComponentSnapshot (overlay->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (picture.isValid());
}

TEST_F (Overlay, CardShowsTheFrostedParentUnderTheTint)
{
    auto overlay = make ({ 400, 300 }, {});
    const auto picture = overlay->createComponentSnapshot (overlay->getLocalBounds(), true, 1.0f);
    // Outside the card: black at 0.35 over the parent. Inside: the backdrop (the parent's own
    // colour), navy at 0.86 and, half-way down the card, the white gradient at 0.03.
    const auto outside = picture.getPixelAt (5, 5);
    // A 400 x 300 card spans x 300 to 699 and y 200 to 499, so (500, 350) is inside it and
    // half-way down, and (5, 5) is outside.
    const auto inside = picture.getPixelAt (500, 350);
    EXPECT_NEAR (outside.getFloatAlpha(), 0.35f, 0.01f);
    EXPECT_EQ (inside.getAlpha(), 255);
    const auto expected = juce::Colour (0xFF204060)
                              .overlaidWith (vellun::palette::navy.withAlpha (0.86f))
                              .overlaidWith (juce::Colours::white.withAlpha (0.03f));
    // A tolerance of 3 covers rounding across the three layered blends.
    EXPECT_NEAR (inside.getRed(), expected.getRed(), 3);
    EXPECT_NEAR (inside.getGreen(), expected.getGreen(), 3);
    EXPECT_NEAR (inside.getBlue(), expected.getBlue(), 3);
}

// One key painted on a transparent image; the pixel at (4, h / 2) is fill only (no text, no edge).
juce::Colour keyFill (bool enabled, bool accent, bool active, bool highlighted)
{
    // The key is drawn on a transparent image, so the alpha read back is the key fill alone.
    juce::Image image (juce::Image::ARGB, 120, 36, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    vellun::drawGlassKey (g, { 0.0f, 0.0f, 120.0f, 36.0f }, "LOAD", highlighted, false, enabled, accent, active, 14.0f);
    return image.getPixelAt (4, 18);
}

TEST (GlassKey, FillFollowsKindStateAndEnablement)
{
    const struct
    {
        const char* name;
        bool enabled, accent, active, highlighted;
        int alpha;
    } cases[] = {
        { "plain", true, false, false, false, 15 },            // 0.06
        { "plain hovered", true, false, false, true, 26 },     // 0.1
        { "plain active", true, false, true, false, 41 },      // 0.16
        { "plain disabled", false, false, false, false, 6 },   // 0.06 x 0.4 = 0.024
        { "accent", true, true, false, false, 255 },
        { "accent disabled", false, true, false, false, 102 }, // 255 x 0.4
    };
    // Expected alphas are rounded from fractions of 255: 0.06 gives 15.3 and so 15, 0.1 gives 25.5
    // and so 26, 0.16 gives 40.8 and so 41, and 0.024 gives 6.1 and so 6.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (keyFill (c.enabled, c.accent, c.active, c.highlighted).getAlpha(), c.alpha);
    }
    const auto accent = keyFill (true, true, false, false);
    // An enabled accent key is filled with the current accent colour exactly.
    EXPECT_EQ (accent.getARGB(), vellun::accentColour().getARGB());
}

TEST (GlassKey, AccentColourIsSharedAssignableAndPicksItsTextColour)
{
    EXPECT_EQ (vellun::accentColour(), vellun::palette::amber);
    EXPECT_EQ (vellun::textOnAccent(), vellun::palette::night);

    // A dark blue accent switches the text on it to white, where the default amber takes night.
    vellun::setAccentColour (juce::Colour (0xFF1A5BA8));
    EXPECT_EQ (vellun::accentColour(), juce::Colour (0xFF1A5BA8));
    EXPECT_EQ (vellun::textOnAccent(), juce::Colours::white);
    EXPECT_EQ (keyFill (true, true, false, false).getARGB(), 0xFF1A5BA8u);

    // accentColour() hands back an assignable reference; setting it back to amber keeps later
    // tests on the default.
    vellun::accentColour() = vellun::palette::amber;
    EXPECT_EQ (vellun::accentColour(), vellun::palette::amber);
}

TEST (GlassKey, AlphaHelpersRoundAndClamp)
{
    EXPECT_EQ (vellun::whiteWithAlpha (-0.5f).getARGB(), 0x00FFFFFFu);
    // 0.1 x 255 = 25.5, which rounds to 26 (0x1A); 0.35 x 255 = 89.25, which gives 89 (0x59); -0.5
    // clamps to 0 and 2.0 clamps to 255.
    EXPECT_EQ (vellun::whiteWithAlpha (0.1f).getARGB(), 0x1AFFFFFFu); // 25.5 rounds up
    EXPECT_EQ (vellun::blackWithAlpha (0.35f).getARGB(), 0x59000000u);
    EXPECT_EQ (vellun::blackWithAlpha (2.0f).getARGB(), 0xFF000000u);
}

TEST (GlassKey, StyledTextEditorIsTransparentWithPaperText)
{
    for (bool leftIcon : { true, false })
    {
        juce::TextEditor editor;
        vellun::styleTextEditor (editor, "Search", leftIcon);
        // The left indent is 32 with the icon and 10 without it, while the top indent stays 7
        // either way.
        EXPECT_EQ (editor.getLeftIndent(), leftIcon ? 32 : 10);
        EXPECT_EQ (editor.getTopIndent(), 7);
        EXPECT_EQ (editor.getTextToShowWhenEmpty(), "Search");
        EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (editor.findColour (juce::TextEditor::focusedOutlineColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), vellun::palette::paper);
        EXPECT_EQ (editor.findColour (juce::CaretComponent::caretColourId), vellun::palette::paper);
        // 51 is 0.2 of 255, a faint selection over the transparent background.
        EXPECT_EQ (editor.findColour (juce::TextEditor::highlightColourId).getAlpha(), 51);
    }
}
} // namespace
