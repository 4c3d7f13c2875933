// Returns the C++ runtime's emergency exception pool when the library is
// unloaded.
//
// The linked-in runtime takes a block from malloc at load (about 19 KB here)
// to throw exceptions from when memory runs out, and never gives it back by
// itself: a host that loads and unloads the library would lose that block on
// every unload.  By the time the library's finalisers run no code of the
// library runs any more, so nothing can still need the pool.
namespace __gnu_cxx {
void __freeres() noexcept;  // the runtime's own release of that pool
}

namespace {
__attribute__((destructor)) void EhPoolRelease() { __gnu_cxx::__freeres(); }
}  // namespace
