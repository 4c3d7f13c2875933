// The C++ runtime's per-thread exception record, kept here instead of in the
// runtime archive.
//
// The library links the C++ runtime in, and its exception machinery keeps one
// record per thread: the chain of caught exceptions and the count of uncaught
// ones.  The archive's copy of the two accessors below reaches that record in
// the general-dynamic TLS model, through ___tls_get_addr, which only the
// dynamic loader exports; the library would then name ld-linux.so.2 as a
// run-time dependency.  Defining both accessors here keeps the archive's copy
// out of the link.  The record sits in the initial-exec model instead: the
// loader places it in the static TLS reserve that it keeps for libraries
// loaded later with dlopen (8 bytes of it), fills it in for the threads that
// already run, and no helper call is needed.
//
// Both symbols stay local to the library like the rest of the linked-in
// runtime, so the host's own C++ runtime keeps its own record.
#include <cxxabi.h>

namespace __cxxabiv1 {

// Layout fixed by the C++ ABI on this target; the runtime's throw and catch
// code reads and writes these two fields.
struct __cxa_eh_globals {
    __cxa_exception* caughtExceptions;
    unsigned int uncaughtExceptions;
};

static_assert(sizeof(__cxa_eh_globals) == 8, "two 32-bit words on i386");

namespace {
__thread __cxa_eh_globals EhGlobals __attribute__((tls_model("initial-exec")));
}

extern "C" {
__cxa_eh_globals* __cxa_get_globals() noexcept { return &EhGlobals; }
__cxa_eh_globals* __cxa_get_globals_fast() noexcept { return &EhGlobals; }
}

} // namespace __cxxabiv1
