#pragma once

#include "kit/ui/AboutCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The product's about record, its logos and its user manual. Message thread only.
namespace morvast::ui
{
// The maker's web site, without a trailing "/".
inline constexpr const char* makerWebsite = vellun::about::websiteAddress;

// The product's about record: texts, logos, version and build, manual and web addresses, the
// update status read from the process-wide update checker, and the manual opener. The update check
// itself (checkNow) is left empty: the editor that shows the card fills it.
vellun::AboutInfo aboutInfo();

// What the process-wide update checker knows now, as the about card shows it.
vellun::AboutUpdate aboutUpdateStatus();

// The web address of the user manual.
juce::String manualWebAddress();

// One of the embedded SVG logos by its file name, as a drawable; empty when no logo has that name
// or its text is not an XML document.
std::unique_ptr<juce::Drawable> loadLogo (const juce::String& fileName);

// Opens the user manual: a local copy under "Vellun DSP/MORVAST-36" in the documents folder, else
// in the programs folder, else the web manual.
void openManual();

// Opens the first of the candidate files that exists and opens; false when none did.
bool openFirstManual (const juce::Array<juce::File>& candidates);

// The local places of the manual, in the order they are tried.
juce::Array<juce::File> manualCandidates();
} // namespace morvast::ui
