// The product's about record, its logos, the update status it reads from the checker, and where
// the user manual is looked for.
#include "MenuFixture.h"

#include "editor/AboutInfo.h"
#include "support/StandInProgram.h"

using morvast::test::TestFeed;

namespace
{
TEST (AboutInfo, RecordDescribesTheProduct)
{
    const auto info = morvast::ui::aboutInfo();
    EXPECT_EQ (info.productName, "MORVAST-36");
    EXPECT_EQ (info.tagline, "STEREO TUBE OPTO COMPRESSOR");
    EXPECT_NE (info.appIcon, nullptr);
    EXPECT_NE (info.wordmark, nullptr);
    EXPECT_NE (info.makerLogo, nullptr);
    EXPECT_EQ (info.version, "1.0.1");
    EXPECT_EQ (info.build, 110);
    EXPECT_TRUE (info.trademarkLine.contains ("MORVAST-36"));
    EXPECT_EQ (info.websiteUrl, "https://vellun-dsp.example");
    EXPECT_EQ (info.manualUrl, "https://vellun-dsp.example/morvast-36/manual");
    EXPECT_EQ (info.accent, juce::Colour (0xFFE4A43C));
    EXPECT_TRUE (info.updateStatus);
    EXPECT_TRUE (info.openManual);
    EXPECT_FALSE (info.checkNow); // the editor that shows the card fills it
}

TEST (AboutInfo, LogosByFileName)
{
    for (const char* name : { "morvast-symbol-app-icon.svg", "morvast-wordmark-small-reversed.svg",
                              "vellun-horizontal-reversed.svg" })
    {
        const auto logo = morvast::ui::loadLogo (name);
        ASSERT_NE (logo, nullptr) << name;
        EXPECT_FALSE (logo->getDrawableBounds().isEmpty()) << name;
    }
    for (const char* name : { "", "missing.svg", "MORVAST-SYMBOL-APP-ICON.SVG", "morvast-symbol-app-icon" })
        EXPECT_EQ (morvast::ui::loadLogo (name), nullptr) << name;
}

TEST (AboutInfo, UpdateStatusFollowsTheChecker)
{
    // Before any check of this process.
    auto& checker = vellun::online::UpdateChecker::instance();
    ASSERT_EQ (checker.status.load(), vellun::online::UpdateChecker::none);
    auto status = morvast::ui::aboutUpdateStatus();
    EXPECT_EQ (status.state, 0);

    checker.fetch = [] (const juce::URL&, int) { return juce::String ("not a feed"); };
    checker.check (true);
    EXPECT_EQ (morvast::ui::aboutUpdateStatus().state, 3);

    TestFeed::install ("1.0.1");
    EXPECT_EQ (morvast::ui::aboutUpdateStatus().state, 1);

    TestFeed::install ("1.3.0");
    status = morvast::ui::aboutUpdateStatus();
    EXPECT_EQ (status.state, 2);
    EXPECT_EQ (status.version, "1.3.0");
    EXPECT_EQ (morvast::ui::aboutInfo().updateStatus().state, 2);
    TestFeed::install ("1.0.1");
}

// The manual is looked for in the documents folder, then in the programs folder; the first copy
// that exists is opened: handed to the desktop's opener (a stand-in records each path it is
// given). A manual that is an executable script is opened like any other file, never run.
TEST (AboutInfo, FirstManualThatOpensWins)
{
    morvast::test::TemporaryHome home;
    const auto candidates = morvast::ui::manualCandidates();
    ASSERT_EQ (candidates.size(), 2);
    const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_EQ (candidates[0], docs.getChildFile ("Vellun DSP/MORVAST-36/MORVAST-36-User-Manual.pdf"));
    EXPECT_EQ (candidates[1], juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
                                  .getChildFile ("Vellun DSP/MORVAST-36/MORVAST-36-User-Manual.pdf"));

    morvast::test::StandInProgram opener ("xdg-open");
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("morvast-manual-" + juce::String::toHexString (juce::Random().nextInt64()));
    const auto ran = [&root] (const juce::String& folder) { return root.getChildFile (folder + ".ran"); };
    const auto makeManual = [&root, &ran] (const juce::String& folder) {
        auto file = root.getChildFile (folder).getChildFile ("MORVAST-36-User-Manual.pdf");
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("#!/bin/sh\ntouch '" + ran (folder).getFullPathName() + "'\n", false, false, "\n");
        file.setExecutePermission (true);
        return file;
    };

    const auto missing = root.getChildFile ("nowhere/MORVAST-36-User-Manual.pdf");
    EXPECT_FALSE (morvast::ui::openFirstManual ({ missing, missing }));

    const auto programs = makeManual ("Program Files");
    EXPECT_TRUE (morvast::ui::openFirstManual ({ missing, programs }));
    EXPECT_EQ (opener.call (0).value_or (juce::StringArray { "(not called)" }).joinIntoString ("\n"), programs.getFullPathName());

    const auto documents = makeManual ("Documents $(touch ~/ran-manual)");
    EXPECT_TRUE (morvast::ui::openFirstManual ({ documents, programs }));
    EXPECT_EQ (opener.call (1).value_or (juce::StringArray { "(not called)" }).joinIntoString ("\n"), documents.getFullPathName());
    EXPECT_EQ (opener.calls(), 2);

    for (const auto& marker : { ran ("Program Files"), ran ("Documents $(touch ~/ran-manual)"), home.root.getChildFile ("ran-manual") })
        EXPECT_FALSE (marker.exists()) << "run instead of opened: " << marker.getFullPathName();

    root.deleteRecursively();
}
} // namespace
