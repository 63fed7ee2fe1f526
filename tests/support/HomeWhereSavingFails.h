// What a host test needs to open the editor's main menu and a message box by clicks alone: where
// the editor's keys lie, and a home in which saving a preset fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace morvast::test
{
// Where the editor at 100 % (1000 x 379, drawer closed) has some of its keys, in its own pixels.
namespace editorKeys
{
constexpr int menuX = 973, menuY = 19;        // the top bar's key of the main menu
constexpr int saveAsX = 555, saveAsY = 19;    // the top bar's SAVE AS: opens the save-as plate
constexpr int plateSaveX = 715, plateSaveY = 315; // the plate's SAVE, near its right end (which
                                                  // stays put whatever the width of the text)
} // namespace editorKeys

// A home of its own for one test. Its settings turn the update check (no network) and the tooltips
// off, and a file stands where the presets folder goes, so that saving a preset fails and a
// message box says so. HOME and XDG_CONFIG_HOME point at it while the object lives; the programs
// it starts inherit them.
class HomeWhereSavingFails
{
public:
    HomeWhereSavingFails()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvast-home-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            return;
        root = pattern;
        const auto config = root / ".config";
        const auto product = config / "Vellun DSP" / "MORVAST-36";
        std::error_code error;
        std::filesystem::create_directories (product, error);
        std::ofstream (product / "settings.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                                    "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n"
                                                    "  <VALUE name=\"tooltips\" val=\"0\"/>\n</PROPERTIES>\n";
        std::ofstream (product / "Presets") << "not a folder\n";
        made = std::filesystem::is_regular_file (product / "settings.xml") && std::filesystem::is_regular_file (product / "Presets");
        for (const auto& [name, value] : { std::pair { "HOME", root }, std::pair { "XDG_CONFIG_HOME", config } })
        {
            const char* previous = std::getenv (name);
            saved.emplace_back (name, previous != nullptr ? std::optional<std::string> (previous) : std::nullopt);
            ::setenv (name, value.c_str(), 1);
        }
    }

    ~HomeWhereSavingFails()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
        std::error_code error;
        if (! root.empty())
            std::filesystem::remove_all (root, error);
    }

    HomeWhereSavingFails (const HomeWhereSavingFails&) = delete;
    HomeWhereSavingFails& operator= (const HomeWhereSavingFails&) = delete;

    bool ready() const { return made; }

private:
    std::filesystem::path root;
    bool made = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace morvast::test
