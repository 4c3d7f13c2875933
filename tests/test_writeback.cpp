// Write-back of particle positions into the surface grid, for every surface
// kind and the degenerate counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/Assertions.h"
#include "support/Bits.h"
#include "support/LibraryTest.h"
#include "support/RecordPatterns.h"

namespace {

// What a vertex holds after the write-back: a particle's position, what it
// held before, or what vertex [0][0] held before.
constexpr int Kept = -1;
constexpr int Old00 = -2;

struct WriteBackCase {
    const char* Name;
    uint8_t Kind;
    int32_t CountI, CountJ;
    int32_t Particles;                  // the array holds exactly these
    std::vector<std::vector<int>> Rows;  // Rows[j][i]; empty: the plane's IJ_PLANE(i, j, CountI)
};
// Cases show by name in test listings.
void PrintTo(const WriteBackCase& C, std::ostream* Os) { *Os << C.Name; }

const WriteBackCase kWriteBackCases[] = {
    {"Sphere5x4", CS_SPHERE, 5, 4, 10, {{0, 0, 0, 0, 0}, {1, 2, 3, 4, 1}, {5, 6, 7, 8, 5}, {9, 9, 9, 9, 9}}},
    {"SphereTwoRows", CS_SPHERE, 5, 2, 2, {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}}},
    {"SphereOneRow", CS_SPHERE, 5, 1, 1, {{0, 0, 0, 0, 0}}},
    {"SphereOneColumn", CS_SPHERE, 1, 4, 2, {{0}, {Kept}, {Kept}, {1}}},
    {"Torus4x3", CS_TORUS, 4, 3, 6, {{0, 1, 2, 0}, {3, 4, 5, 3}, {0, 1, 2, 0}}},
    {"TorusOneRow", CS_TORUS, 4, 1, 0, {{Kept, Kept, Kept, Kept}}},
    {"TorusOneColumn", CS_TORUS, 1, 3, 0, {{Kept}, {Kept}, {Old00}}},
    {"Cylinder4x2", CS_CYLINDER, 4, 2, 6, {{0, 1, 2, 0}, {3, 4, 5, 3}}},
    {"CylinderOneColumn", CS_CYLINDER, 1, 3, 0, {{Kept}, {Kept}, {Kept}}},
    {"Plane33x33", CS_PLANE, 33, 33, 1089, {}},
    {"Plane65x17", CS_PLANE, 65, 17, 1105, {}},
    {"Plane17x65", CS_PLANE, 17, 65, 1105, {}},
    // Not a kind: the write-back writes nothing.
    {"Kind4", 4, 33, 33, 0, {}},
    {"Kind255", 255, 5, 4, 0, {}},
};

// Particle k's position: bit patterns that no floating-point load and store
// would carry unchanged (signalling NaNs), tagged with k.
TDbl3D ParticlePos(int k)
{
    return {FromBits(0x7FF4000000000000ull | (uint64_t(k) << 8) | 1), FromBits(0xFFF0000000000001ull + uint64_t(k)),
            FromBits(0x0000000100000000ull * uint64_t(k + 1))};
}

using WriteBack = LibraryTest;
class WriteBackCases : public LibraryTest, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(WriteBackCases, CopiesByTheKindsIndexMap)
{
    const WriteBackCase& C = GetParam();
    const HostRecord<TCSRec> CS = NewPatternCS(0x3C);
    CS->Kind = C.Kind;
    CS->CountI = C.CountI;
    CS->CountJ = C.CountJ;
    HostParticles H;
    HostAllocParticles(H, C.Particles, 8);
    for (int k = 0; k < C.Particles; ++k) H.Ar[k].Pos = ParticlePos(k);
    const std::vector<uint8_t> Before = Snapshot(CS.get(), sizeof(TCSRec));
    const std::vector<uint32_t> ArBefore = H.Block;
    TDbl3D Old;
    std::memcpy(&Old, &CS->Vertex[0][0], sizeof Old);

    Lib.PluginExecQV73(CS.get(), &H.Ar);

    const bool Writes = C.Kind <= CS_CYLINDER;
    if (Writes) {
        for (int32_t j = 0; j < C.CountJ; ++j)
            for (int32_t i = 0; i < C.CountI; ++i) {
                const int Code = C.Rows.empty() ? IJ_PLANE(i, j, C.CountI) : C.Rows[j][i];
                TDbl3D Want;
                if (Code >= 0) Want = ParticlePos(Code);
                else if (Code == Old00) std::memcpy(&Want, &Old, sizeof Want);
                else std::memcpy(&Want, &Before[offsetof(TCSRec, Vertex) + (size_t(i) * 257 + j) * 24], 24);
                EXPECT_EQ(std::memcmp(&CS->Vertex[i][j], &Want, 24), 0) << "Vertex[" << i << "][" << j << "]";
            }
    }
    // Beyond the rectangle's vertices (or everywhere, for an unknown kind)
    // not a byte changes; the flags are the host's.
    std::vector<uint8_t> Masked = Snapshot(CS.get(), sizeof(TCSRec));
    if (Writes)
        for (int32_t i = 0; i < C.CountI; ++i)
            for (int32_t j = 0; j < C.CountJ; ++j) {
                const size_t At = offsetof(TCSRec, Vertex) + (size_t(i) * 257 + j) * 24;
                std::memcpy(&Masked[At], &Before[At], 24);
            }
    EXPECT_TRUE(SameBytes(Before.data(), Masked.data(), sizeof(TCSRec)));
    EXPECT_EQ(H.Block, ArBefore) << "the particle array was written";
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteBackCases, ::testing::ValuesIn(kWriteBackCases),
                         [](const ::testing::TestParamInfo<WriteBackCase>& I) { return I.param.Name; });

// A null array is an empty one.  Where the kind takes a vertex from a
// particle, nothing at all is written (the cases above without particles
// run with a null array already: their seam copies need no particle).
TEST_F(WriteBack, NullArrayWritesNothingWhereAParticleIsNeeded)
{
    for (const WriteBackCase& C : kWriteBackCases) {
        if (C.Particles == 0) continue;
        SCOPED_TRACE(C.Name);
        const HostRecord<TCSRec> CS = NewPatternCS(0x3F);
        CS->Kind = C.Kind;
        CS->CountI = C.CountI;
        CS->CountJ = C.CountJ;
        const std::vector<uint8_t> Before = Snapshot(CS.get(), sizeof(TCSRec));
        TPDAr Null = nullptr;

        Lib.PluginExecQV73(CS.get(), &Null);

        EXPECT_TRUE(SameBytes(Before.data(), reinterpret_cast<const uint8_t*>(CS.get()), sizeof(TCSRec)));
    }
}

// The grid that set-up lays out, the sheet the host builds on it and the
// write-back round-trip: every vertex is its particle again.
TEST_F(WriteBack, AfterDefaultSetUpTheSheetMapsBackOntoItsGrid)
{
    const HostRecord<TParamRec> P = NewPatternParam(0x3D);
    P->SheetZ = 0.125;
    const HostRecord<TCSRec> CS = NewPatternCS(0x3E);
    HostSetUp(Lib, HostUtf16(::testing::TempDir() + "tessora_no_such_settings.ini"), *CS, *P, nullptr, 0xDEADBEEFu);
    ASSERT_EQ(CS->CountI, 33);
    HostParticles H;
    HostBuildSheet(*CS, H);
    ASSERT_EQ(H.Count, 1089);
    for (int k = 0; k < H.Count; ++k) H.Ar[k].Pos.z = -k;
    const std::vector<uint8_t> Before = Snapshot(CS.get(), sizeof(TCSRec));

    Lib.PluginExecQV73(CS.get(), &H.Ar);

    for (int j = 0; j < 33; ++j)
        for (int i = 0; i < 33; ++i) {
            const TDbl3D& V = CS->Vertex[i][j];
            ASSERT_EQ(V.z, -IJ_PLANE(i, j, 33)) << i << ", " << j;
            EXPECT_EQ(V.x, 0.9921875 - i * 0.06201171875);
            EXPECT_EQ(V.y, 0.9921875 - j * 0.06201171875);
        }
    std::vector<uint8_t> Masked = Snapshot(CS.get(), sizeof(TCSRec));
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j) {
            const size_t At = offsetof(TCSRec, Vertex) + (size_t(i) * 257 + j) * 24 + 16;
            std::memcpy(&Masked[At], &Before[At], 8);
        }
    EXPECT_TRUE(SameBytes(Before.data(), Masked.data(), sizeof(TCSRec)));
}

}  // namespace
