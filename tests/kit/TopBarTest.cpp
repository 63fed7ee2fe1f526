#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"
#include "kit/ui/TopBar.h"

#include "support/WindowManagerAtoms.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>

namespace vellun
{
// Reads the bar's private state that has no other outlet.
struct TopBarProbe
{
    static bool hover (const TopBar& bar) { return bar.nameHover; }
    static const juce::Image& background (const TopBar& bar) { return bar.background; }
    static float backgroundScale (const TopBar& bar) { return bar.backgroundScale; }
};
} // namespace vellun

namespace
{
using vellun::TopBar;
using vellun::TopBarProbe;

const juce::String copyAtoB = juce::String (juce::CharPointer_UTF8 ("A \xe2\x86\x92 B"));
const juce::String copyBtoA = juce::String (juce::CharPointer_UTF8 ("B \xe2\x86\x92 A"));

using morvast::test::pump;
using morvast::test::pumpPastPosted;
using morvast::test::pumpUntil;

juce::Button* key (TopBar& bar, const juce::String& name)
{
    for (auto* child : bar.getChildren())
        if (child->getName() == name)
            return dynamic_cast<juce::Button*> (child);
    return nullptr;
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p,
                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1,
                             dragged);
}

// The bar's own paint (without its keys) at the given physical scale.
juce::Image paintBar (TopBar& bar, float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (bar.getWidth() * scale),
                       juce::roundToInt (bar.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    bar.paint (g);
    return image;
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Right edge (exclusive, in pixels) of where two paintings differ within the rows of the name box.
int rightmostDifference (const juce::Image& a, const juce::Image& b)
{
    int right = -1;
    for (int y = 7; y < 32; ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                right = std::max (right, x + 1);
    return right;
}

int leftmostDifference (const juce::Image& a, const juce::Image& b)
{
    int left = a.getWidth();
    for (int y = 7; y < 32; ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                left = std::min (left, x);
    return left;
}

TEST (TopBar, StartsWithTheDefaultPresetSlotAAndTheCopyLabel)
{
    TopBar bar ("MORVAST-36");
    EXPECT_EQ (bar.getWidth(), 1000);
    EXPECT_EQ (bar.getHeight(), 40);
    EXPECT_TRUE (bar.getBadge().isEmpty());
    EXPECT_TRUE (key (bar, "A")->getToggleState());
    EXPECT_FALSE (key (bar, "B")->getToggleState());
    EXPECT_EQ (key (bar, "A > B")->getButtonText(), copyAtoB);
    EXPECT_EQ (&bar.menuKey(), key (bar, "menu"));
    EXPECT_EQ (vellun::tipText ("SAVE", "Save it."), juce::String (juce::CharPointer_UTF8 ("SAVE \xc2\xb7 Save it.")));
}

TEST (TopBar, EachKeyCallsItsCallbackAndEmptyCallbacksAreInert)
{
    TopBar bar ("MORVAST-36");
    std::map<juce::String, int> calls;
    std::vector<int> slots;
    const auto count = [&calls] (const char* name) { return [&calls, name] { ++calls[name]; }; };
    bar.onPrev = count ("prev");
    bar.onNext = count ("next");
    bar.onLoadDefault = count ("default");
    bar.onSave = count ("SAVE");
    bar.onSaveAs = count ("SAVE AS");
    bar.onUndo = count ("undo");
    bar.onRedo = count ("redo");
    bar.onCopy = count ("A > B");
    bar.onMenu = count ("menu");
    bar.onPresetName = count ("name");
    bar.onBadge = count ("badge");
    bar.onSlot = [&slots] (int s) { slots.push_back (s); };

    for (const char* name : { "prev", "next", "default", "SAVE", "SAVE AS", "undo", "redo", "A > B", "menu" })
    {
        SCOPED_TRACE (name);
        auto* k = key (bar, name);
        ASSERT_NE (k, nullptr);
        calls.clear();
        k->triggerClick(); // the click arrives on a later turn of the message loop
        ASSERT_TRUE (pumpPastPosted());
        EXPECT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[name], 1);
    }

    calls.clear();
    key (bar, "B")->triggerClick();
    key (bar, "A")->triggerClick();
    ASSERT_TRUE (pumpPastPosted());
    EXPECT_EQ (slots, (std::vector<int> { 1, 0 }));
    EXPECT_TRUE (calls.empty());
    // The slot keys show the owner's slot, not the click.
    EXPECT_TRUE (key (bar, "A")->getToggleState());
    EXPECT_FALSE (key (bar, "B")->getToggleState());

    TopBar bare ("MORVAST-36");
    for (auto* child : bare.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child))
            b->triggerClick();
    ASSERT_TRUE (pumpPastPosted());
    bare.mouseUp (mouseAt (bare, { 200.0f, 20.0f }));
}

TEST (TopBar, KeysHaveTheirGlyphsTooltipsAndFollowTheWidth)
{
    TopBar bar ("MORVAST-36");
    const struct
    {
        const char* name;
        const char* glyph;
        juce::Rectangle<int> at1000, at1200;
        const char* tipTitle;
    } cases[] = {
        { "prev", "\xe2\x80\xb9", { 114, 8, 22, 23 }, { 114, 8, 22, 23 }, "PRESETS" },
        { "next", "\xe2\x80\xba", { 424, 8, 22, 23 }, { 424, 8, 22, 23 }, "PRESETS" },
        { "default", "\xe2\x9f\xb2", { 452, 8, 24, 23 }, { 452, 8, 24, 23 }, "LOAD DEFAULT" },
        { "SAVE", nullptr, { 482, 8, 40, 23 }, { 482, 8, 40, 23 }, "SAVE" },
        { "SAVE AS", nullptr, { 528, 8, 54, 23 }, { 528, 8, 54, 23 }, "SAVE AS" },
        { "undo", "\xe2\x86\xb6", { 588, 8, 28, 24 }, { 588, 8, 28, 24 }, "UNDO" },
        { "redo", "\xe2\x86\xb7", { 622, 8, 28, 24 }, { 622, 8, 28, 24 }, "REDO" },
        { "A", nullptr, { 839, 8, 24, 23 }, { 1039, 8, 24, 23 }, "A" },
        { "B", nullptr, { 869, 8, 24, 23 }, { 1069, 8, 24, 23 }, "B" },
        { "A > B", nullptr, { 899, 8, 52, 23 }, { 1099, 8, 52, 23 }, "COPY" },
        { "menu", "\xe2\x98\xb0", { 959, 7, 29, 25 }, { 1159, 7, 29, 25 }, "MENU" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* k = dynamic_cast<vellun::parts::ToolKey*> (key (bar, c.name));
        ASSERT_NE (k, nullptr);
        EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (k->glyph != nullptr ? k->glyph : "")),
                   juce::String (juce::CharPointer_UTF8 (c.glyph != nullptr ? c.glyph : "")));
        EXPECT_EQ (k->getBounds(), c.at1000);
        EXPECT_TRUE (k->getTooltip().startsWith (vellun::tipText (c.tipTitle, {})));
        EXPECT_EQ (k->togglesLit, juce::String (c.name) == "A" || juce::String (c.name) == "B");
    }
    EXPECT_EQ (key (bar, "prev")->getTooltip(), key (bar, "next")->getTooltip());

    bar.setSize (1200, 40);
    for (const auto& c : cases)
        EXPECT_EQ (key (bar, c.name)->getBounds(), c.at1200) << c.name;
}

TEST (TopBar, UndoAndRedoKeysFollowTheHistory)
{
    TopBar bar ("MORVAST-36");
    bar.setUndoRedoEnabled (false, true);
    EXPECT_FALSE (key (bar, "undo")->isEnabled());
    EXPECT_TRUE (key (bar, "redo")->isEnabled());
    bar.setUndoRedoEnabled (true, false);
    EXPECT_TRUE (key (bar, "undo")->isEnabled());
    EXPECT_FALSE (key (bar, "redo")->isEnabled());
}

TEST (TopBar, SlotKeysAndTheCopiedFlash)
{
    TopBar bar ("MORVAST-36");
    auto* copy = key (bar, "A > B");

    bar.setSlot (1, copyBtoA);
    EXPECT_FALSE (key (bar, "A")->getToggleState());
    EXPECT_TRUE (key (bar, "B")->getToggleState());
    EXPECT_EQ (copy->getButtonText(), copyBtoA);

    // A new label during the flash waits for the flash to end. The label is read by timers of the
    // framework, timed against the flash's restores (900 ms after each flash): the framework calls
    // due timers in the order they fell due, however late a busy machine runs them, so a look
    // timed between two restores sees the label as it is between them.
    struct Looks
    {
        juce::String beforeTheRestore, afterTheFirstRestore, afterTheSecondRestore;
    };
    const auto looks = std::make_shared<Looks>();
    const juce::Component::SafePointer<TopBar> safe (&bar);
    const auto label = [safe] { return safe != nullptr ? key (*safe, "A > B")->getButtonText() : juce::String ("<gone>"); };
    juce::Timer::callAfterDelay (600, [looks, safe, label] {
        looks->beforeTheRestore = label();
        // A second flash within the first does not extend it: the first restore brings the label back.
        if (safe != nullptr)
            safe->showCopied();
        juce::Timer::callAfterDelay (600, [looks, label] {
            looks->afterTheFirstRestore = label();
            juce::Timer::callAfterDelay (700, [looks, label] { looks->afterTheSecondRestore = label(); });
        });
    });
    bar.setSlot (0, copyAtoB);
    bar.showCopied();
    EXPECT_EQ (copy->getButtonText(), "COPIED");
    bar.setSlot (1, copyBtoA);
    EXPECT_TRUE (key (bar, "B")->getToggleState());
    EXPECT_EQ (copy->getButtonText(), "COPIED");
    ASSERT_TRUE (pumpUntil ([looks] { return looks->afterTheSecondRestore.isNotEmpty(); }));
    EXPECT_EQ (looks->beforeTheRestore, "COPIED");
    EXPECT_EQ (looks->afterTheFirstRestore, copyBtoA);
    EXPECT_EQ (looks->afterTheSecondRestore, copyBtoA);
}

TEST (TopBar, ARestoreAfterTheBarIsGoneDoesNothing)
{
    // The new bar is built in the very memory of the gone one, so a restore that wrote through
    // the old bar's address would land in the new bar, where it is seen, not in freed memory.
    struct alignas (TopBar) Room
    {
        unsigned char bytes[sizeof (TopBar)];
    };
    const auto room = std::make_unique<Room>();
    auto* gone = new (room->bytes) TopBar ("MORVAST-36");
    gone->showCopied(); // its restore falls due in 900 ms
    gone->~TopBar();
    const auto destroy = [] (TopBar* b) { b->~TopBar(); };
    const std::unique_ptr<TopBar, decltype (destroy)> bar (new (room->bytes) TopBar ("MORVAST-36"), destroy);

    // The new bar flashes later: from a timer due before the first bar's restore, so that bar
    // exists however late a busy machine runs the timers (the framework calls due timers in the
    // order they fall due). Its label is read by a timer that falls due after the first bar's
    // restore and before the new bar's own.
    const auto seen = std::make_shared<juce::String>();
    juce::Timer::callAfterDelay (450, [seen, safe = juce::Component::SafePointer<TopBar> (bar.get())] {
        if (safe == nullptr)
            return;
        safe->showCopied();
        juce::Timer::callAfterDelay (650, [seen, safe] {
            *seen = safe != nullptr ? key (*safe, "A > B")->getButtonText() : juce::String ("<gone>");
        });
    });
    ASSERT_TRUE (pumpUntil ([seen] { return seen->isNotEmpty(); }));
    EXPECT_EQ (*seen, "COPIED");
    pumpUntil ([&bar] { return key (*bar, "A > B")->getButtonText() == copyAtoB; }); // its own restore
    EXPECT_EQ (key (*bar, "A > B")->getButtonText(), copyAtoB);
}

TEST (TopBar, ClicksOnTheBadgeAndTheNameBox)
{
    TopBar bar ("MORVAST-36");
    int name = 0, badge = 0;
    bar.onPresetName = [&name] { ++name; };
    bar.onBadge = [&badge] { ++badge; };
    bar.setBadge ("UPDATE 1.2.0");
    EXPECT_EQ (bar.getBadge(), "UPDATE 1.2.0");
    const float badgeWidth = juce::GlyphArrangement::getStringWidth (vellun::fonts::font (2, 10.0f, 0.12f), "UPDATE 1.2.0") + 16.0f;
    const float badgeX = 412.9f - badgeWidth;

    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto right = juce::ModifierKeys::rightButtonModifier;
    const struct
    {
        const char* what;
        juce::Point<float> at;
        juce::ModifierKeys mods;
        bool dragged;
        int name, badge;
    } cases[] = {
        { "badge", { badgeX + 2.0f, 20.0f }, left, false, 0, 1 },
        { "name box left of the badge", { badgeX - 2.0f, 20.0f }, left, false, 1, 0 },
        { "name box left edge", { 141.9f, 6.5f }, left, false, 1, 0 },
        { "left of the name box", { 141.8f, 20.0f }, left, false, 0, 0 },
        { "below the name box", { 200.0f, 32.5f }, left, false, 0, 0 },
        { "right-click on the badge", { badgeX + 2.0f, 20.0f }, right, false, 0, 0 },
        { "right-click in the name box", { 200.0f, 20.0f }, right, false, 0, 0 },
        { "drag in the name box", { 200.0f, 20.0f }, left, true, 0, 0 },
        { "drag on the badge", { badgeX + 2.0f, 20.0f }, left, true, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        name = badge = 0;
        bar.mouseUp (mouseAt (bar, c.at, c.mods, c.dragged));
        EXPECT_EQ (name, c.name);
        EXPECT_EQ (badge, c.badge);
    }

    // Without a badge its place belongs to the name box.
    bar.setBadge ({});
    name = badge = 0;
    bar.mouseUp (mouseAt (bar, { badgeX + 2.0f, 20.0f }));
    EXPECT_EQ (name, 1);
    EXPECT_EQ (badge, 0);
}

// A preset name holding a line or paragraph separator (U+2028, U+2029) or a line break, as a file
// from elsewhere can, shows whole: the name box looks exactly as it does with a space there.
TEST (TopBar, ASeparatorInTheNameShowsAsASpace)
{
    TopBar bar ("MORVAST-36");
    bar.setSize (1000, 40);
    bar.setPreset ("Lead Vocal", "USER");
    const auto spaced = paintBar (bar, 1.0f);
    bar.setPreset ("Lead", "USER");
    ASSERT_GT (rightmostDifference (paintBar (bar, 1.0f), spaced), 0); // the word after the space shows
    for (const char* separator : { "\xe2\x80\xa8", "\xe2\x80\xa9", "\n", "\r" })
    {
        bar.setPreset ("Lead" + juce::String::fromUTF8 (separator) + "Vocal", "USER");
        EXPECT_EQ (rightmostDifference (paintBar (bar, 1.0f), spaced), -1) << juce::String::toHexString (separator, (int) std::strlen (separator));
    }
}

TEST (TopBar, TheBadgePushesTheSourceLabelAndTheNameLeft)
{
    TopBar bar ("MORVAST-36");
    bar.setSize (1000, 40);
    const auto withoutSource = [&bar] (const juce::String& badge, const juce::String& name) {
        bar.setBadge (badge);
        bar.setPreset (name, "FACTORY");
        const auto with = paintBar (bar, 1.0f);
        bar.setPreset (name, {});
        return std::make_pair (with, paintBar (bar, 1.0f));
    };

    // The source label's right edge sits at 407.9 without a badge ...
    {
        const auto [with, without] = withoutSource ({}, "Default");
        const int right = rightmostDifference (with, without);
        EXPECT_GT (right, 402);
        EXPECT_LE (right, 408);
    }
    // ... and at the badge's x − 8 with one.
    const juce::String update = "UPDATE 1.2.0";
    const float badgeX = 412.9f - (juce::GlyphArrangement::getStringWidth (vellun::fonts::font (2, 10.0f, 0.12f), update) + 16.0f);
    {
        const auto [with, without] = withoutSource (update, "Default");
        const int right = rightmostDifference (with, without);
        EXPECT_GT (right, (int) (badgeX - 8.0f) - 6);
        EXPECT_LE (right, (int) std::ceil (badgeX - 8.0f));
    }

    // A long name is cut short before the source label, which moves with the badge.
    const juce::String longName = "An extremely long preset name that never fits in the box";
    bar.setBadge ({});
    bar.setPreset ("", "FACTORY");
    const auto empty = paintBar (bar, 1.0f);
    bar.setPreset (longName, "FACTORY");
    const auto noBadgeName = paintBar (bar, 1.0f);
    bar.setBadge (update);
    bar.setPreset ("", "FACTORY");
    const auto emptyBadge = paintBar (bar, 1.0f);
    bar.setPreset (longName, "FACTORY");
    const auto badgeName = paintBar (bar, 1.0f);
    const float sourceWidth = juce::GlyphArrangement::getStringWidth (vellun::fonts::font (1, 10.0f, 0.12f), "FACTORY") + 8.0f;
    EXPECT_GE (leftmostDifference (empty, noBadgeName), 154);
    EXPECT_LE (rightmostDifference (empty, noBadgeName), (int) std::ceil (407.9f - sourceWidth - 4.0f));
    EXPECT_GT (rightmostDifference (empty, noBadgeName), (int) (407.9f - sourceWidth - 4.0f) - 12);
    EXPECT_LE (rightmostDifference (emptyBadge, badgeName), (int) std::ceil (badgeX - 8.0f - sourceWidth - 4.0f));
}

TEST (TopBar, TintColoursTheGradientAndRebuildsTheBackground)
{
    TopBar bar ("MORVAST-36");
    // Column 600 is where the sheen neither lifts nor shades noticeably.
    const int x = 600;
    auto image = paintBar (bar, 1.0f);
    EXPECT_TRUE (near (image.getPixelAt (x, 0), vellun::palette::navy, 3));
    EXPECT_TRUE (near (image.getPixelAt (x, 38), vellun::palette::night, 3));
    EXPECT_EQ (image.getPixelAt (x, 39).getARGB(), 0xFF080C16u);

    const juce::Colour top (0xFF172036), bottom (0xFF4479BD);
    bar.setTint (top, bottom, 0.22f);
    image = paintBar (bar, 1.0f); // same scale and width: only the tint can have dropped the cache
    EXPECT_TRUE (near (image.getPixelAt (x, 0), top, 3));
    EXPECT_TRUE (near (image.getPixelAt (x, 38), bottom, 4));
    // The extra stop puts the half-way colour at 22 % of the 39 gradient rows (row 8 spans 8..9).
    const auto half = top.interpolatedWith (bottom, 0.5f);
    EXPECT_TRUE (near (image.getPixelAt (x, 8), half, 6)) << image.getPixelAt (x, 8).toString();
    // Without the stop row 8 would be about 21 % of the way.
    EXPECT_FALSE (near (image.getPixelAt (x, 8), top.interpolatedWith (bottom, 0.21f), 6));
    const juce::Colour line ((juce::uint8) (0x44 * 5 / 8), (juce::uint8) (0x79 * 5 / 8), (juce::uint8) (0xBD * 5 / 8));
    EXPECT_EQ (image.getPixelAt (x, 39).getARGB(), line.getARGB());

    // The amount is kept within 0.05..0.95 for the stop.
    bar.setTint (top, bottom, 0.0f);
    image = paintBar (bar, 1.0f);
    EXPECT_TRUE (near (image.getPixelAt (x, 2), top.interpolatedWith (bottom, 0.5f + 0.5f * (2.5f / 39.0f - 0.05f) / 0.95f), 6))
        << image.getPixelAt (x, 2).toString();
}

TEST (TopBar, ANewPixelScaleRebuildsTheBackgroundAtThatResolution)
{
    TopBar bar ("MORVAST-36");
    paintBar (bar, 1.0f);
    EXPECT_EQ (TopBarProbe::background (bar).getWidth(), 1000);
    const auto first = TopBarProbe::background (bar);
    paintBar (bar, 1.0f);
    EXPECT_TRUE (TopBarProbe::background (bar).getPixelData() == first.getPixelData()); // reused

    const auto image = paintBar (bar, 2.0f);
    EXPECT_EQ (TopBarProbe::background (bar).getWidth(), 2000);
    EXPECT_EQ (TopBarProbe::background (bar).getHeight(), 80);
    EXPECT_FLOAT_EQ (TopBarProbe::backgroundScale (bar), 2.0f);
    // Drawn at full resolution: the last gradient row stays clear of the dark bottom line.
    EXPECT_TRUE (near (image.getPixelAt (1200, 77), vellun::palette::night, 3)) << image.getPixelAt (1200, 77).toString();
    EXPECT_EQ (image.getPixelAt (1200, 78).getARGB(), 0xFF080C16u);

    bar.setSize (1200, 40);
    paintBar (bar, 2.0f);
    EXPECT_EQ (TopBarProbe::background (bar).getWidth(), 2400);
}

TEST (TopBar, TitleAndEmblemWithoutLogosAndTheLogosWhenSet)
{
    TopBar bar ("MORVAST-36");
    const auto plain = paintBar (bar, 1.0f);
    const auto paperPixels = [] (const juce::Image& image, juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += near (image.getPixelAt (x, y), vellun::palette::paper, 10) ? 1 : 0;
        return n;
    };
    EXPECT_GT (paperPixels (plain, { 14, 9, 20, 21 }), 40);  // emblem
    EXPECT_GT (paperPixels (plain, { 44, 8, 64, 23 }), 40);  // title

    auto icon = std::make_unique<juce::DrawableRectangle>();
    icon->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f)));
    icon->setFill (juce::Colours::red);
    auto mark = std::make_unique<juce::DrawableRectangle>();
    mark->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 40.0f, 10.0f)));
    mark->setFill (juce::Colours::lime);
    bar.setLogos (std::move (icon), std::move (mark));
    const auto logos = paintBar (bar, 1.0f);
    const auto isRed = [] (juce::Colour c) { return c.getRed() > 240 && c.getGreen() < 20; };
    const auto isLime = [] (juce::Colour c) { return c.getGreen() > 240 && c.getRed() < 20; };
    // The icon fills (12, 7.5, 24, 24); the wordmark is 64 × 16 at the left of (44, 11, 64, 17).
    EXPECT_TRUE (isRed (logos.getPixelAt (13, 9)));
    EXPECT_TRUE (isRed (logos.getPixelAt (34, 30)));
    EXPECT_FALSE (isRed (logos.getPixelAt (37, 20)));
    EXPECT_TRUE (isLime (logos.getPixelAt (45, 13)));
    EXPECT_TRUE (isLime (logos.getPixelAt (106, 26)));
    EXPECT_FALSE (isLime (logos.getPixelAt (110, 20)));
    EXPECT_EQ (paperPixels (logos, { 44, 8, 64, 23 }), 0);
}

// Records every area the bar asks to have repainted (the framework hands a component's repaint
// requests to its cached image before anything else), without a window.
struct RepaintLog : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add ({ 0, 0, 1 << 20, 1 << 20 });
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    juce::Array<juce::Rectangle<int>> areas;
};

class TopBarRepaints : public testing::Test
{
protected:
    TopBarRepaints()
    {
        bar.setVisible (true);
        log = new RepaintLog();
        bar.setCachedComponentImage (log); // owned by the bar
        log->areas.clear();
    }

    // The requests since the last call: exactly one, covering no more than the name box.
    void expectNameBoxOnly()
    {
        const auto areas = log->areas;
        log->areas.clear();
        ASSERT_EQ (areas.size(), 1);
        EXPECT_TRUE (nameBoxPixels.contains (areas[0])) << areas[0].toString();
        EXPECT_TRUE (areas[0].contains (nameBoxPixels.reduced (1))) << areas[0].toString();
    }

    void expectNone()
    {
        EXPECT_TRUE (log->areas.isEmpty()) << log->areas[0].toString();
        log->areas.clear();
    }

    static inline const juce::Rectangle<int> nameBoxPixels { 141, 6, 277, 27 };
    TopBar bar { "MORVAST-36" };
    RepaintLog* log = nullptr;
};

TEST_F (TopBarRepaints, SettersRepaintTheNameBoxOnlyOnChange)
{
    const struct
    {
        const char* what;
        std::function<void (TopBar&)> change;
        bool repaints;
    } cases[] = {
        { "new name", [] (TopBar& b) { b.setPreset ("Vocal Lift", "FACTORY"); }, true },
        { "same name and source", [] (TopBar& b) { b.setPreset ("Vocal Lift", "FACTORY"); }, false },
        { "new source", [] (TopBar& b) { b.setPreset ("Vocal Lift", "USER"); }, true },
        { "badge", [] (TopBar& b) { b.setBadge ("UPDATE 1.2.0"); }, true },
        { "same badge", [] (TopBar& b) { b.setBadge ("UPDATE 1.2.0"); }, false },
        { "badge gone", [] (TopBar& b) { b.setBadge ({}); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change (bar);
        if (c.repaints)
            expectNameBoxOnly();
        else
            expectNone();
    }
}

TEST_F (TopBarRepaints, HoverOverTheNameBox)
{
    const auto normal = juce::MouseCursor (juce::MouseCursor::NormalCursor);
    const auto hand = juce::MouseCursor (juce::MouseCursor::PointingHandCursor);

    bar.mouseMove (mouseAt (bar, { 141.0f, 10.0f }));
    EXPECT_FALSE (TopBarProbe::hover (bar));
    EXPECT_TRUE (bar.getMouseCursor() == normal);
    expectNone();

    bar.mouseMove (mouseAt (bar, { 142.0f, 10.0f }));
    EXPECT_TRUE (TopBarProbe::hover (bar));
    EXPECT_TRUE (bar.getMouseCursor() == hand);
    expectNameBoxOnly();

    bar.mouseMove (mouseAt (bar, { 300.0f, 20.0f }));
    EXPECT_TRUE (TopBarProbe::hover (bar));
    expectNone();

    bar.mouseExit (mouseAt (bar, { 300.0f, 20.0f }));
    EXPECT_FALSE (TopBarProbe::hover (bar));
    EXPECT_TRUE (bar.getMouseCursor() == normal);
    expectNameBoxOnly();
}

// The tooltip reads the real pointer, so this case needs the bar in a window on a display.
class TopBarWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        ASSERT_TRUE (displayTurn.enter (300000));
        bar.setTopLeftPosition (100, 100);
        bar.addToDesktop (0);
        bar.setVisible (true);
        pump (100);
    }

    void TearDown() override
    {
        bar.removeFromDesktop();
        juce::Desktop::setMousePosition ({ 1500, 900 });
        displayTurn.exit();
    }

    // Keyboard focus and the pointer belong to the whole display, so window cases of parallel
    // test processes on one display take turns.
    juce::InterProcessLock displayTurn { "morvast-test-display-"
                                         + juce::String (std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "")
                                               .replaceCharacter (':', '_') };
    TopBar bar { "MORVAST-36" };
};

TEST_F (TopBarWindow, TooltipsOfTheBadgeAndTheNameBox)
{
    bar.setBadge ("UPDATE 1.2.0");
    const float badgeX = 412.9f - (juce::GlyphArrangement::getStringWidth (vellun::fonts::font (2, 10.0f, 0.12f), "UPDATE 1.2.0") + 16.0f);
    const struct
    {
        float x, y;
        const char* title;
    } cases[] = { { badgeX + 3.0f, 20.0f, "UPDATE" }, { 200.0f, 20.0f, "PRESETS" }, { 20.0f, 35.0f, nullptr } };
    for (const auto& c : cases)
    {
        juce::Desktop::setMousePosition (bar.localPointToGlobal (juce::Point<int> ((int) c.x, (int) c.y)));
        pump (50);
        if (bar.getMouseXYRelative() != juce::Point<int> ((int) c.x, (int) c.y))
            GTEST_SKIP() << "the display does not move the pointer";
        const auto tip = bar.getTooltip();
        if (c.title == nullptr)
            EXPECT_TRUE (tip.isEmpty()) << tip;
        else
            EXPECT_TRUE (tip.startsWith (vellun::tipText (c.title, {}))) << tip;
    }
}
} // namespace
