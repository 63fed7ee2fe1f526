#pragma once

// Runs one of the project's command-line tools as a user does, and keeps what it printed.
#include <juce_core/juce_core.h>

namespace morvast::test
{
struct ToolRun
{
    juce::uint32 exitCode = 1000; // 1000: the tool did not start or did not end
    juce::String output;          // standard output and standard error together
};

inline ToolRun runTool (const juce::String& program, juce::StringArray args)
{
    args.insert (0, program);
    juce::ChildProcess process;
    ToolRun run;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (60000))
        run.exitCode = process.getExitCode();
    return run;
}
} // namespace morvast::test
