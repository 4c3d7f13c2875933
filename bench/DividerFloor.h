// The divider floor: the time the x87 divider needs for a given number of
// square roots and divisions of extended values, issued back to back with no
// dependence between them.  The step and the relief tables cannot do their
// arithmetic in less, so the benchmarks set their times beside it.  The
// operands have the magnitudes of the sheet's (spring lengths near 1/16,
// components below them), each result is rounded to a double and stored as
// the library stores it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "vecmath/uDbl3D.h"

struct DividerWork {
    int64_t Sqrts = 0;
    int64_t Divs = 0;
};

namespace dividerfloor {

constexpr int kOperands = 256;  // a power of two

struct Operands {
    double Sq[kOperands], Num[kOperands], Den[kOperands];
    double Out[4 * kOperands];
};

inline Operands& Shared()
{
    static Operands O = [] {
        Operands o{};
        uint32_t Seed = 2463534242u;
        auto Next = [&Seed] {
            Seed ^= Seed << 13, Seed ^= Seed >> 17, Seed ^= Seed << 5;
            return double(Seed >> 8) / double(1u << 24);  // [0, 1)
        };
        for (int k = 0; k < kOperands; ++k) {
            o.Den[k] = 0.05 + 0.03 * Next();
            o.Sq[k] = o.Den[k] * o.Den[k];
            o.Num[k] = (Next() - 0.5) * o.Den[k];
        }
        return o;
    }();
    return O;
}

// Units of one root and three divisions, as a spring needs them, then what
// is left of either kind alone.  noinline: the loop is timed as it stands.
__attribute__((noinline)) inline void Run(const DividerWork& W)
{
    Operands& O = Shared();
    const int64_t Units = std::min(W.Sqrts, W.Divs / 3);
    const int64_t Sqrts = W.Sqrts - Units, Divs = W.Divs - 3 * Units;
    constexpr int M = kOperands - 1;
    for (int64_t k = 0; k < Units; ++k) {
        const int i = int(k & M), j = int((k + 1) & M), l = int((k + 2) & M);
        O.Out[4 * i] = double(__builtin_sqrtl(ext(O.Sq[i])));
        O.Out[4 * i + 1] = double(ext(O.Num[i]) / O.Den[i]);
        O.Out[4 * i + 2] = double(ext(O.Num[j]) / O.Den[i]);
        O.Out[4 * i + 3] = double(ext(O.Num[l]) / O.Den[i]);
    }
    for (int64_t k = 0; k < Sqrts; ++k) {
        const int i = int(k & M);
        O.Out[4 * i] = double(__builtin_sqrtl(ext(O.Sq[i])));
    }
    for (int64_t k = 0; k < Divs; ++k) {
        const int i = int(k & M);
        O.Out[4 * i + 1] = double(ext(O.Num[i]) / O.Den[i]);
    }
    __asm__ volatile("" : : "r"(O.Out) : "memory");
}

}  // namespace dividerfloor

// Time of one run of the work, in seconds.
inline double DividerSeconds(const DividerWork& W)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    dividerfloor::Run(W);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best time of Runs runs of the work, in seconds, after one warm-up run.
inline double DividerFloorSeconds(const DividerWork& W, int Runs)
{
    dividerfloor::Run(W);
    double Best = 1e300;
    for (int r = 0; r < Runs; ++r) Best = std::min(Best, DividerSeconds(W));
    return Best;
}
