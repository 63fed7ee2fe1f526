#pragma once

#include "kit/services/BoundedXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace vellun::settings
{
// What the store holds: at most maxKeys keys, and keys and values of maxTextChars characters in
// all. The preset lists at their caps take most of it.
constexpr int maxKeys = 1023;
constexpr int maxTextChars = 320 * 1024;

// The file as the store writes it (the framework's XML writer, lines ending in "\r\n"): the XML
// declaration and the root's tags, then for each value its element, on a line of its own
// indented by two, with "val" on the next line (indented by the tag's width) once the name is
// long. A character of a key or value takes at most ten bytes there ("&#1114111;", the longest
// character reference) and is at most one reference.
constexpr juce::int64 fileFrameBytes =
    std::char_traits<char>::length ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n</PROPERTIES>\r\n");
constexpr juce::int64 valueFrameBytes = std::char_traits<char>::length ("\r\n  <VALUE name=\"\"\r\n         val=\"\"/>");
constexpr juce::int64 maxCharBytes = std::char_traits<char>::length ("&#1114111;");

// What the store reads and writes: every file that holds no more than the store holds, however
// its text is written. A settings file is the root with one element per value (see
// xml::readDocument), so a few levels more are plenty; it reads in time in proportion to its
// size. A file beyond these limits cannot be read, and the store never writes one.
constexpr xml::Limits fileLimits { fileFrameBytes + maxKeys * valueFrameBytes + maxTextChars * maxCharBytes, 16,
                                   maxKeys + 1, maxTextChars };

// The store's file may be shared with other processes (two hosts, or a host that runs each
// plug-in in a process of its own). Every write takes an inter-process lock (on ".settings.lock"
// beside the file, in the settings folder, where no other account can make it; a lock file that
// the user cannot open there, which a session run as root with the user's HOME leaves, is
// replaced, and on a file system that keeps no locks the store writes without one, logged once;
// a lock that cannot be taken otherwise means that nothing is written, and the values stay in
// memory), takes in what other processes wrote since this store last read or wrote it, and then
// writes; a value this store has not changed never overwrites another process's newer one.
//
// The store reads and writes the file itself, in the framework's XML properties format: the
// framework's reader recurses once per nested element, tries a binary format first and never
// returns on some malformed text, so a damaged file could crash or hang the host at every start.
// The store's reader takes the shapes the framework's writer makes (a value that parses as XML
// written as an element inside its VALUE among them) and reads them as the framework does; any
// other text is a file that cannot be read. A file that is missing reads as
// empty. One that cannot be read (not a regular file, beyond fileLimits or not a properties
// document) reads as empty too; the next write first moves it aside, to
// "settings.damaged.xml" beside it (or, when that is taken, "settings.damaged-2.xml" and so on:
// an older damaged copy is never replaced), and logs where. A file that could not be opened or
// read at that moment (a failing disk, a network home gone stale, no permission to read it) is
// no damaged one: it is left as it is, nothing is written over it for the store's life, the
// values stay in memory, and the log says so once. A write
// that cannot be made (the values beyond what the file holds, or the file system failing) is
// logged with its reason, once until a write succeeds; the values stay in memory. The
// framework's own file is left empty, so getFile() names none; settingsFile() names the store's.
// A store on no file (the empty file: the settings folder cannot be named) keeps its values in
// memory only: it reads, writes and locks nothing.
class SharedPropertiesFile final : public juce::PropertiesFile
{
public:
    SharedPropertiesFile (const juce::File& file, const juce::PropertiesFile::Options& options);
    ~SharedPropertiesFile() override;

    // Runs a read-modify-write as one step against the file: the file's current values are
    // taken in first, and no other process writes it until the change is saved.
    void edit (const std::function<void (juce::PropertiesFile&)>& change);

    const juce::File& settingsFile() const noexcept { return path; }

private:
    bool keepsAFile() const { return path != juce::File(); }
    void propertyChanged() override;
    // Takes in the file's values for every key this store has not changed since it last read or
    // wrote the file; notes a file that cannot be read. Called with both locks held.
    void takeInFileValues();
    // Writes every value when any is unsaved, after moving an unreadable file aside. Called with
    // both locks held.
    void writeIfNeeded();
    // Renames the unreadable file to a damaged copy; false when that failed (logged).
    bool moveUnreadableFileAside();
    // After a read that could not be made at that moment: the file is left as it is for the
    // store's life (logged once).
    void noteNotReadNow (bool notReadNow, const juce::String& problem);
    // Logs what taking the inter-process lock found: a lock file of another account that was
    // replaced (each time), a file system that keeps no locks (once for the store's life).
    void noteLock (const juce::String& replacedBecause, const juce::String& withoutLock);
    // Whether a write may go on under the inter-process lock; logs why not when it was not held.
    bool lockForWrite (bool held, const juce::String& why);
    // Logs a failure, unless it is the one logged last and no write has succeeded since.
    void logFailure (const juce::String& text);

    const juce::File path;
    const juce::File lockFile;    // ".settings.lock" beside the file: the inter-process lock's
    bool fileLockHeld = false;    // while this store holds that lock
    bool leftAsItIs = false;      // the file could not be read at some moment: nothing is written over it
    bool editWithoutLock = false; // an edit's change runs without the lock, which could not be taken
    bool withoutLockLogged = false; // the log says that the file system keeps no locks
    std::unordered_map<juce::String, juce::String> synced; // the file's values as this store last read or wrote them
    juce::String readProblem;     // why the file could not be read when last taken in; empty when it could
    juce::String lastFailure;     // the failure logged last, until a write succeeds
};

// The values of a settings file, or nothing when it is missing or cannot be read (see above).
std::optional<juce::StringPairArray> readFile (const juce::File& file);

// Writes the values as a settings file (the framework's XML properties format, every value as
// text), replacing the file in one step. A failure, leaving the file as it was, when it cannot be
// written, or when the text would not be within fileLimits or would not read back as the values
// it was written from; its message says why.
juce::Result writeFile (const juce::File& file, const juce::StringPairArray& values);

// "settings.damaged.xml" beside a settings file "settings.xml" (n = 1), or
// "settings.damaged-<n>.xml": where files that cannot be read are kept, the first name not taken.
juce::File damagedCopy (const juce::File& file, int n = 1);

// The per-user settings store: one XML properties file shared by every instance and thread of
// the process, built on first use, written at once on every change, released by the framework's
// shut-down list.
juce::PropertiesFile& properties();

// edit() of the process's store.
void edit (const std::function<void (juce::PropertiesFile&)>& change);

// Options of the settings file, built fresh on each call; creates no file or folder.
juce::PropertiesFile::Options options();

// The settings file: the user's application-data folder, then "Vellun DSP/MORVAST-36/settings.xml".
// On Linux the application-data folder is the XDG config folder (~/.config unless
// XDG_CONFIG_HOME says otherwise), as it is for every other per-user setting there. The empty
// file when the folder cannot be named: on Linux, when the path the environment gives for it
// (XDG_CONFIG_HOME, or the home folder's) is not UTF-8, or when the home folder it would be below
// is no absolute path (empty, relative, "~" left unexpanded) or none. Then settings are kept in memory only,
// and nothing is written in the settings folder's stead (no log, no presets).
juce::File file();

// The settings folder (the file's parent), without building the store; empty with the file.
juce::File folder();

// The folder of the live store's file (builds the store when needed); empty with the file.
juce::File currentFolder();

// The file or folder at this path inside the settings folder (the log, the presets), without
// building the store; empty with the settings folder, never a path at the root in its stead.
juce::File inFolder (const juce::String& relativePath);
} // namespace vellun::settings
