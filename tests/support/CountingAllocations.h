#pragma once

// Counting replacements of the global allocation functions, for tests of code that must not
// allocate (the audio thread). Only allocations made on a thread inside a CountAllocations scope
// are counted, so the framework's own threads do not disturb the count. Include this header in
// exactly one source file of a test program: it defines the program's operator new and delete.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace morvast::test
{
inline std::atomic<long> countedAllocations { 0 };
inline thread_local bool countingOnThisThread = false;

inline void* countedAllocate (std::size_t size)
{
    if (countingOnThisThread)
        countedAllocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

inline void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingOnThisThread)
        countedAllocations.fetch_add (1);
    const auto a = std::max<std::size_t> ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;
    if (posix_memalign (&p, a, size == 0 ? a : size) != 0)
        throw std::bad_alloc();
    return p;
}

// Counts the allocations of the calling thread for its lifetime.
struct CountAllocations
{
    CountAllocations() : start (countedAllocations.load()) { countingOnThisThread = true; }
    ~CountAllocations() { countingOnThisThread = false; }
    long count() const { return countedAllocations.load() - start; }
    long start;
};
} // namespace morvast::test

void* operator new (std::size_t size) { return morvast::test::countedAllocate (size); }
void* operator new[] (std::size_t size) { return morvast::test::countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return morvast::test::countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return morvast::test::countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return morvast::test::countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return morvast::test::countedAllocateAligned (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
