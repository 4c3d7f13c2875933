// GoogleTest assertions shared by the tests: bytes of records, and vectors
// to the bit or within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tessora.h>

#include "support/Bits.h"
#include "support/RecordPatterns.h"

inline ::testing::AssertionResult SameBytes(const uint8_t* Want, const uint8_t* Got, size_t N)
{
    for (size_t k = 0; k < N; ++k)
        if (Want[k] != Got[k])
            return ::testing::AssertionFailure() << "first difference at byte offset " << k << ": had "
                                                 << int(Want[k]) << ", now " << int(Got[k]);
    return ::testing::AssertionSuccess();
}

// The surface object equals Before except for Kind, the counts and the
// rectangle CI x CJ of Vertex, FlagA and FlagB.
inline ::testing::AssertionResult OnlyRectangleChanged(const std::vector<uint8_t>& Before, const TCSRec& After,
                                                       int32_t CI, int32_t CJ)
{
    std::vector<uint8_t> Masked = Snapshot(&After, sizeof(TCSRec));
    auto Restore = [&](size_t Offset, size_t Size) {
        std::memcpy(&Masked[Offset], &Before[Offset], Size);
    };
    Restore(offsetof(TCSRec, Kind), 1);
    Restore(offsetof(TCSRec, CountI), 8);
    for (int32_t i = 0; i < CI; ++i)
        for (int32_t j = 0; j < CJ; ++j) {
            Restore(offsetof(TCSRec, Vertex) + (size_t(i) * 257 + j) * sizeof(TDbl3D), sizeof(TDbl3D));
            Restore(offsetof(TCSRec, FlagA) + size_t(i) * 257 + j, 1);
            Restore(offsetof(TCSRec, FlagB) + size_t(i) * 257 + j, 1);
        }
    return SameBytes(Before.data(), Masked.data(), sizeof(TCSRec));
}

inline std::string Hex(const TDbl3D& v)
{
    char b[128];
    std::snprintf(b, sizeof b, "(%a, %a, %a)", v.x, v.y, v.z);
    return b;
}

// Same bits in every component: tells +0 from -0 and compares NaNs.
inline ::testing::AssertionResult SameBits(const TDbl3D& Got, const TDbl3D& Want)
{
    if (SameBits(Got.x, Want.x) && SameBits(Got.y, Want.y) && SameBits(Got.z, Want.z))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Hex(Got) << ", want " << Hex(Want);
}

inline ::testing::AssertionResult Near(const TDbl3D& Got, const TDbl3D& Want, double Tol)
{
    if (std::fabs(Got.x - Want.x) <= Tol && std::fabs(Got.y - Want.y) <= Tol && std::fabs(Got.z - Want.z) <= Tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << Hex(Got) << ", want " << Hex(Want) << " within " << Tol;
}
