// Helpers shared by the vector, step and integration tests: bit-exact
// comparison of vectors, the loaded library, a heap parameter block and
// spring lists for host particle arrays.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordFixture.h"
#include "host/TessoraHost.h"

using recfix::Bits;
using recfix::ParamPtr;

inline std::string Hex(const TDbl3D& v)
{
    char b[128];
    std::snprintf(b, sizeof b, "(%a, %a, %a)", v.x, v.y, v.z);
    return b;
}

// Same bits in every component: tells +0 from -0 and compares NaNs.
inline ::testing::AssertionResult SameBits(const TDbl3D& Got, const TDbl3D& Want)
{
    if (Bits(Got.x) == Bits(Want.x) && Bits(Got.y) == Bits(Want.y) && Bits(Got.z) == Bits(Want.z))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Hex(Got) << ", want " << Hex(Want);
}

inline ::testing::AssertionResult Near(const TDbl3D& Got, const TDbl3D& Want, double Tol)
{
    if (std::fabs(Got.x - Want.x) <= Tol && std::fabs(Got.y - Want.y) <= Tol && std::fabs(Got.z - Want.z) <= Tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Hex(Got) << ", want " << Hex(Want) << " within " << Tol;
}

// The built library, loaded once for the whole test run.
inline const TessoraLib& LoadedTessora()
{
    static TessoraLib Lib;
    static bool Tried = false;
    if (!Tried) {
        Tried = true;
        std::string Error;
        if (!TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) ADD_FAILURE() << Error;
    }
    return Lib;
}

// About 4 MB: always on the heap, zero-filled (SheetQuat all zero).
inline ParamPtr NewParam() { return ParamPtr(HostNewParamRec()); }

struct Spring {
    int32_t From, To;
    double Rest;
};

// Gives each particle of H the springs listed with it as From, in list order.
inline void SetSprings(HostParticles& H, const std::vector<Spring>& S)
{
    H.Links.clear();
    std::vector<int32_t> First(size_t(H.Count) + 1, 0);
    for (int32_t i = 0; i < H.Count; ++i) {
        First[i] = int32_t(H.Links.size());
        for (const Spring& s : S)
            if (s.From == i) H.Links.push_back(TPDLink{s.To, s.Rest});
    }
    First[H.Count] = int32_t(H.Links.size());
    for (int32_t i = 0; i < H.Count; ++i) {
        H.Ar[i].LinkCount = First[i + 1] - First[i];
        H.Ar[i].Links = H.Ar[i].LinkCount > 0 ? &H.Links[First[i]] : nullptr;
    }
}
