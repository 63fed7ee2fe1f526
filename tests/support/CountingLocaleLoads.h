#pragma once

// Counts the locale objects the program makes: a `newlocale` of its own, which counts each call
// and hands it on to the C library's. The framework is linked into the test program, so its calls
// reach this one. Include this header in exactly one source file of a test program.
#include <atomic>
#include <dlfcn.h>
#include <locale.h>

namespace morvast::test
{
inline std::atomic<long> localeLoads { 0 };

// The calls to newlocale made during the scope's lifetime, from any thread.
struct CountLocaleLoads
{
    long count() const { return localeLoads.load() - start; }
    long start = localeLoads.load();
};
} // namespace morvast::test

extern "C" locale_t newlocale (int categoryMask, const char* name, locale_t base) noexcept
{
    using NewLocale = locale_t (*) (int, const char*, locale_t);
    static const auto next = reinterpret_cast<NewLocale> (::dlsym (RTLD_NEXT, "newlocale"));
    morvast::test::localeLoads.fetch_add (1);
    return next (categoryMask, name, base);
}
