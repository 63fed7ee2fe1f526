#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace vellun::diagnostics
{
// The build number the system report names.
constexpr int buildNumber = 110;

// The plug-in format that hosts the processor: the framework's name for its wrapper type, except
// that an undefined wrapper is the CLAP build (our CLAP bridge leaves the wrapper type undefined).
juce::String wrapperName (const juce::AudioProcessor& processor);

//==============================================================================
// The log: "morvast.log" in the folder "logs" of the settings folder, one line per call, each
// "YYYY-MM-DD HH:MM:SS <text>\n" in local time. A line that would take the file past 1048576 bytes
// first moves it to "morvast.1.log" (and that one to "morvast.2.log"; older text is deleted).

// Appends one line; line breaks in the text become blanks. Any thread and any number of
// processes: each line is appended whole in one write, and the rotation is serialised between
// processes by a lock on the log folder. A log that the user may not open (another account's,
// left by a session run as root with the user's HOME) is moved down to "morvast.1.log" as a full
// one is, and the line starts a new log. Never fails loudly (a folder or file that cannot be
// written loses the line, and so does a disk with room for only part of it: the log keeps whole
// lines).
void writeLog (const juce::String& text);

// writeLog for calls a host makes on a thread of its choice (a host may prepare an instance on
// its audio thread): at once on the message thread, or when there is no message manager; from
// any other thread the line is handed to the message thread, so that thread writes no file.
void writeLogFromHostThread (const juce::String& text);

// Serialises log writes within the process.
std::mutex& logMutex();

// The log folder (not created); empty when the settings folder is, and then nothing is logged.
juce::File logFolder();
// "morvast.log" in the log folder; empty with it.
juce::File logFile();
// "morvast.<n>.log": the name of the n-th older log file.
juce::String rotatedLogName (int n);

constexpr juce::int64 logSizeLimit = 1048576;

//==============================================================================
// The system report's pieces.

// The path with the user's own folders replaced by placeholders ("%APPDATA%",
// "%USERPROFILE%<sep>Documents", "%USERPROFILE%"), or only its last component when it lies in
// none of them.
juce::String privatePath (const juce::String& path);

// "<n> in / <n> out, sidechain on|off": the channels of the main buses and whether the second
// input bus exists and is enabled.
juce::String layoutText (const juce::AudioProcessor& processor);

// Lines 1 to 6 of the report: build, host, operating system, processor, audio settings, layout.
juce::StringArray systemLines (const juce::AudioProcessor& processor, int buildNumber);

// The settings folder and the log file, as private paths; without a settings folder, that
// settings are not kept and the log not written.
juce::StringArray pathLines();
} // namespace vellun::diagnostics
