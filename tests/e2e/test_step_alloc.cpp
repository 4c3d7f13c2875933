// A step allocates nothing.  This program replaces malloc and its relatives
// with wrappers that count calls and hand on to the C library's allocator,
// so every allocation of the loaded library, its built-in C++ runtime
// included, passes through them.  It is a program of its own so that the
// wrappers sit under no other test.  The sanitizer build supplies its own
// allocator, so there the count is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "host/TessoraHost.h"
#include "tests/e2e/E2eSupport.h"

namespace {
std::atomic<bool> Counting{false};
std::atomic<long> Calls{0};
inline void Count()
{
    if (Counting.load(std::memory_order_relaxed)) Calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#ifndef TESSORA_SANITIZE
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    Count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    Count();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    Count();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n)
{
    Count();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n)
{
    Count();
    return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n)
{
    Count();
    void* q = __libc_memalign(a, n);
    if (!q) return 12;  // ENOMEM
    *p = q;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

struct Window {
    Window()
    {
        Calls = 0;
        Counting = true;
    }
    ~Window() { Counting = false; }
    long Count() const { return Calls.load(); }
};

TEST(StepAllocation, CountingSeesAnAllocation)
{
#ifdef TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting wrappers";
#endif
    long Seen;
    {
        Window W;
        void* volatile P = std::malloc(24);
        std::free(P);
        Seen = W.Count();
    }
    EXPECT_EQ(Seen, 1) << "the wrappers do not see allocations, so a zero below would prove nothing";
}

// Every method, through the fall and through contacts with the relief.
TEST(StepAllocation, StepsAllocateNothing)
{
#ifdef TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting wrappers";
#endif
    TessoraLib Lib;
    std::string Error;
    ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
    TParamRec* P = HostNewParamRec();
    TCSRec* CS = HostNewCSRec();
    for (auto& Row : P->SheetHeight)
        for (double& h : Row) h = -1.0;
    P->SheetZ = 1.0;
    const std::u16string Path = HostUtf16(e2e::ExamplePath());
    const char16_t* Slot = Path.c_str();
    Lib.PluginExecQV71(&Slot, CS, 0, P);
    ASSERT_EQ(CS->Kind, 2);
    for (int Method = 0; Method < 3; ++Method) {
        SCOPED_TRACE("ClothMethod " + std::to_string(Method));
        HostParticles H;
        HostBuildSheet(*CS, H);
        P->ClothMethod = Method;
        long Seen;
        int Locked = 0;
        {
            Window W;
            for (int s = 0; s < 360; ++s) Lib.PluginExecQV72(0, &H.Ar, P);
            Lib.PluginExecQV73(CS, &H.Ar);
            Seen = W.Count();
        }
        for (int32_t k = 0; k < H.Count; ++k) Locked += H.Ar[k].Lock != 0;
        EXPECT_EQ(Seen, 0) << "allocations in 360 steps and a write-back";
        EXPECT_GT(Locked, 0) << "the steps reached the relief, so the contact pass ran too";
    }
    HostFree(P);
    HostFree(CS);
    TessoraClose(Lib);
}

}  // namespace
