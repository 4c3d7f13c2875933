// Counts heap allocations in a window of a program's run.  Including this
// header replaces malloc and its relatives with wrappers that count calls
// and hand on to the C library's allocator, so every allocation of the
// loaded library, its built-in C++ runtime included, passes through them.
// Include it in exactly one source file of a program.  Under the address
// sanitizer, which brings its own allocator, nothing is replaced and
// TESSORA_COUNTS_ALLOCATIONS stays undefined.
#pragma once

#include <atomic>
#include <cstddef>

namespace alloccount {
inline std::atomic<bool> Counting{false};
inline std::atomic<long> Calls{0};
inline void Count()
{
    if (Counting.load(std::memory_order_relaxed)) Calls.fetch_add(1, std::memory_order_relaxed);
}

// Counts the allocations made while it lives.
struct Window {
    Window()
    {
        Calls = 0;
        Counting = true;
    }
    ~Window() { Counting = false; }
    long Count() const { return Calls.load(); }
};
}  // namespace alloccount

#if !defined(__SANITIZE_ADDRESS__)
#define TESSORA_COUNTS_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    alloccount::Count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    alloccount::Count();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    alloccount::Count();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n)
{
    alloccount::Count();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n)
{
    alloccount::Count();
    return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n)
{
    alloccount::Count();
    void* q = __libc_memalign(a, n);
    if (!q) return 12;  // ENOMEM
    *p = q;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif
