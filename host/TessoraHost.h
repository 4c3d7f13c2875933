// A small host layer: what an application does to drive the library.
// It loads libtessora.so, resolves the five entry points, allocates the
// records at their least sizes and builds particle arrays in the host's
// layout.  Used by the tests, the benchmarks and the reference host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/Tessora.h"
#include "plugin/uCSType.h"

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

// Records at exactly their least sizes, zero-filled, freed with HostFree.
TParamRec* HostNewParamRec();
TCSRec* HostNewCSRec();
void HostFree(void* P);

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
void HostAllocParticles(HostParticles& H, int32_t Count, size_t FrontBytes = 0);

// One particle per vertex of the plane grid in CS, numbered i + j * CountI,
// at rest at the vertex position and unlocked, with structural, shear and
// bend springs listed at both ends and the initial distance as rest length
// (the distance formed as the step forms it: difference rounded to double,
// sum of squares and root in extended precision, rounded once).  Counts
// outside 1 .. 257 give an empty array.
void HostBuildSheet(const TCSRec& CS, HostParticles& H, size_t FrontBytes = 0);

// UTF-8 to the UTF-16 text the set-up entry takes.  A byte that does not
// start a well-formed sequence becomes U+FFFD and decoding resumes at the
// next byte.
std::u16string HostUtf16(const std::string& S);
