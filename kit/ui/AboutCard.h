#pragma once

#include "kit/ui/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace vellun
{
// The maker's web site as the about card names and opens it.
namespace about
{
inline constexpr const char* websiteAddress = "https://vellun-dsp.example";
inline constexpr const char* websiteDomain = "vellun-dsp.example";
inline constexpr const char* creditsLine = "Designed and built by Vellun DSP. Barlow typefaces under the SIL Open Font License.";
inline constexpr const char* otherTrademarksLine = "All other trademarks are the property of their owners.";
} // namespace about

// What the about card knows of the update check: 0 not checked, 1 up to date, 2 update
// available (version is the newest version), 3 the check failed.
struct AboutUpdate
{
    int state = 0;
    juce::String version;
};

// How a product describes itself to the about card; moved into the card.
struct AboutInfo
{
    juce::String productName;
    juce::String tagline;
    std::shared_ptr<juce::Drawable> appIcon;   // may be empty
    std::shared_ptr<juce::Drawable> wordmark;  // may be empty: the product name is drawn instead
    std::shared_ptr<juce::Drawable> makerLogo; // may be empty
    juce::String version;
    int build = 0;                             // 0 or less: none shown
    juce::String trademarkLine;
    juce::String manualUrl;
    juce::String websiteUrl { about::websiteAddress };
    juce::Colour accent { palette::amber };    // the CHECK FOR UPDATES key
    std::function<AboutUpdate()> updateStatus;
    std::function<void()> openManual;
    // Starts an update check and later calls the reply once, on the message thread, with a text.
    std::function<void (std::function<void (const juce::String&)>)> checkNow;
};

// The about card: product logo, name and tagline on a darker left panel; "Version" and
// "Updates" rows, the keys CHECK FOR UPDATES, MANUAL and the maker's site, and a footer with the
// maker's logo and credits on the right. Shown by the editor in the glass overlay at 960 x 420;
// it never closes itself. Message thread only.
class AboutCard : public juce::Component
{
public:
    struct Row
    {
        juce::String label;
        juce::String value;
        bool accent = false; // the value is drawn in the highlight colour
    };

    // A glass key; with an accent colour (not owned) it is filled with that colour.
    class Key : public juce::Button
    {
    public:
        explicit Key (const juce::String& text);
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        const juce::Colour* accent = nullptr;
    };

    explicit AboutCard (AboutInfo info);
    ~AboutCard() override;

    // Re-reads the update status and rebuilds the rows, the check key's state and the layout.
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;

    const std::vector<Row>& getRows() const noexcept { return rows; }
    bool isChecking() const noexcept { return checking; }
    Key& getCheckKey() noexcept { return checkKey; }
    Key& getManualKey() noexcept { return manualKey; }
    Key& getSiteKey() noexcept { return siteKey; }

    // The top of the first row: 52 + max(0, (height - 36 * rows - 218) / 2).
    int rowsTop() const;

private:
    void checkForUpdates();
    void openManual();
    void openWebsite();

    AboutInfo info;
    AboutUpdate update;
    bool checking = false;
    juce::String message;
    std::vector<Row> rows;
    Key checkKey, manualKey, siteKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutCard)
};
} // namespace vellun
