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

// What a tool wrote to standard output, byte for byte, apart from what it said on standard error.
struct ToolRunApart
{
    juce::uint32 exitCode = 1000; // 1000: the tool did not start or did not end
    juce::MemoryBlock standardOutput;
    juce::String standardError;
};

// Runs the tool with standard output read through a pipe as raw bytes (a user piping it on) and
// standard error sent to a temporary file, so that neither mixes into the other.
inline ToolRunApart runToolApart (const juce::String& program, juce::StringArray args)
{
    const juce::TemporaryFile errors;
    args.insert (0, program);
    args.insert (0, errors.getFile().getFullPathName());
    args.insert (0, "sh");
    args.insert (0, "e=$1; shift; exec \"$@\" 2>\"$e\"");
    args.insert (0, "-c");
    args.insert (0, "/bin/sh");
    juce::ChildProcess process;
    ToolRunApart run;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return run;
    juce::MemoryOutputStream out (run.standardOutput, false);
    char slice[4096];
    for (;;)
    {
        const int n = process.readProcessOutput (slice, (int) sizeof (slice));
        if (n <= 0)
            break;
        out.write (slice, (size_t) n);
    }
    out.flush();
    if (process.waitForProcessToFinish (60000))
        run.exitCode = process.getExitCode();
    run.standardError = errors.getFile().loadFileAsString();
    return run;
}
} // namespace morvast::test
