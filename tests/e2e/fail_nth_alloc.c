/* Preloaded into a program (LD_PRELOAD), makes its Nth heap allocation
 * fail, counting from 1 over malloc, calloc, realloc and the aligned
 * allocations: N comes from TESSORA_FAIL_ALLOC, and 0 or nothing fails none.
 * At exit the number of allocations seen is written to the file that
 * TESSORA_ALLOC_REPORT names, so that a test can try every N of a run.
 * It hands on to the C library's allocator; operator new ends up here too. */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

#define EXPORT __attribute__((visibility("default")))

static long Seen;
static long Nth = -1;

/* True for the allocation that is to fail.  getenv allocates nothing. */
static int FailThis(void)
{
    if (Nth < 0) {
        const char* N = getenv("TESSORA_FAIL_ALLOC");
        Nth = N ? atol(N) : 0;
    }
    if (++Seen != Nth) return 0;
    errno = ENOMEM;
    return 1;
}

EXPORT void* malloc(size_t n) { return FailThis() ? NULL : __libc_malloc(n); }
EXPORT void* calloc(size_t n, size_t m) { return FailThis() ? NULL : __libc_calloc(n, m); }
EXPORT void* realloc(void* p, size_t n) { return FailThis() ? NULL : __libc_realloc(p, n); }
EXPORT void* memalign(size_t a, size_t n) { return FailThis() ? NULL : __libc_memalign(a, n); }
EXPORT void* aligned_alloc(size_t a, size_t n) { return FailThis() ? NULL : __libc_memalign(a, n); }
EXPORT int posix_memalign(void** p, size_t a, size_t n)
{
    void* q = FailThis() ? NULL : __libc_memalign(a, n);
    if (!q) return ENOMEM;
    *p = q;
    return 0;
}

__attribute__((destructor)) static void ReportCount(void)
{
    const char* Path = getenv("TESSORA_ALLOC_REPORT");
    if (!Path) return;
    char Digits[24];
    int n = (int)sizeof Digits;
    long c = Seen;
    do {
        Digits[--n] = (char)('0' + c % 10);
        c /= 10;
    } while (c > 0);
    const int Fd = open(Path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Fd < 0) return;
    if (write(Fd, Digits + n, sizeof Digits - (size_t)n) < 0) { /* the test will notice */ }
    close(Fd);
}
