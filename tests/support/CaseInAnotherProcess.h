#pragma once

// Runs one disabled case of this test program in a process of its own, so that a case that
// crashes fails the calling test instead of ending the program. The case learns which row of its
// table to run from the environment variable MORVAST_CASE_INDEX.
#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdlib>
#include <iterator>

namespace morvast::test
{
struct CaseRun
{
    bool passed = false;  // the case ran to its end and passed
    juce::String output;  // what it printed (a crash shows as output cut short)

    // What it printed, after a note when it did not run to its end (it crashed or hung).
    juce::String describe() const
    {
        const bool ended = output.contains ("[==========] 1 test from 1 test suite ran.");
        return (ended ? juce::String() : juce::String ("the case did not run to its end (it crashed or hung); it printed:\n")) + output;
    }
};

inline CaseRun runCaseInAnotherProcess (const juce::String& disabledCase, int index)
{
    ::setenv ("MORVAST_CASE_INDEX", juce::String (index).toRawUTF8(), 1);
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    CaseRun run;
    const bool started = child.start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                                          "--gtest_filter=" + disabledCase },
                                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    ::unsetenv ("MORVAST_CASE_INDEX");
    if (! started)
        return run;
    run.output = child.readAllProcessOutput();
    const bool ended = child.waitForProcessToFinish (60000);
    // A process ended by a signal reads as exit code 0 here; its output tells it apart.
    run.passed = ended && child.getExitCode() == 0 && run.output.contains ("[  PASSED  ] 1 test.")
                 && ! run.output.contains ("[  FAILED  ]");
    return run;
}

// The row the disabled case runs: MORVAST_CASE_INDEX, or -1 when it is not set.
inline int caseIndex()
{
    const char* text = std::getenv ("MORVAST_CASE_INDEX");
    return text != nullptr ? juce::String (text).getIntValue() : -1;
}

// The C locales a host may leave the process in, for cases that must read text the same under
// each: "C", where the C library knows only ASCII's blanks and letters, and a UTF-8 one (Qt and
// GTK hosts set one), where it knows Unicode's. A case runs once per locale, in a process of its
// own, as the C locale is the whole process's.
inline constexpr const char* hostCLocales[] = { "C", "C.UTF-8" };

// In such a case: sets the process's C locale to its row's and gives its name; nullptr when the
// row is none of them or the system lacks that locale.
inline const char* enterHostCLocale()
{
    const int index = caseIndex();
    if (index < 0 || index >= (int) std::size (hostCLocales) || std::setlocale (LC_ALL, hostCLocales[index]) == nullptr)
        return nullptr;
    return hostCLocales[index];
}
} // namespace morvast::test
