/*
 * Lays out and paints the about card and runs its three keys. refresh() rebuilds the Version and
 * Updates rows from the product info, the pulled update status and any check in progress, then
 * places the keys again and repaints. checkForUpdates() marks a check as running; the reply clears
 * that mark, stores its text and refreshes again. The layout uses fixed pixels: a 340-wide left
 * panel and a right column from x 380 whose width follows the card's width, with the rows centred
 * vertically and the keys below them.
 */
#include "kit/ui/AboutCard.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GlassOverlay.h"

#include <cmath>

namespace vellun
{
namespace
{
constexpr int rightX = 380;     // left edge of the right column
constexpr int rowHeight = 36;
constexpr int leftPanelWidth = 340;

// The right column runs from rightX to 36 pixels short of the card's right edge, giving 960 - 416
// = 544 at the overlay's width; it is never negative.
float rightWidth (int cardWidth)
{
    return (float) std::max (0, cardWidth - 416);
}
} // namespace

//==============================================================================
AboutCard::Key::Key (const juce::String& text) : juce::Button (text)
{
    setButtonText (text);
}

void AboutCard::Key::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Inset by one pixel on each side, clamped so a very small key gets an empty area rather than
    // a negative one.
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) std::max (0, getWidth() - 2),
                                       (float) std::max (0, getHeight() - 2));
    // Only the check key is given an accent in the constructor, so the manual and site keys draw
    // as plain glass.
    if (accent == nullptr)
        drawGlassKey (g, area, getButtonText(), highlighted, down, isEnabled(), false, false, 14.0f);
    else
        drawAccentKey (g, area, getButtonText(), highlighted, down, isEnabled(), *accent, 14.0f);
}

//==============================================================================
AboutCard::AboutCard (AboutInfo infoToShow)
    : info (std::move (infoToShow)),
      checkKey ("CHECK FOR UPDATES"),
      manualKey ("MANUAL"),
      siteKey (juce::String (about::websiteDomain).toUpperCase())
{
    // info is declared before the keys, so it is built before them and destroyed after them, and
    // the pointer outlives the key.
    checkKey.accent = &info.accent;

    checkKey.onClick = [this] { checkForUpdates(); };
    manualKey.onClick = [this] { openManual(); };
    siteKey.onClick = [this] { openWebsite(); };

    checkKey.setTooltip ("Look for a newer version now");
    manualKey.setTooltip ("Open the user manual");
    siteKey.setTooltip ("Open " + juce::String (about::websiteDomain).toLowerCase() + " in your browser");

    addAndMakeVisible (checkKey);
    addAndMakeVisible (manualKey);
    addAndMakeVisible (siteKey);

    refresh();
}

AboutCard::~AboutCard() = default;

void AboutCard::refresh()
{
    // Without an updateStatus callback the status stays at state 0, not checked.
    update = info.updateStatus ? info.updateStatus() : AboutUpdate {};

    rows.clear();
    juce::String version = info.version;
    if (info.build > 0)
        version << " (build " << info.build << ")";
    version << juce::String::fromUTF8 (" \xc2\xb7 ") << "64-bit";
    rows.push_back ({ "Version", version, false });

    // A running check outranks any stored status; with state 0, the reply text from the last check
    // is shown, or "Not checked" when there is none.
    Row updates { "Updates", {}, false };
    if (checking)
        updates.value = "Checking...";
    else if (update.state == 2)
    {
        updates.value = "Version " + update.version + " available";
        updates.accent = true;
    }
    else if (update.state == 1)
        updates.value = "Up to date";
    else if (update.state == 3)
        updates.value = "Could not check";
    else
        updates.value = message.isNotEmpty() ? message : juce::String ("Not checked");
    rows.push_back (updates);

    // Disabling the key while checking keeps a second click from starting another check.
    checkKey.setEnabled (! checking);
    // The row count moves rowsTop and with it the keys, so the layout is redone as well as
    // repainted.
    resized();
    repaint();
}

int AboutCard::rowsTop() const
{
    // Centres the rows plus 218 pixels below them, never starting above 52. With height 420 and
    // two rows, (420 - 72 - 218) / 2 = 65, so the rows start at 117.
    return 52 + std::max (0, (getHeight() - rowHeight * (int) rows.size() - 218) / 2);
}

void AboutCard::resized()
{
    // The keys sit 28 pixels below the last row: 117 + 72 + 28 = 217 in that case.
    const int keysY = rowsTop() + rowHeight * (int) rows.size() + 28;
    int x = rightX;
    for (auto* key : { &checkKey, &manualKey, &siteKey })
    {
        // A hidden key takes no room, so the keys after it close up.
        if (! key->isVisible())
            continue;
        // Each key is as wide as its text plus 40 pixels, with 10 pixels between keys.
        const int width = (int) std::ceil (juce::GlyphArrangement::getStringWidth (fonts::font (2, 14.0f, 0.08f),
                                                                                   key->getButtonText()))
                          + 40;
        key->setBounds (x, keysY, width, 36);
        x += width + 10;
    }
}

void AboutCard::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float R = rightWidth (getWidth());

    {
        // The saved state limits the rounded-corner clip to the left panel's fill; later drawing
        // is not clipped by it.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (0.0f, 0.0f, W, H, 16.0f);
        g.reduceClipRegion (clip);

        const juce::Rectangle<float> left (0.0f, 0.0f, (float) leftPanelWidth, H);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xEB222D48), 0.0f, 0.0f, juce::Colour (0x8C0E1424),
                                                 (float) leftPanelWidth, H, false));
        g.fillRect (left);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x0FFFFFFF), 0.0f, 0.0f, juce::Colour (0x00FFFFFF), 0.0f,
                                                 H * 0.5f, false));
        g.fillRect (left);
        g.setColour (juce::Colour (0x1AFFFFFF));
        g.fillRect (339.0f, 0.0f, 1.0f, H);
    }

    // Left column: icon, wordmark or name, tagline.
    const float c = std::max (0.0f, H) * 0.5f;
    // With H = 420 the centre is 210. Without an icon, the name box starts at 172. An icon fills
    // 95 to 223 and pushes the name to 249, with the tagline 56 pixels lower.
    float y = c - 38.0f;
    if (info.appIcon != nullptr)
    {
        info.appIcon->drawWithin (g, { 36.0f, c - 115.0f, 268.0f, 128.0f }, juce::RectanglePlacement::centred, 1.0f);
        y = c + 39.0f;
    }
    if (info.wordmark != nullptr)
        info.wordmark->drawWithin (g, { 36.0f, y, 268.0f, 40.0f }, juce::RectanglePlacement::centred, 1.0f);
    else
    {
        g.setColour (palette::paper);
        g.setFont (fonts::font (3, 40.0f, 0.06f));
        g.drawText (info.productName, juce::Rectangle<float> (36.0f, y, 268.0f, 40.0f), juce::Justification::centred,
                    false);
    }
    g.setColour (palette::mist);
    g.setFont (fonts::font (1, 15.0f, 0.16f));
    g.drawText (info.tagline, juce::Rectangle<float> (12.0f, y + 56.0f, 316.0f, 20.0f), juce::Justification::centred,
                false);

    // Rows.
    const float T = (float) rowsTop();
    // Labels take 34% of the right column and values take the rest: 185 and 359 pixels at width
    // 544.
    const float labelW = std::max (0.0f, 0.34f * R);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const float rowY = T + (float) (rowHeight * (int) i);
        g.setColour (palette::steel2);
        g.setFont (fonts::font (1, 15.0f, 0.04f));
        g.drawText (rows[i].label, juce::Rectangle<float> ((float) rightX, rowY, labelW, (float) rowHeight),
                    juce::Justification::centredLeft, false);

        g.setColour (rows[i].accent ? palette::butter : palette::paper);
        g.setFont (fonts::font (1, 16.0f, 0.03f));
        // A long value is shrunk horizontally to no less than 90% before it is shortened, so it
        // stays on one line.
        g.drawFittedText (rows[i].value,
                          juce::Rectangle<int> (juce::roundToInt ((float) rightX + 0.34f * R), juce::roundToInt (rowY),
                                                juce::roundToInt (std::max (0.0f, R - 0.34f * R)), rowHeight),
                          juce::Justification::centredLeft, 1, 0.9f);

        g.setColour (juce::Colour (0x17FFFFFF));
        g.fillRect ((float) rightX, rowY + 35.0f, R, 1.0f);
    }

    // Footer: divider, maker's logo, credits and trademark lines.
    const float F = H - 84.0f;
    // The footer starts 84 pixels above the bottom (336 at height 420), with its divider 12 pixels
    // above that.
    g.setColour (juce::Colour (0x1AFFFFFF));
    g.fillRect ((float) rightX, F - 12.0f, R, 1.0f);

    float logoW = 0.0f;
    if (info.makerLogo != nullptr)
    {
        const auto b = info.makerLogo->getDrawableBounds();
        // The logo is scaled to 22 pixels high, keeping its proportions, and right-aligned. Bounds
        // of 100 x 50 give a width of 44; a logo with zero height takes no width.
        logoW = b.getHeight() > 0.0f ? b.getWidth() * 22.0f / b.getHeight() : 0.0f;
        info.makerLogo->drawWithin (g, { (float) rightX + R - logoW, F + 16.0f, logoW, 22.0f },
                                    juce::RectanglePlacement::centred, 0.85f);
    }

    g.setFont (fonts::font (1, 13.0f, 0.03f));
    const juce::String lines[] = { about::creditsLine, info.trademarkLine, about::otherTrademarksLine };
    const juce::Colour colours[] = { palette::mist, palette::steel2, palette::steel2 };
    // Footer lines stop 20 pixels short of the logo and end with an ellipsis when they are too
    // long.
    const float lineW = std::max (0.0f, R - logoW - 20.0f);
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (colours[i]);
        g.drawText (lines[i], juce::Rectangle<float> ((float) rightX, F + 18.0f * (float) i, lineW, 18.0f),
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================
void AboutCard::checkForUpdates()
{
    // Nothing happens without a checkNow callback, or while a check is already running.
    if (! info.checkNow || checking)
        return;
    checking = true;
    message.clear();
    refresh();

    // The reply may arrive after the card is gone; the safe pointer then makes it do nothing.
    juce::Component::SafePointer<AboutCard> self (this);
    info.checkNow ([self] (const juce::String& text) {
        if (auto* card = self.getComponent())
        {
            card->checking = false;
            card->message = text;
            card->refresh();
        }
    });
}

void AboutCard::openManual()
{
    // The product's own handler takes precedence; otherwise the manual URL opens, and with
    // neither, nothing happens.
    if (info.openManual)
        info.openManual();
    else if (info.manualUrl.isNotEmpty())
        juce::URL (info.manualUrl).launchInDefaultBrowser();
}

void AboutCard::openWebsite()
{
    juce::URL (info.websiteUrl).launchInDefaultBrowser();
}
} // namespace vellun
