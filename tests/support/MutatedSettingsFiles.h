#pragma once

#include "kit/services/Settings.h"

#include <iterator>
#include <string>
#include <vector>

namespace morvast::test
{
// Settings files as the store and the framework write them, each changed in a few places: text,
// processing instructions, comments, CDATA sections, elements and references put in anywhere
// (inside and between values most often), bytes that are not UTF-8, parts cut out, repeated or
// cut short. The same files every run.
inline std::vector<std::string> mutatedSettingsFiles (int count)
{
    const auto file = juce::File::createTempFile (".xml");
    std::vector<std::string> bases;
    {
        juce::StringPairArray values;
        values.set ("tooltips", "0");
        values.set ("favourites", "U:Warm\nF:Classic Punch");
        values.set ("recentPresets", juce::String::fromUTF8 ("U:Пресет\nU:夜の雨 &<>\"'"));
        values.set ("lastUpdateCheck", "1765000000000");
        vellun::settings::writeFile (file, values);
        bases.push_back (file.loadFileAsString().toStdString());

        // The framework writes a value that parses as XML as an element of its own.
        file.deleteFile();
        auto frameworkOptions = vellun::settings::options();
        frameworkOptions.millisecondsBeforeSaving = -1;
        juce::PropertiesFile framework (file, frameworkOptions);
        framework.setValue ("favourites", "U:Warm");
        framework.setValue ("recentPresets", "<list n=\"2\">\n <p a=\"1\">Warm &amp; wide</p>\n <p/>tail</list>");
        framework.save();
        bases.push_back (file.loadFileAsString().toStdString());
    }
    file.deleteFile();

    const char* const pieces[] {
        "<?p?>", "<?x y?>", "<!-- c -->", "<![CDATA[x]]>", "x", "text", " ", "\r\n", "\r", "<v/>", "<v>", "</v>", "</VALUE>",
        "<v a=\"1\">t</v>", "<VALUE name=\"n\" val=\"v\"/>", "<VALUE name=\"m\"><w b='2'/></VALUE>", "&", "&#", "&#x", "&amp",
        "&amp;", "&lt;", "&#60;", "&#55296;", "&#0;", "&#1114112;", "&#x1FFFFF;", "&#x200000;", "\"", "'", "<", ">", "/",
        "=", "\x80", "\xbf", "\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\x80", "\xef\xbb\xbf", "<!DOCTYPE p>",
    };
    juce::Random random (3434);
    std::vector<std::string> files;
    while ((int) files.size() < count)
    {
        auto text = bases[(size_t) random.nextInt ((int) bases.size())];
        for (int changes = 1 + random.nextInt (3); --changes >= 0;)
        {
            // Most often next to a tag: just inside or outside a value.
            auto at = (size_t) random.nextInt ((int) text.size() + 1);
            if (random.nextBool())
                if (const auto tag = text.find_first_of ("<>", at); tag != std::string::npos)
                    at = tag + (text[tag] == '>' ? 1 : 0);
            const auto length = (size_t) random.nextInt (12);
            switch (random.nextInt (5))
            {
                case 0: case 1: text.insert (at, pieces[random.nextInt ((int) std::size (pieces))]); break;
                case 2: text.erase (at, length); break;
                case 3: text.insert (at, text.substr (at, length * 4)); break;
                default: text.resize (at); break;
            }
        }
        files.push_back (std::move (text));
    }
    return files;
}
} // namespace morvast::test
