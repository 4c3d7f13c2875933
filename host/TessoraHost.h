// A small host layer: what an application does to drive the library.
// It loads libtessora.so, resolves the five entry points, owns the records
// at their least sizes, performs set-up and builds particle arrays in the
// host's layout.  Used by the tests, the benchmarks and the reference host;
// like any host it knows the library only through the public header.
#pragma once

#include <tessora.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct TessoraLib {
    void* Handle = nullptr;
    TPluginNameQV7 PluginNameQV7 = nullptr;
    TPluginRgstQV7 PluginRgstQV7 = nullptr;
    TPluginExecQV71 PluginExecQV71 = nullptr;
    TPluginExecQV72 PluginExecQV72 = nullptr;
    TPluginExecQV73 PluginExecQV73 = nullptr;
};

// Loads the library and resolves all five entries.  On failure returns false
// and puts a readable reason (the path and dlerror's text) into Error.
bool TessoraOpen(const std::string& Path, TessoraLib& Lib, std::string& Error);
void TessoraClose(TessoraLib& Lib);

// A record the host owns: the parameter block or the surface object,
// allocated zero-filled at exactly its least size (the size of its type)
// and freed when the owner goes.  The factories give null when memory runs
// out.
struct HostRecordFree {
    void operator()(void* P) const noexcept { std::free(P); }
};
template <typename T>
using HostRecord = std::unique_ptr<T, HostRecordFree>;

HostRecord<TParamRec> HostNewParam();
HostRecord<TCSRec> HostNewSurface();

// What a host writes into the parameter block before set-up.
struct HostFill {
    double SheetZ;  // the height at which set-up lays the sheet
    double Height;  // every sample of the height field; rows the settings file supplies replace it
};

// Set-up as a host performs it.  With a Fill, first the host's part of the
// parameter block: null in ParamText, then Fill's SheetZ and heights.  Then
// Path (UTF-16; empty for no settings file) goes into a slot, NUL-terminated,
// and the set-up entry is called with the slot, the records and Unused as
// its third argument, which it never reads.  Nothing here allocates, so the
// call may sit in a window that counts the library's allocations.
void HostSetUp(const TessoraLib& Lib, const std::u16string& Path, TCSRec& CS, TParamRec& P,
               const HostFill* Fill = nullptr, uint32_t Unused = 0);

// A particle array laid out as a host keeps it: FrontBytes bytes of the
// host's own, the signed length word, then the records.  Ar points at the
// first record (null when Count is 0), which is what the entries receive
// through a pointer to Ar.
// Ar and every Links pointer point into Block and Links, so the record may be
// moved (a vector keeps its buffer) but not copied: a copy would still point
// at the original's particles.
struct HostParticles {
    std::vector<uint32_t> Block;
    std::vector<TPDLink> Links;
    TPDAr Ar = nullptr;
    int32_t Count = 0;

    HostParticles() = default;
    HostParticles(HostParticles&&) = default;
    HostParticles& operator=(HostParticles&&) = default;
    HostParticles(const HostParticles&) = delete;
    HostParticles& operator=(const HostParticles&) = delete;
};

// Allocates Count particles, all fields zero, with FrontBytes (rounded up to
// a multiple of 4, so the records stay 4-aligned) in front of the length
// word.  A Count of 0 or less gives a null Ar with Count in the length word.
// A block larger than a vector can hold throws std::length_error before
// anything changes; running out of memory throws std::bad_alloc.
void HostAllocParticles(HostParticles& H, int32_t Count, size_t FrontBytes = 0);

// One particle per vertex of the plane grid in CS, vertex (i, j) being
// particle IJ_PLANE(i, j, CountI), at rest at the vertex position and
// unlocked, with structural, shear and bend springs listed at both ends and
// the initial distance as rest length (the distance formed as the step
// forms it: difference rounded to double, sum of squares and root in
// extended precision, rounded once).  Counts outside 1 .. 257 give an empty
// array.
void HostBuildSheet(const TCSRec& CS, HostParticles& H, size_t FrontBytes = 0);

// UTF-8 to the UTF-16 text the set-up entry takes.  A byte that does not
// start a well-formed sequence becomes U+FFFD and decoding resumes at the
// next byte.
std::u16string HostUtf16(const std::string& S);

// The same conversion for a path that must reach the library unchanged: the
// library hands the path back to the system as UTF-8, so a replaced byte
// would name another file.  False when S is not well-formed UTF-8 (overlong
// forms, encoded surrogates and code points above U+10FFFF included); Out
// is then unspecified.
bool HostUtf16Strict(const std::string& S, std::u16string& Out);

// Whether the library's settings reader takes a file's bytes as text.  It
// reads the whole file as empty, and so runs on its defaults, when the text
// is not well formed in the encoding that the start of the file selects:
// FF FE is UTF-16 little-endian, FE FF UTF-16 big-endian (an odd byte count
// or an unpaired surrogate is malformed), anything else UTF-8, with or
// without EF BB BF in front.
struct HostTextCheck {
    bool WellFormed = true;
    size_t BadOffset = 0;              // file offset of the first byte that breaks it
    const char* Encoding = "UTF-8";    // "UTF-8", "UTF-16LE" or "UTF-16BE"
};
HostTextCheck HostCheckSettingsText(const std::string& Bytes);

// The relief cell of a coordinate as the step's contact pass maps it, or -1
// off the relief: the integer part, toward zero, of v * 128 + 127 formed in
// extended precision, as a 64-bit integer whose low 32 bits are taken as a
// signed value (NaN and magnitudes of 2^63 or more give 0), and then only
// 0 .. 255 lie on the relief.  So a NaN coordinate lies in cell 0, and
// 2^25 wraps round into cell 127.
int32_t HostReliefCell(double v);
