#pragma once

// Lets a test give the user's password entry another home folder, as a system whose entry says
// "~" or none does: while MORVAST_TEST_PASSWORD_HOME is set, getpwuid answers with its value as
// the home folder, and with no entry at all when the value is "-". The program's own getpwuid
// comes before the C library's for every caller in the program (the framework's and the kit's
// home lookups among them). Include this in one source file of a test program only.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/types.h>

extern "C" struct passwd* getpwuid (uid_t uid)
{
    using Lookup = struct passwd* (*) (uid_t);
    static const auto real = reinterpret_cast<Lookup> (::dlsym (RTLD_NEXT, "getpwuid"));
    const char* home = std::getenv ("MORVAST_TEST_PASSWORD_HOME");
    if (home != nullptr && std::strcmp (home, "-") == 0)
        return nullptr;
    auto* entry = real != nullptr ? real (uid) : nullptr;
    if (home != nullptr && entry != nullptr)
        entry->pw_dir = const_cast<char*> (home);
    return entry;
}
