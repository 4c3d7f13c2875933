// Spring lists for host particle arrays, and a tangle of particles to step.
#pragma once

#include <cstdint>
#include <vector>

#include "host/TessoraHost.h"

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

// 29 particles (more than three groups of eight, not a multiple of it)
// over the flat relief at 0 of a zeroed parameter block, with spring lists
// of every length around the step's chunks of 16: none, a negative count,
// 1 to 40 springs.  Springs run to random particles, the particle itself
// included (a zero-length spring) and repeated, with rest lengths that leave
// some stretched and some compressed.  Some particles start below the
// relief, two are locked by the host.
inline void BuildTangle(HostParticles& H)
{
    const int32_t N = 29;
    const int32_t Counts[N] = {12, 0, 16, 17, 1, 40, 11, 15, 33, -1, 2, 32, 5, 12, 31,
                               8,  3, 12, 16, 9, 12, 4, 17, 0,  12, 7, 13, 6, 10};
    uint32_t Seed = 20240611;
    auto Rand = [&Seed]() {  // [0, 1)
        Seed = Seed * 1103515245u + 12345u;
        return double((Seed >> 8) & 0xFFFF) / 65536.0;
    };
    HostAllocParticles(H, N);
    std::vector<Spring> S;
    for (int32_t i = 0; i < N; ++i) {
        TPDRec& R = H.Ar[i];
        R.Pos = {0.4 * Rand() - 0.2, 0.4 * Rand() - 0.2, 0.22 * Rand() - 0.02};
        R.Vel = {0.2 * Rand() - 0.1, 0.2 * Rand() - 0.1, 0.2 * Rand() - 0.1};
        int32_t To = 0;
        for (int32_t k = 0; k < Counts[i]; ++k) {
            if (k == 3)
                To = i;
            else if (k != 5)  // spring 5 repeats spring 4
                To = int32_t(Rand() * N);
            S.push_back({i, To, 0.02 + 0.3 * Rand()});
        }
    }
    SetSprings(H, S);
    H.Ar[9].LinkCount = -1;  // never read
    H.Ar[9].Links = reinterpret_cast<TPDLink*>(1);
    H.Ar[6].Lock = H.Ar[20].Lock = 1;
}
