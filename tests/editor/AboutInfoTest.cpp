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

    // However the host has set SIGCHLD, an opener that succeeds is the last one started, and it
    // is given none of the host's descriptors beyond standard input, output and error and none
    // of the signals the host's thread blocks.
    using namespace morvast::test;
    StandInProgram opener ("xdg-open", {}, 0, StandInProgram::recordWhatItWasGiven(), "/bin/bash");
    const FallbackOpeners fallbacks;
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
    const auto programs = makeManual ("Program Files");
    const auto documents = makeManual ("Documents $(touch ~/ran-manual)");

    int calls = 0;
    for (const auto setting : childSignalSettings)
    {
        SCOPED_TRACE (describe (setting));
        const HostSignalsAndFiles host (setting);
        ASSERT_GE (host.hostFile, 3);
        EXPECT_FALSE (morvast::ui::openFirstManual ({ missing, missing }));

        // The first that exists is opened: the second when the first is missing.
        for (const auto& [first, opened] : { std::pair { missing, programs }, std::pair { documents, documents } })
        {
            EXPECT_TRUE (morvast::ui::openFirstManual ({ first, programs }));
            const auto call = calls++;
            EXPECT_EQ (opener.call (call).value_or (juce::StringArray { "(not called)" }).joinIntoString ("\n"),
                       opened.getFullPathName());
            ASSERT_EQ (opener.runningInItsSession (call), "") << "the opening still runs";
            EXPECT_EQ (fallbacks.ran().joinIntoString (", "), "") << "started after the opener succeeded";
            const auto given = opener.descriptorsGiven (call);
            EXPECT_TRUE (onlyStandardDescriptors (given)) << "the opener was given " << describe (given);
            EXPECT_EQ (opener.signalsBlocked (call), "0000000000000000") << "the host thread's blocked signals stay blocked in the opener";
        }
        EXPECT_EQ (opener.calls(), calls);
    }

    for (const auto& marker : { ran ("Program Files"), ran ("Documents $(touch ~/ran-manual)"), home.root.getChildFile ("ran-manual") })
        EXPECT_FALSE (marker.exists()) << "run instead of opened: " << marker.getFullPathName();

    root.deleteRecursively();
}

// The desktop's opener is looked for in PATH's absolute folders only: an empty entry names the
// host's working directory and a relative one a folder below it, where anything may lie under
// that name. Each row: the working directory, and PATH's entries before the real opener's folder.
TEST (AboutInfo, TheOpenerIsLookedForOnlyInAbsoluteFoldersOfPath)
{
    using namespace morvast::test;
    TemporaryHome home;
    StandInProgram planted ("xdg-open");
    StandInProgram opener ("xdg-open");
    const auto manual = home.root.getChildFile ("MORVAST-36-User-Manual.pdf");
    ASSERT_TRUE (manual.replaceWithText ("a manual"));
    const auto path = opener.folder.getChildFile ("bin").getFullPathName();
    const auto plantedBin = planted.folder.getChildFile ("bin");
    struct Row
    {
        juce::File workingDirectory;
        juce::String before;
    };
    const Row rows[] = {
        { plantedBin, "" },
        { plantedBin, "/nowhere/at/all:" },
        { plantedBin, "." },
        { plantedBin, "./" },
        { planted.folder, "bin" },
        { planted.folder, "./bin" },
        { plantedBin, "../bin" },
    };

    // The stand-ins put PATH back as they found it; the working directory comes back here.
    struct BackWhereItWas
    {
        const juce::File directory = juce::File::getCurrentWorkingDirectory();
        ~BackWhereItWas() { directory.setAsCurrentWorkingDirectory(); }
    } const backWhereItWas;
    int calls = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("in " + row.workingDirectory.getFullPathName() + " with PATH " + row.before + ":" + path + ":...");
        ASSERT_TRUE (row.workingDirectory.setAsCurrentWorkingDirectory());
        ::setenv ("PATH", (row.before + ":" + path + ":/usr/bin:/bin").toRawUTF8(), 1);
        EXPECT_TRUE (morvast::ui::openFirstManual ({ manual, manual }));
        EXPECT_EQ (opener.call (calls++).value_or (juce::StringArray { "(not called)" }).joinIntoString ("\n"), manual.getFullPathName());
        EXPECT_EQ (planted.calls(), 0) << "the program in the working directory ran";
    }
}
} // namespace
