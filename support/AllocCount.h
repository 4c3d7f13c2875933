// Counts heap allocations in a window of a program's run.  Including this
// header replaces malloc and its relatives with wrappers that count calls
// and hand on to the C library's allocator, so every allocation of the
// loaded library, its built-in C++ runtime included, passes through them.
// Include it in exactly one source file of a program.  A window can also
// make one of its allocations fail, as when memory runs out at that point.
// Under the address sanitizer, which brings its own allocator, nothing is
// replaced and TESSORA_COUNTS_ALLOCATIONS stays undefined.
#pragma once

#include <errno.h>

#include <atomic>
#include <cstddef>

namespace alloccount {
inline std::atomic<bool> Counting{false};
inline std::atomic<long> Calls{0};
inline std::atomic<long> FailAt{0};
// Counts one call; true when this call is the one to fail.
inline bool Count()
{
    if (!Counting.load(std::memory_order_relaxed)) return false;
    return Calls.fetch_add(1, std::memory_order_relaxed) + 1 == FailAt.load(std::memory_order_relaxed);
}

// Counts the allocations made while it lives.  With Fail > 0 the Fail-th
// of them (counted from 1) fails; all others are served.
struct Window {
    explicit Window(long Fail = 0)
    {
        Calls = 0;
        FailAt = Fail;
        Counting = true;
    }
    ~Window()
    {
        Counting = false;
        FailAt = 0;
    }
    long Count() const { return Calls.load(); }
};

// Counts a call; true, with errno set, when it is to fail.
inline bool Refused()
{
    if (!Count()) return false;
    errno = ENOMEM;
    return true;
}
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
    if (alloccount::Refused()) return nullptr;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    if (alloccount::Refused()) return nullptr;
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    if (alloccount::Refused()) return nullptr;
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n)
{
    if (alloccount::Refused()) return nullptr;
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n)
{
    if (alloccount::Refused()) return nullptr;
    return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n)
{
    if (alloccount::Refused()) return ENOMEM;
    void* q = __libc_memalign(a, n);
    if (!q) return ENOMEM;
    *p = q;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif
