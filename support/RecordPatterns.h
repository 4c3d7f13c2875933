// Records filled with a byte pattern, and byte snapshots, for tests that
// must see every byte that the library writes or leaves alone.
#pragma once

#include <cstdint>
#include <vector>

#include "host/TessoraHost.h"

// A byte pattern that repeats only every 251 bytes, so a write that lands a
// few bytes off still changes what is there.
inline void FillPattern(void* P, size_t N, uint8_t Seed)
{
    uint8_t* B = static_cast<uint8_t*>(P);
    for (size_t k = 0; k < N; ++k) B[k] = uint8_t(Seed + k % 251);
}

inline std::vector<uint8_t> Snapshot(const void* P, size_t N)
{
    const uint8_t* B = static_cast<const uint8_t*>(P);
    return std::vector<uint8_t>(B, B + N);
}

// A parameter block filled with a pattern, with the text slot null as the
// host must leave it.
inline HostRecord<TParamRec> NewPatternParam(uint8_t Seed)
{
    HostRecord<TParamRec> P = HostNewParam();
    FillPattern(P.get(), sizeof(TParamRec), Seed);
    P->ParamText = nullptr;
    return P;
}

inline HostRecord<TCSRec> NewPatternCS(uint8_t Seed)
{
    HostRecord<TCSRec> C = HostNewSurface();
    FillPattern(C.get(), sizeof(TCSRec), Seed);
    return C;
}
