#include "kit/ui/AboutCard.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
vellun::AboutInfo sampleInfo()
{
    vellun::AboutInfo info;
    info.productName = "MORVAST-36";
    info.tagline = "STEREO TUBE OPTO COMPRESSOR";
    info.version = "1.0.1";
    info.build = 110;
    info.trademarkLine = "MORVAST-36 is a trademark of its maker.";
    return info;
}

std::unique_ptr<vellun::AboutCard> show (vellun::AboutInfo info)
{
    auto card = std::make_unique<vellun::AboutCard> (std::move (info));
    card->setBounds (0, 0, 960, 420);
    return card;
}

TEST (AboutCard, VersionRowWithAndWithoutBuild)
{
    auto info = sampleInfo();
    auto card = show (info);
    ASSERT_EQ (card->getRows().size(), 2u);
    EXPECT_EQ (card->getRows()[0].label, "Version");
    EXPECT_EQ (card->getRows()[0].value, juce::String::fromUTF8 ("1.0.1 (build 110) \xc2\xb7 64-bit"));
    EXPECT_FALSE (card->getRows()[0].accent);

    info.build = 0;
    EXPECT_EQ (show (info)->getRows()[0].value, juce::String::fromUTF8 ("1.0.1 \xc2\xb7 64-bit"));
}

TEST (AboutCard, UpdatesRowFollowsTheStatus)
{
    const struct
    {
        int state;
        const char* text;
        bool accent;
    } cases[] = { { 0, "Not checked", false },
                  { 1, "Up to date", false },
                  { 2, "Version 1.1.0 available", true },
                  { 3, "Could not check", false },
                  { 7, "Not checked", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        auto info = sampleInfo();
        int reads = 0;
        info.updateStatus = [&reads, state = c.state] {
            ++reads;
            return vellun::AboutUpdate { state, "1.1.0" };
        };
        auto card = show (std::move (info));
        EXPECT_EQ (reads, 1);
        EXPECT_EQ (card->getRows()[1].label, "Updates");
        EXPECT_EQ (card->getRows()[1].value, c.text);
        EXPECT_EQ (card->getRows()[1].accent, c.accent);
        card->refresh();
        EXPECT_EQ (reads, 2);
    }
    EXPECT_EQ (show (sampleInfo())->getRows()[1].value, "Not checked"); // no status function
}

TEST (AboutCard, CheckRunsOnceAndShowsItsReply)
{
    auto info = sampleInfo();
    int checks = 0;
    std::function<void (const juce::String&)> reply;
    info.checkNow = [&] (std::function<void (const juce::String&)> r) {
        ++checks;
        reply = std::move (r);
    };
    auto card = show (std::move (info));
    auto& key = card->getCheckKey();

    key.onClick();
    EXPECT_EQ (checks, 1);
    EXPECT_TRUE (card->isChecking());
    EXPECT_EQ (card->getRows()[1].value, "Checking...");
    EXPECT_FALSE (key.isEnabled());
    key.onClick(); // a check is running: nothing
    EXPECT_EQ (checks, 1);

    reply ("You have the newest version.");
    EXPECT_FALSE (card->isChecking());
    EXPECT_TRUE (key.isEnabled());
    EXPECT_EQ (card->getRows()[1].value, "You have the newest version."); // state still 0

    // A reply that comes after the card has gone is dropped.
    key.onClick();
    EXPECT_EQ (checks, 2);
    card.reset();
    reply ("Could not reach the server.");

    // Without checkNow the key does nothing.
    auto plain = show (sampleInfo());
    plain->getCheckKey().onClick();
    EXPECT_FALSE (plain->isChecking());
}

TEST (AboutCard, KeysTextsTooltipsAndManual)
{
    auto info = sampleInfo();
    int manuals = 0;
    info.openManual = [&manuals] { ++manuals; };
    info.manualUrl = "https://vellun-dsp.example/morvast-36/manual";
    auto card = show (std::move (info));
    EXPECT_EQ (card->getCheckKey().getButtonText(), "CHECK FOR UPDATES");
    EXPECT_EQ (card->getManualKey().getButtonText(), "MANUAL");
    EXPECT_EQ (card->getSiteKey().getButtonText(), "VELLUN-DSP.EXAMPLE");
    EXPECT_EQ (card->getCheckKey().getTooltip(), "Look for a newer version now");
    EXPECT_EQ (card->getManualKey().getTooltip(), "Open the user manual");
    EXPECT_EQ (card->getSiteKey().getTooltip(), "Open vellun-dsp.example in your browser");
    card->getManualKey().onClick(); // openManual wins over the address
    EXPECT_EQ (manuals, 1);
    EXPECT_EQ (vellun::AboutInfo().websiteUrl, "https://vellun-dsp.example");
    EXPECT_EQ (vellun::AboutInfo().accent, vellun::palette::amber);
}

TEST (AboutCard, GeometryAtTheEditorsSize)
{
    auto card = show (sampleInfo());
    EXPECT_EQ (card->rowsTop(), 117);
    int x = 380;
    for (auto* key : { &card->getCheckKey(), &card->getManualKey(), &card->getSiteKey() })
    {
        SCOPED_TRACE (key->getButtonText());
        const int width = (int) std::ceil (juce::GlyphArrangement::getStringWidth (vellun::fonts::font (2, 14.0f, 0.08f),
                                                                                   key->getButtonText()))
                          + 40;
        EXPECT_EQ (key->getBounds(), juce::Rectangle<int> (x, 217, width, 36));
        x += width + 10;
    }
    // Rows of a lower card sit higher; the top never goes above 52.
    card->setSize (960, 300);
    EXPECT_EQ (card->rowsTop(), 57);
    card->setSize (960, 100);
    EXPECT_EQ (card->rowsTop(), 52);
}

// The pixel at (x, y) of the card painted alone.
juce::Colour pixel (vellun::AboutCard& card, int x, int y)
{
    return card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f).getPixelAt (x, y);
}

TEST (AboutCard, PaintsLeftPanelDividerAndFooterLine)
{
    auto card = show (sampleInfo());
    EXPECT_GT (pixel (*card, 20, 5).getAlpha(), 200); // the left panel, near its top
    EXPECT_EQ (pixel (*card, 600, 5).getAlpha(), 0);   // the right side is left to the glass
    EXPECT_EQ (pixel (*card, 600, 324).getARGB(), 0x1AFFFFFFu); // the footer divider at H - 96
    EXPECT_EQ (pixel (*card, 600, 152).getARGB(), 0x17FFFFFFu); // the line under the first row

    // A narrow card has no right column; painting still works and draws nothing there.
    card->setSize (400, 420);
    EXPECT_EQ (pixel (*card, 390, 152).getAlpha(), 0);

    // Missing logos fall back to the name; present ones are drawn.
    auto info = sampleInfo();
    auto logo = std::make_shared<juce::DrawableRectangle>();
    logo->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 100.0f, 10.0f)));
    logo->setFill (juce::Colours::red);
    info.wordmark = logo;
    info.makerLogo = logo;
    auto withLogos = show (std::move (info));
    // The wordmark (10:1) fitted into 268 x 40 is 268 x 26.8, centred at y = 172 + 20.
    EXPECT_EQ (pixel (*withLogos, 170, 192).getRed(), 255);
    EXPECT_LT (pixel (*withLogos, 170, 174).getRed(), 128);
    // The maker's logo at height 22 is 220 wide, right-aligned in the footer at y 352.
    EXPECT_EQ (pixel (*withLogos, 960 - 36 - 110, 362).getRed(), 255);
}

TEST (AboutCard, AccentKeyUsesTheCardsOwnColour)
{
    auto info = sampleInfo();
    info.accent = juce::Colour (0xFF1A5BA8);
    auto card = show (std::move (info));
    auto& key = card->getCheckKey();
    auto keyPixel = [&key] {
        return key.createComponentSnapshot (key.getLocalBounds(), true, 1.0f).getPixelAt (4, 18);
    };
    EXPECT_EQ (keyPixel().getARGB(), 0xFF1A5BA8u);
    key.setEnabled (false);
    EXPECT_EQ (keyPixel().getAlpha(), 102);
    // A plain key is translucent glass.
    EXPECT_EQ (card->getManualKey().createComponentSnapshot ({ 0, 0, 20, 36 }, true, 1.0f).getPixelAt (4, 18).getAlpha(), 15);
}
} // namespace
