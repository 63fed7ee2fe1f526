/*
 * Assembles the record the about card shows and the helpers its fields point at: logos parsed from
 * embedded SVG resources, a manual opener that tries local PDF copies before the web address, and
 * an update status read from the process-wide update checker. aboutInfo leaves the check-now
 * callback empty; showAbout fills it, so a reply waits in pendingCheckReply while link checks, and
 * then hands the card to openOverlay. The overlay owns the card and aboutCard only observes it,
 * which is why the code tests aboutCard for null before using it.
 */
#include "editor/AboutInfo.h"

#include "editor/MorvastEditor.h"
#include "kit/online/UpdateChecker.h"
#include "kit/ui/Palette.h"

#include <MorvastLogos.h>

namespace morvast::ui
{
namespace
{
const char* const productName = "MORVAST-36";
} // namespace

// makerWebsite has no trailing slash, so joining with "/" gives exactly one separator before the
// manual path.
juce::String manualWebAddress() { return juce::String (makerWebsite) + "/" + "morvast-36" + "/manual"; }

std::unique_ptr<juce::Drawable> loadLogo (const juce::String& fileName)
{
    // The first resource whose original file name matches decides the result: if its data is null
    // or does not parse as XML, the function returns empty and does not look further.
    for (int i = 0; i < MorvastLogos::namedResourceListSize; ++i)
    {
        const char* id = MorvastLogos::namedResourceList[i];
        const char* name = MorvastLogos::getNamedResourceOriginalFilename (id);
        if (name == nullptr || fileName != name)
            continue;

        int size = 0;
        const char* data = MorvastLogos::getNamedResource (id, size);
        const auto text = data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
        if (auto xml = juce::parseXML (text))
            return juce::Drawable::createFromSVG (*xml);
        return {};
    }
    return {};
}

juce::Array<juce::File> manualCandidates()
{
    const auto fileName = juce::String (productName) + "-User-Manual.pdf";
    const auto subPath = juce::String ("Vellun DSP") + "/" + productName;
    juce::Array<juce::File> files;
    for (auto where : { juce::File::userDocumentsDirectory, juce::File::globalApplicationsDirectory })
        files.add (juce::File::getSpecialLocation (where).getChildFile (subPath).getChildFile (fileName));
    return files;
}

bool openFirstManual (const juce::Array<juce::File>& candidates)
{
    for (const auto& file : candidates)
        if (file.existsAsFile() && file.startAsProcess())
            return true;
    return false;
}

void openManual()
{
    if (! openFirstManual (manualCandidates()))
        juce::URL (manualWebAddress()).launchInDefaultBrowser();
}

vellun::AboutUpdate aboutUpdateStatus()
{
    using Checker = vellun::online::UpdateChecker;
    auto& checker = Checker::instance();
    vellun::AboutUpdate update;
    // An available update outranks the stored status and gives state 2 with the latest version.
    // Otherwise upToDate and updateAvailable give 1, failed gives 3 and any other status gives 0.
    if (checker.isUpdateAvailable())
    {
        update.state = 2;
        update.version = checker.latestInfo().version;
        return update;
    }
    switch (checker.status.load())
    {
        case Checker::upToDate:
        case Checker::updateAvailable: update.state = 1; break;
        case Checker::failed: update.state = 3; break;
        default: update.state = 0; break;
    }
    return update;
}

vellun::AboutInfo aboutInfo()
{
    vellun::AboutInfo info;
    info.productName = productName;
    info.tagline = "STEREO TUBE OPTO COMPRESSOR";
    info.appIcon = loadLogo ("morvast-symbol-app-icon.svg");
    info.wordmark = loadLogo ("morvast-wordmark-small-reversed.svg");
    info.makerLogo = loadLogo ("vellun-horizontal-reversed.svg");
    info.version = "1.0.1";
    info.build = 110;
    info.trademarkLine = juce::String (productName) + " and Vellun DSP are trademarks of Vellun DSP.";
    info.manualUrl = manualWebAddress();
    info.websiteUrl = makerWebsite;
    info.accent = vellun::palette::amber;
    // Both callbacks call the free functions each time they run, so the card sees the checker's
    // state at the moment it asks, not when the record was built.
    info.updateStatus = [] { return aboutUpdateStatus(); };
    info.openManual = [] { openManual(); };
    return info;
}
} // namespace morvast::ui

//==================================================================================================
void MorvastEditor::showAbout (bool show)
{
    // The card closes through its glass overlay; nothing asks to hide it.
    if (! show || aboutCard != nullptr)
        return;

    auto info = morvast::ui::aboutInfo();
    info.checkNow = [this] (std::function<void (const juce::String&)> reply) {
        pendingCheckReply = std::move (reply);
        link.checkNow();
    };
    auto card = std::make_unique<vellun::AboutCard> (std::move (info));
    // The raw pointer is taken before the card is moved away. aboutCard is set only after
    // openOverlay returns, because openOverlay first calls closeOverlay, which resets aboutCard to
    // null.
    auto* raw = card.get();
    openOverlay (std::move (card), { 960, 420 });
    aboutCard = raw;
}

void MorvastEditor::refreshAboutCard()
{
    // Null whenever no about card is open, including after closeOverlay.
    if (aboutCard != nullptr)
        aboutCard->refresh();
}
