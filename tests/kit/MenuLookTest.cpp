/*
 * Checks the pop-up menu look by drawing rows, the panel and section headers into images and
 * counting pixels near the expected colours. drawRow paints one row at four times magnification
 * over a dark ground. count and near compare pixels within a tolerance, and onGround predicts what
 * a fully covered text pixel of a colour turns into over that ground. The later tests cover the
 * menuItem, subMenuItem and withTip helpers: their fields, actions and sub-menu copies, and that a
 * TipRow draws and measures just as a plain row does.
 */
#include "kit/ui/Fonts.h"
#include "kit/ui/MenuLook.h"
#include "kit/ui/Palette.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace palette = vellun::palette;
using vellun::MenuLook;

// A 300 x 21 row becomes a 1200 x 84 image, so each logical pixel is a 4 x 4 block, and a point x
// in the row lands on columns 4x to 4x + 3.
constexpr int rowWidth = 300, rowHeight = 21, scale = 4;
const juce::Colour ground = palette::night; // what the rows are drawn over in these tests

// One menu row drawn by the look, magnified so that letter stems cover whole pixels.
juce::Image drawRow (MenuLook& look, const juce::PopupMenu::Item& item, bool highlighted, int height = rowHeight)
{
    // The image starts transparent. Filling it with ground first makes every pixel the look leaves
    // alone read exactly as ground, which several tests compare with zero tolerance.
    juce::Image image (juce::Image::ARGB, rowWidth * scale, height * scale, true);
    juce::Graphics g (image);
    g.fillAll (ground);
    // The transform goes on after the fill, so the look draws in row coordinates while the fill
    // already covers every device pixel.
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    look.drawPopupMenuItemWithOptions (g, { 0, 0, rowWidth, height }, highlighted, item, juce::PopupMenu::Options());
    return image;
}

// Each of the four channels is compared on its own and must be within the tolerance, so a
// tolerance of 0 asks for the same ARGB value.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels within the columns [x0, x1) close to the colour.
int count (const juce::Image& image, int x0, int x1, juce::Colour colour, int tolerance = 6)
{
    // Scans every image row but only the half-open column range. For example, columns 0 to 8 of an
    // 84-pixel-high row give at most 8 x 84 = 672 matches.
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = x0; x < x1; ++x)
            n += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return n;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Images of different bounds fail at once, so the pixel loop never reads past the smaller one.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Text colour c at full coverage over the ground.
juce::Colour onGround (juce::Colour c) { return ground.overlaidWith (c); }

// The right-column and disabled text colours are mist at reduced alpha, so their on-screen colour
// is worked out with onGround rather than looked up in the palette.
const juce::Colour butter = palette::butter;
const juce::Colour rightMist = palette::mist.withAlpha ((juce::uint8) 0x8C);
const juce::Colour disabledMist = palette::mist.withAlpha ((juce::uint8) 0x66);

// A small sub-menu shared by the tests; its entries carry no action.
juce::PopupMenu twoEntries()
{
    juce::PopupMenu menu;
    menu.addItem (vellun::menuItem ("One", {}, nullptr, true, false));
    menu.addItem (vellun::menuItem ("Two", {}, nullptr, true, false));
    return menu;
}

// The ARGB values pin the four menu colours.
TEST (MenuLook, ColoursLeaveTheMenuWindowTranslucent)
{
    MenuLook look;
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xE6222D48u);
    EXPECT_EQ (look.findColour (juce::PopupMenu::textColourId).getARGB(), 0xFFF4F1EAu);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId).getARGB(), 0xFFF5DEAEu);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0x0DFFFFFFu);
    // The background's alpha is below full, so the desktop shows through the menu window.
    EXPECT_FALSE (look.findColour (juce::PopupMenu::backgroundColourId).isOpaque());
    // The base look's colours are still there.
    EXPECT_EQ (look.findColour (juce::Slider::thumbColourId), palette::amber);
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), palette::navy);
}

// The panel is drawn into a cleared image with no ground, so alpha alone shows what it covers.
TEST (MenuLook, PanelLeavesCornersTransparent)
{
    MenuLook look;
    juce::Image image (juce::Image::ARGB, 200, 120, true);
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackgroundWithOptions (g, 200, 120, juce::PopupMenu::Options());
    }
    // All four corner pixels stay at alpha 0, so the panel leaves its corners uncovered.
    for (auto corner : { juce::Point<int> (0, 0), { 199, 0 }, { 0, 119 }, { 199, 119 } })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    // Inside, the body is mostly opaque; the outer edge (a 1 px line centred at 0.5) is night.
    EXPECT_GT (image.getPixelAt (100, 60).getAlpha(), 200);
    EXPECT_LT (image.getPixelAt (100, 60).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (0, 60), palette::night);
}

// Only the exact upper-case "ON" on a row without a sub-menu turns the right text butter.
// Lower-case "on", "OFF", the arrow alone and "ON" beside an arrow all draw in rightMist.
TEST (MenuLook, RightColumnColourDependsOnTheText)
{
    MenuLook look;
    const auto sub = twoEntries();
    const struct
    {
        const char* name;
        juce::PopupMenu::Item item;
        bool butterRight;
    } cases[] = {
        { "ON", vellun::menuItem ("Show hidden presets", "ON", nullptr, true, false), true },
        { "OFF", vellun::menuItem ("Show hidden presets", "OFF", nullptr, true, false), false },
        { "lower-case on", vellun::menuItem ("Show hidden presets", "on", nullptr, true, false), false },
        { "arrow only", vellun::subMenuItem ("Scale", sub, {}), false },
        { "ON with arrow", vellun::subMenuItem ("Scale", sub, "ON"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = drawRow (look, c.item, false);
        // The right text is looked for in columns 600 to 1199, and the entry text in columns 0 to
        // 599.
        const int half = image.getWidth() / 2;
        EXPECT_EQ (count (image, half, image.getWidth(), onGround (butter)) > 0, c.butterRight);
        EXPECT_EQ (count (image, half, image.getWidth(), onGround (rightMist)) > 0, ! c.butterRight);
        // The entry text itself stays paper.
        EXPECT_GT (count (image, 0, half, onGround (palette::paper)), 0);
    }
}

TEST (MenuLook, SubMenuArrowFollowsTheRightText)
{
    MenuLook look;
    const auto sub = twoEntries();
    const auto arrowOnly = drawRow (look, vellun::subMenuItem ("Scale", sub, {}), false);
    const auto textAndArrow = drawRow (look, vellun::subMenuItem ("Scale", sub, "ON"), false);
    const auto textOnly = drawRow (look, vellun::menuItem ("Scale", "ON", nullptr, true, false), false);
    const auto nothing = drawRow (look, vellun::menuItem ("Scale", {}, nullptr, true, false), false);

    const int half = arrowOnly.getWidth() / 2, end = arrowOnly.getWidth();
    // With neither right text nor arrow, every pixel of the right half must equal ground exactly:
    // 600 columns x 84 rows = 50400 pixels, so any stray mark fails.
    EXPECT_EQ (count (nothing, half, end, ground, 0), half * nothing.getHeight());
    EXPECT_GT (count (arrowOnly, half, end, onGround (rightMist)), 0);
    // "ON ▸" reaches further left than "▸" and is a different picture from "ON" alone.
    EXPECT_GT (count (textAndArrow, half, end, onGround (rightMist)), count (arrowOnly, half, end, onGround (rightMist)));
    // The arrow beside "ON" changes the picture, so the arrow is drawn in addition to the text
    // rather than in its place.
    EXPECT_FALSE (sameImage (textAndArrow, textOnly));
}

TEST (MenuLook, RowFillsFollowTickedEnabledAndHighlighted)
{
    MenuLook look;
    const auto plain = vellun::menuItem ("Init preset", {}, nullptr, true, false);
    const auto ticked = vellun::menuItem ("Init preset", {}, nullptr, true, true);
    const auto disabled = vellun::menuItem ("Init preset", {}, nullptr, false, false);
    const auto tickedDisabled = vellun::menuItem ("Init preset", {}, nullptr, false, true);

    // The expected fills are the look's translucent fills laid over ground. They are sampled at
    // the last column, mid-height, where no text reaches.
    const auto darkFill = ground.overlaidWith (juce::Colour (0x38000000u));
    const auto hoverFill = ground.overlaidWith (juce::Colour (0x0DFFFFFFu));
    // At scale 4 these are column 1199 and row 42.
    const int lastColumn = rowWidth * scale - 1, midRow = rowHeight * scale / 2;

    {
        SCOPED_TRACE ("plain");
        EXPECT_EQ (drawRow (look, plain, false).getPixelAt (lastColumn, midRow), ground);
        EXPECT_TRUE (near (drawRow (look, plain, true).getPixelAt (lastColumn, midRow), hoverFill, 1));
        EXPECT_GT (count (drawRow (look, plain, false), 0, rowWidth * scale, onGround (palette::paper)), 0);
    }
    {
        SCOPED_TRACE ("ticked");
        const auto image = drawRow (look, ticked, false);
        EXPECT_TRUE (near (image.getPixelAt (lastColumn, midRow), darkFill, 1));
        // The amber bar covers exactly the first two logical pixels: columns 0 to 7 in all 84
        // rows, 8 x 84 = 672 pixels. Column 2 (pixels 8 to 11) holds no amber at all, so the bar
        // ends on a pixel boundary.
        EXPECT_EQ (count (image, 0, 2 * scale, palette::amber, 0), 2 * scale * rowHeight * scale);
        EXPECT_EQ (count (image, 2 * scale, 3 * scale, palette::amber, 0), 0);
        EXPECT_GT (count (image, 0, rowWidth * scale, onGround (butter)), 0);
        // A ticked row's text is all butter, with no paper left.
        EXPECT_EQ (count (image, 0, rowWidth * scale, onGround (palette::paper)), 0);
        // Hovering a ticked row changes nothing.
        EXPECT_TRUE (sameImage (image, drawRow (look, ticked, true)));
    }
    {
        SCOPED_TRACE ("disabled");
        const auto image = drawRow (look, disabled, false);
        // Disabled text is disabledMist, and hovering leaves the picture unchanged.
        EXPECT_GT (count (image, 0, rowWidth * scale, onGround (disabledMist)), 0);
        EXPECT_EQ (count (image, 0, rowWidth * scale, onGround (palette::paper)), 0);
        EXPECT_TRUE (sameImage (image, drawRow (look, disabled, true)));
    }
    {
        SCOPED_TRACE ("ticked and disabled");
        const auto image = drawRow (look, tickedDisabled, false);
        EXPECT_EQ (count (image, 0, 2 * scale, palette::amber, 0), 2 * scale * rowHeight * scale);
        // Ticked and disabled keeps the bar, but the text is disabledMist over the dark fill, and
        // butter never appears.
        EXPECT_GT (count (image, 0, rowWidth * scale, darkFill.overlaidWith (disabledMist)), 0);
        EXPECT_EQ (count (image, 0, rowWidth * scale, onGround (butter)), 0);
    }
}

TEST (MenuLook, SeparatorAndSectionHeader)
{
    MenuLook look;
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    // The separator row is 9 logical pixels high, which gives the m of 4 below.
    const auto image = drawRow (look, separator, false, 9);
    // m = floor(4.5) = 4: a dark line, a light line under it, 6 px in from both sides.
    const auto dark = ground.overlaidWith (juce::Colour (0x87000000u));
    const auto light = ground.overlaidWith (juce::Colour (0x12FFFFFFu));
    // The dark line lies on row 4, from x = 6 up to width - 6: device column 24 at y 16 and the
    // last inside column 1175 at y 17. Columns 23 and 1176 and rows 3 and 6 stay ground, and row 5
    // holds the light line.
    EXPECT_TRUE (near (image.getPixelAt (6 * scale, 4 * scale), dark, 1));
    EXPECT_TRUE (near (image.getPixelAt ((rowWidth - 6) * scale - 1, 4 * scale + 1), dark, 1));
    EXPECT_TRUE (near (image.getPixelAt (100 * scale, 5 * scale), light, 1));
    EXPECT_EQ (image.getPixelAt (6 * scale - 1, 4 * scale), ground);
    EXPECT_EQ (image.getPixelAt ((rowWidth - 6) * scale, 4 * scale), ground);
    EXPECT_EQ (image.getPixelAt (100 * scale, 3 * scale), ground);
    EXPECT_EQ (image.getPixelAt (100 * scale, 6 * scale), ground);
    EXPECT_EQ (count (image, 0, image.getWidth(), onGround (palette::paper)), 0);

    // The section header is drawn on its own 200 x 16 rectangle, again at scale 4 over ground.
    juce::Image header (juce::Image::ARGB, 200 * scale, 16 * scale, true);
    {
        juce::Graphics g (header);
        g.fillAll (ground);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        look.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, 200, 16 }, "Presets", juce::PopupMenu::Options());
    }
    EXPECT_GT (count (header, 9 * scale, header.getWidth(), onGround (palette::mist)), 0);
    // Even at tolerance 40, nothing near mist lies in the first 9 logical pixels, so the header
    // text starts at or after x = 9.
    EXPECT_EQ (count (header, 0, 9 * scale, onGround (palette::mist), 40), 0);
    EXPECT_EQ (count (header, 0, header.getWidth(), onGround (palette::paper)), 0);
}

TEST (MenuLook, TextIsDrawnAndMeasuredInUpperCase)
{
    // Drawn without magnification.
    auto draw = [] (const juce::String& text) {
        juce::Image image (juce::Image::ARGB, 200, 24, true);
        juce::Graphics g (image);
        MenuLook::drawMenuText (g, text, { 0.0f, 0.0f, 200.0f, 24.0f }, juce::Justification::centredLeft,
                                palette::paper, 11.5f);
        return image;
    };
    // drawMenuText upper-cases before drawing, so mixed and upper case give the same image, while
    // one extra letter changes it.
    EXPECT_TRUE (sameImage (draw ("Init preset"), draw ("INIT PRESET")));
    EXPECT_FALSE (sameImage (draw ("Init preset"), draw ("INIT PRESETS")));

    MenuLook look;
    // The expected menu font; getPopupMenuFont must match its typeface, height and kerning.
    const auto menuFont = vellun::fonts::font (2, 11.5f, 0.12f);
    int width = 0, height = 0;
    look.getIdealPopupMenuItemSizeWithOptions ("Init preset", false, 30, width, height, juce::PopupMenu::Options());
    // Width is the string width of the upper-cased text plus a fixed 90. Measuring the mixed-case
    // text gives a different number, so the measurement also goes through upper case.
    EXPECT_EQ (width, juce::roundToInt (juce::GlyphArrangement::getStringWidth (menuFont, "INIT PRESET")) + 90);
    EXPECT_NE (width, juce::roundToInt (juce::GlyphArrangement::getStringWidth (menuFont, "Init preset")) + 90);
    // The standard height of 30 passed in does not change the 21.
    EXPECT_EQ (height, 21);

    // With the separator flag set, the text is ignored and the size is 50 x 9.
    look.getIdealPopupMenuItemSizeWithOptions ("Init preset", true, 30, width, height, juce::PopupMenu::Options());
    EXPECT_EQ (width, 50);
    EXPECT_EQ (height, 9);

    EXPECT_EQ (look.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options()), 10);
    const auto font = look.getPopupMenuFont();
    EXPECT_EQ (font.getTypefacePtr().get(), vellun::fonts::typeface (2).get());
    EXPECT_FLOAT_EQ (font.getHeightInPoints(), 11.5f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), menuFont.getExtraKerningFactor());
}

TEST (MenuItems, MenuItemCarriesTextRightTextFlagsAndAction)
{
    const struct
    {
        const char* text;
        const char* right;
        bool enabled, ticked;
    } cases[] = { { "Tooltips", "ON", true, true }, { "Check now", "", false, false }, { "Scale", "150%", true, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        int calls = 0;
        // menuItem puts the right text in shortcutKeyDescription, leaves itemID at -1 and sets no
        // sub-menu. The action is the callable given, checked by calling it once.
        const auto item = vellun::menuItem (c.text, c.right, [&calls] { ++calls; }, c.enabled, c.ticked);
        EXPECT_EQ (item.text, c.text);
        EXPECT_EQ (item.shortcutKeyDescription, c.right);
        EXPECT_EQ (item.itemID, -1);
        EXPECT_EQ (item.isEnabled, c.enabled);
        EXPECT_EQ (item.isTicked, c.ticked);
        EXPECT_EQ (item.subMenu, nullptr);
        EXPECT_FALSE (item.isSeparator);
        ASSERT_TRUE (item.action);
        item.action();
        EXPECT_EQ (calls, 1);
    }
}

TEST (MenuItems, SubMenuItemCopiesTheSubMenu)
{
    auto sub = twoEntries();
    // Adding to the original and then clearing it leave the item's sub-menu at two entries that
    // start with "One", so subMenuItem keeps its own copy.
    const auto item = vellun::subMenuItem ("Oversampling", sub, "4x");
    sub.addItem (vellun::menuItem ("Three", {}, nullptr, true, false));
    sub.clear();

    EXPECT_EQ (item.text, "Oversampling");
    EXPECT_EQ (item.shortcutKeyDescription, "4x");
    EXPECT_TRUE (item.isEnabled);
    EXPECT_FALSE (item.isTicked);
    EXPECT_FALSE (item.action);
    ASSERT_NE (item.subMenu, nullptr);
    EXPECT_EQ (item.subMenu->getNumItems(), 2);
    juce::PopupMenu::MenuItemIterator it (*item.subMenu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "One");
}

TEST (MenuItems, WithTipKeepsTheEntryAndAddsATooltipRow)
{
    int calls = 0;
    const auto sub = twoEntries();
    auto plain = vellun::subMenuItem ("Scale", sub, "OFF");
    plain.action = [&calls] { ++calls; };
    plain.isTicked = true;

    const auto tip = juce::String::fromUTF8 ("SCALE \xc2\xb7 Size of the whole window");
    // withTip keeps the text, right text, tick, sub-menu and action. It adds a TipRow as custom
    // component, and that row holds a copy of the item with no custom component, so the row never
    // contains itself.
    const auto tipped = vellun::withTip (plain, tip);
    EXPECT_EQ (tipped.text, "Scale");
    EXPECT_EQ (tipped.shortcutKeyDescription, "OFF");
    EXPECT_TRUE (tipped.isTicked);
    ASSERT_NE (tipped.subMenu, nullptr);
    EXPECT_EQ (tipped.subMenu->getNumItems(), 2);
    ASSERT_TRUE (tipped.action);
    tipped.action();
    EXPECT_EQ (calls, 1);

    auto* row = dynamic_cast<vellun::TipRow*> (tipped.customComponent.get());
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getTooltip(), tip);
    // The tooltip row triggers automatically.
    EXPECT_TRUE (row->isTriggeredAutomatically());
    EXPECT_EQ (row->item.text, "Scale");
    EXPECT_EQ (row->item.customComponent, nullptr);
    ASSERT_NE (row->item.subMenu, nullptr);

    // Wrapping again replaces the earlier row.
    const auto again = vellun::withTip (tipped, "SCALE - Another text");
    auto* second = dynamic_cast<vellun::TipRow*> (again.customComponent.get());
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, row);
    EXPECT_EQ (second->getTooltip(), "SCALE - Another text");
    // The second row holds a fresh inner item that again has no custom component, so repeated
    // wrapping never stacks rows.
    EXPECT_EQ (second->item.customComponent, nullptr);
}

// A TipRow must report the same ideal size as the look gives for the plain text. It must also
// paint the same pixels as the look drawing the item directly.
TEST (MenuItems, TipRowLooksAndMeasuresLikeAnOrdinaryRow)
{
    MenuLook look;
    const struct
    {
        const char* name;
        juce::PopupMenu::Item item;
    } cases[] = {
        { "plain", vellun::menuItem ("Show hidden presets", "ON", nullptr, true, false) },
        { "ticked", vellun::menuItem ("Tooltips", "OFF", nullptr, true, true) },
        { "disabled", vellun::menuItem ("Check for updates", {}, nullptr, false, false) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tipped = vellun::withTip (c.item, "HELP - Text");
        auto* row = dynamic_cast<vellun::TipRow*> (tipped.customComponent.get());
        ASSERT_NE (row, nullptr);
        // The row measures and paints through its look-and-feel, so the look is set here and
        // cleared again at the end of each case.
        row->setLookAndFeel (&look);

        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        row->getIdealSize (w1, h1);
        // -1 as standard height; the row's own measurement must still agree.
        look.getIdealPopupMenuItemSizeWithOptions (c.item.text, false, -1, w2, h2, juce::PopupMenu::Options());
        EXPECT_EQ (w1, w2);
        EXPECT_EQ (h1, h2);

        row->setSize (rowWidth, rowHeight);
        for (bool highlighted : { false, true })
        {
            SCOPED_TRACE (highlighted);
            row->setHighlighted (highlighted);
            // Both images are unscaled and have no ground, so transparency must match too.
            juce::Image viaRow (juce::Image::ARGB, rowWidth, rowHeight, true), direct (juce::Image::ARGB, rowWidth, rowHeight, true);
            {
                juce::Graphics g (viaRow);
                row->paintEntireComponent (g, false);
            }
            {
                juce::Graphics g (direct);
                // Highlight is passed only for enabled items, so a disabled row draws
                // unhighlighted even while the row is set highlighted.
                look.drawPopupMenuItemWithOptions (g, { 0, 0, rowWidth, rowHeight }, highlighted && c.item.isEnabled,
                                                   c.item, juce::PopupMenu::Options());
            }
            EXPECT_TRUE (sameImage (viaRow, direct));
        }
        row->setLookAndFeel (nullptr);
    }
}
} // namespace
