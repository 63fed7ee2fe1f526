#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace morvast
{
// What describes a preset beside its name and values.
struct PresetMeta
{
    juce::String category { "User" };
    juce::StringArray tags; // lower-case
    juce::String description;
};

// One preset as read from or written to a ".morvast36" file.
struct PresetFile
{
    juce::String name;
    PresetMeta meta;
    juce::NamedValueSet values; // parameter ID -> the parameter's own value
};

// Result of a save into the presets folder.
enum class PresetSaveResult
{
    saved = 0,
    exists = 1,  // a preset of that name exists and overwriting was not asked for
    badName = 2, // nothing is left of the name after sanitising
    failed = 3,  // the presets folder could not be created or the file could not be written
    nameTooLong = 4, // the name is too long for a file name (maxPresetNameBytes)
    nameNotText = 5  // the name is not UTF-8 (isUtf8Name): the list would leave the preset out
};

// The extension of preset files.
inline constexpr const char* presetFileExtension = ".morvast36";

// Preset files are small (about a kilobyte); a preset whose text in UTF-8 is larger than this is
// not read. A UTF-8 file is that text, with at most this many bytes; a UTF-16 file of the same
// text takes up to twice as many bytes (plain ASCII) plus its byte-order mark.
inline constexpr juce::int64 maxPresetFileBytes = 256 * 1024;
inline constexpr juce::int64 maxPresetFileBytesRead = 2 * maxPresetFileBytes + 2;

// "presetName", "presetCategory", "presetTags" or "presetDescription" (exact).
bool isPresetMetaKey (const juce::String& name);

// Writes the record as a preset file (XML root "MORVASTPRESET", the values as attributes in the
// set's order, then the four metadata attributes); true when the whole file was written. The file
// is one that readPresetFile reads back as the record made so: the name, category and
// description as writableText gives them, trimmed, "User" for an empty category; the tags as
// writableText gives them, each once (the first kept), the first maxPresetTags of them, joined by
// ", " when parseTags reads that text back as exactly those tags (a tag in the form parseTags
// gives comes back as it is, a leading "#" too, and so does a tag in double quotes of a file
// written before); otherwise, where the text would read otherwise (a double quote joining tags,
// a separator, a letter case), the tags as parseEnteredTags reads them, so that the tag text
// always reads back as what was written; only finite values whose names are plain ASCII XML
// names (letters, digits, "_", "-", ".", ":"), each read back as the float the parameters take
// from it (the value narrowed to the nearest float, a tie to the even one): written as the XML
// library writes the double when that text reads back so (every float's does, and is written as
// always), otherwise as that float (a value between two floats, as a file may hold one). A record
// whose file would be larger than maxPresetFileBytes or hold more than maxPresetAttributes
// attributes, or whose file name is not UTF-8 (isUtf8Name), is not written (false), and the file
// stays as it was.
bool writePresetFile (const juce::File& file, const PresetFile& record);

// The text as the preset and state writers write it, so that their readers take it:
// vellun::text::writableUtf8 on its bytes (an encoded surrogate pair joined into its character,
// a lone surrogate or any other sequence that is no character replaced by U+FFFD). Text that
// holds none comes back as it is.
juce::String writableText (const juce::String& text);

// The text as the preset writer writes it, so that any reader of XML 1.0 takes the file:
// writableText, then without the characters XML 1.0 does not allow, which the XML library would
// write as references ("&#8;") that no other reader takes: a C0 control other than TAB, LF and CR
// is left out (as the text fields leave control characters out), U+FFFE and U+FFFF become U+FFFD
// (as bytes that are no character do). Text that holds none comes back as it is.
juce::String xmlWritableText (const juce::String& text);

// A preset carries some two dozen attributes; a file with more than this many is not read.
inline constexpr int maxPresetAttributes = 256;

// True when the file is a regular file, links followed: a named pipe, a device, a folder or a
// link to nothing is no preset file, and opening some of them would wait or never end.
bool isRegularFile (const juce::File& file);

// Reads a preset file: UTF-8 text (with or without a byte-order mark) or UTF-16 text after its
// byte-order mark (either order; a surrogate pair is one character). Only a regular file (links
// followed) is opened, and never in a way that can wait. Empty when the file is missing, no
// regular file (a folder, a pipe, a device), larger than maxPresetFileBytes as UTF-8 text, not
// strict text (broken UTF-8, an unpaired surrogate or an odd byte count in UTF-16, a NUL), not
// well-formed, carries a document type or entity declaration, has more than maxPresetAttributes
// attributes, or has another root element than "MORVASTPRESET" (any letter case).
std::optional<PresetFile> readPresetFile (const juce::File& file);

// The same reading rules on text already in memory; nameWithoutExtension is the name used when
// the text has no "presetName" attribute.
std::optional<PresetFile> parsePresetText (const juce::String& text,
                                           const juce::String& nameWithoutExtension);

// A preset carries a handful of tags; past this many, the rest of a tag text is not read.
inline constexpr int maxPresetTags = 256;

// Splits tag text at "," and ";" (double-quoted pieces kept whole), trims, strips leading "#",
// lower-cases and drops empty and repeated tags; keeps the first maxPresetTags tags.
juce::StringArray parseTags (const juce::String& text);

// The tags of text a user enters as tags (the preset plate's tag entry): its double quotes
// dropped and each line or paragraph separator (U+2028, U+2029) made a space, then as
// parseTags. Such a tag holds no double quote, "," or ";", so the tag text of a preset file
// carries it as it is; a quote in what is entered can never join one tag to the next.
juce::StringArray parseEnteredTags (const juce::String& text);

// The tags of entries made one at a time (as the plate takes tags, or the tags of an edit): each
// entry as parseEnteredTags reads it, repeats dropped (the first kept), the first maxPresetTags
// kept. Entries are never joined into one text, so no entry's text runs into the next.
juce::StringArray parseEnteredTagList (const juce::StringArray& entries);

// The longest description the preset plate takes, in UTF-8 bytes: a line of words, which a preset
// file carries beside everything else the plate takes (the name, 256 tags of 32 characters) even
// when each character is written as a reference ("&quot;"), far within maxPresetFileBytes. A
// description read from a file is kept whole.
inline constexpr int maxPresetDescriptionBytes = 2048;

// The longest file name, in UTF-8 bytes, that the usual file systems take.
inline constexpr size_t maxFileNameBytes = 255;

// The longest new preset name in UTF-8 bytes: with the extension the file name stays within
// maxFileNameBytes. (The temporary file a preset is written through has a short name of its own,
// so it needs no room here.)
inline constexpr int maxPresetNameBytes =
    static_cast<int> (maxFileNameBytes - std::char_traits<char>::length (presetFileExtension));

// True when the name is no longer than maxPresetNameBytes in UTF-8.
bool presetNameFits (const juce::String& name);

// True when the name's bytes are strict UTF-8 (vellun::text::strictUtf8). The framework's strings
// may hold an encoded lone surrogate, or bytes that are no character, as they came (a paste, a
// file system's name); a file name carries them as they are. The preset list leaves such a name
// out (isUserPresetFile), so no preset is saved or renamed to one and no preset file is written
// under one: each refuses it before anything is written.
bool isUtf8Name (const juce::String& name);

// The file name a preset of this name is proposed under when saved anywhere: the name made legal
// as one file name (it never holds a separator, so nothing of it acts as a path), cut only as far
// as it must be to fit maxFileNameBytes with the extension, "My preset" when nothing is left.
juce::String presetFileNameFor (const juce::String& name);

// The folder's child of that exact name. Unlike juce::File::getChildFile, which reads a leading
// "~" as a home folder and "../" as the parent, the name is taken as it is.
juce::File fileInFolder (const juce::File& folder, const juce::String& fileName);

// Why a preset file could not be written, found out after the write failed.
enum class PresetWriteProblem
{
    nameTooLong,       // the file name is longer than maxFileNameBytes
    nameNotText,       // the file name is not UTF-8 (isUtf8Name)
    folderMissing,     // nothing is at the folder's path
    folderNotWritable, // the folder is no folder or refuses writing
    diskFull,          // the volume has (next to) no room left
    unknown
};
PresetWriteProblem presetWriteProblem (const juce::File& file);

// A name that can be a file name in the presets folder, or empty; each line or paragraph
// separator (U+2028, U+2029) of the text becomes a space. The result never holds a path
// separator, a control character, one of the characters #@,;:<>*^|? or a double quote, a leading
// or trailing space, a trailing dot, or a name the Windows file system reserves for devices. It
// is never cut: whether it fits a file name is for the save to tell (presetNameFits).
juce::String sanitisePresetName (const juce::String& text);

// True when name is a usable user preset name, whatever file manager gave it: not blank, not "."
// or "..", no path separator ('/' or '\\') or control character, and not a name the Windows
// file system reserves for devices (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any
// letter case, also before an extension). On Windows the characters its file names cannot hold
// are refused too (a colon would name a stream of another file). Names from outside (the host's
// state, the settings lists, the editor) must pass this before they address a file;
// userPresetFile enforces it.
bool isSafePresetName (const juce::String& name);

// The name a preset saved under a typed name is stored as: the name itself when a user preset
// of exactly that name exists (so presets named in a file manager can be saved over), otherwise
// its sanitised form, which is empty when nothing usable is left.
juce::String userPresetNameFor (const juce::String& typed);

// The folder "Presets" beside the settings file. Not created here. Empty when the settings
// folder cannot be named (see settings::file): then there are no user presets, none is listed,
// and saving, renaming, deleting or editing one fails without writing anything.
juce::File presetsFolder();

// The presets folder's file for this name (name + ".morvast36"). A name that is not safe
// (isSafePresetName) gives an empty juce::File, so it cannot address anything outside the
// presets folder; so does any name when there is no presets folder.
juce::File userPresetFile (const juce::String& name);

// True when the file has the preset extension (any case), lies directly in the presets folder and
// its name is usable (isSafePresetName) and strict UTF-8 (no encoded surrogate).
bool isUserPresetFile (const juce::File& file);

// The file a preset chosen as this file is written to: the file itself when it has the preset
// extension (any case), otherwise the file with its extension replaced by it, in the same folder
// (a name starting with "~" stays a name, never a home folder).
juce::File withPresetExtension (const juce::File& chosen);

// The user presets (regular files directly in the presets folder whose names are usable, see
// isUserPresetFile), each once under its own name, in natural name order ignoring case. A file
// whose name is not UTF-8 is left out.
juce::Array<juce::File> listUserPresetFiles();

// Saves into the presets folder under userPresetNameFor (the record's name); on success
// savedName is that name; failed when there is no presets folder or it cannot be made. An
// existing preset is left untouched unless overwrite is true. A new name longer than
// maxPresetNameBytes is refused (nameTooLong) before anything is written; a preset that exists
// under a longer name is saved over. A name that is not UTF-8 (isUtf8Name) is refused
// (nameNotText), whether or not a file of that name exists, as the list would leave it out.
PresetSaveResult saveUserPresetFile (const PresetFile& record, bool overwrite, juce::String& savedName);

// Renames a user preset (a change of letter case only is allowed) and carries the rename into
// the favourites and recent lists. Returns the new, sanitised name, or empty on failure (among
// them a new name longer than maxPresetNameBytes, and one that is not UTF-8, isUtf8Name).
juce::String renameUserPresetFile (const juce::String& oldName, const juce::String& newName);

// Moves a user preset to the trash (deletes it where there is none) and drops it from the
// favourites and recent lists.
bool deleteUserPresetFile (const juce::String& name);

// Rewrites a user preset's category, tags (each given tag a tag as it stands, a stored "#a" or
// "#" among them; written as writePresetFile writes tags) and description; name and values stay
// as read (each value's float, see writePresetFile).
bool editUserPresetMeta (const juce::String& name, const PresetMeta& meta);
} // namespace morvast
