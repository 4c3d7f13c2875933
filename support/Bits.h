// Doubles compared by their bits, which tells +0 from -0 and a NaN's
// payload from another's, and a hash of bytes that any moved bit changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint64_t Bits(double D)
{
    uint64_t U;
    std::memcpy(&U, &D, sizeof U);
    return U;
}

inline double FromBits(uint64_t U)
{
    double D;
    std::memcpy(&D, &U, sizeof D);
    return D;
}

inline bool SameBits(double A, double B) { return Bits(A) == Bits(B); }

// FNV-1a, 64 bits: N bytes at Data hashed on from H, which starts as
// kHashStart.
constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;

inline uint64_t HashBytes(uint64_t H, const void* Data, size_t N)
{
    const uint8_t* B = static_cast<const uint8_t*>(Data);
    for (size_t k = 0; k < N; ++k) H = (H ^ B[k]) * 0x100000001b3ull;
    return H;
}
