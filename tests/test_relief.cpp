// Relief tables: the cell normals derived from the height field and the
// per-sample quaternions, which are always zero.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/SheetNCalc.h"
#include "support/Assertions.h"
#include "support/Bits.h"
#include "support/RecordPatterns.h"

namespace {

struct Unit {
    double x, y, z;
};

Unit UnitAlong(double x, double y, double z)
{
    const double L = std::sqrt(x * x + y * y + z * z);
    return {x / L, y / L, z / L};
}

struct ReliefCase {
    const char* Name;
    double (*Height)(int x, int y);
    Unit Want;   // in every cell
    double Tol;  // 0: exact
};
// Cases show by name in test listings.
void PrintTo(const ReliefCase& C, std::ostream* Os) { *Os << C.Name; }

// The sample coordinates are rounded to double, so a cell's spacing differs
// from 2/255 by a few ulps of 2; tilted normals carry that relative error.

const double kStep = 2.0 / 255;

const ReliefCase kReliefCases[] = {
    {"Flat", [](int, int) { return 0.0; }, {0, 0, 1}, 0},
    {"FlatHigh", [](int, int) { return 7.25; }, {0, 0, 1}, 0},
    {"FlatLow", [](int, int) { return -3.0; }, {0, 0, 1}, 0},
    {"RampAlongX", [](int x, int) { return x / 64.0; }, UnitAlong(-1.0 / 64, 0, kStep), 1e-13},
    {"RampAlongY", [](int, int y) { return y / 64.0 - 2; }, UnitAlong(0, -1.0 / 64, kStep), 1e-13},
    {"RampAlongXAtSampleSpacing", [](int x, int) { return double(ext(x) * 2 / 255); },
     {-1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0)}, 1e-13},
    {"FallingAlongY", [](int, int y) { return -y * 0.5; }, UnitAlong(0, 0.5, kStep), 1e-13},
};

class ReliefCases : public ::testing::TestWithParam<ReliefCase> {};

// Every cell gets the relief's normal; the quaternions are zero over the
// garbage they held; nothing else in the block changes.
TEST_P(ReliefCases, EveryCellGetsTheNormal)
{
    const ReliefCase& C = GetParam();
    const HostRecord<TParamRec> P = NewPatternParam(0x71);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = C.Height(x, y);
    const std::vector<uint8_t> Before = Snapshot(P.get(), sizeof(TParamRec));

    SheetNCalc(*P);

    int Wrong = 0;
    for (int x = 0; x < 255; ++x)
        for (int y = 0; y < 255; ++y) {
            const TDbl3D& N = P->SheetNormal[x][y];
            const bool Ok = C.Tol == 0 ? (N.x == C.Want.x && N.y == C.Want.y && N.z == C.Want.z)
                                       : (std::fabs(N.x - C.Want.x) <= C.Tol && std::fabs(N.y - C.Want.y) <= C.Tol &&
                                          std::fabs(N.z - C.Want.z) <= C.Tol);
            if (!Ok && Wrong++ < 3)
                ADD_FAILURE() << "SheetNormal[" << x << "][" << y << "] = (" << N.x << ", " << N.y << ", " << N.z
                              << ")";
        }
    EXPECT_EQ(Wrong, 0);

    const std::vector<uint8_t> Zero(sizeof P->SheetQuat, 0);
    EXPECT_TRUE(SameBytes(Zero.data(), reinterpret_cast<const uint8_t*>(P->SheetQuat), Zero.size()));

    std::vector<uint8_t> Masked = Snapshot(P.get(), sizeof(TParamRec));
    const size_t At = offsetof(TParamRec, SheetNormal), Size = offsetof(TParamRec, SheetZ) - At;
    std::memcpy(&Masked[At], &Before[At], Size);
    EXPECT_TRUE(SameBytes(Before.data(), Masked.data(), sizeof(TParamRec)));
}

INSTANTIATE_TEST_SUITE_P(Reliefs, ReliefCases, ::testing::ValuesIn(kReliefCases),
                         [](const ::testing::TestParamInfo<ReliefCase>& I) { return I.param.Name; });

// Single samples out of line: a raised far corner tilts the cell by the two
// triangles' unequal weights; a height that is no number empties the
// triangles that use it.
TEST(SheetNCalc, SingleSampleCells)
{
    const HostRecord<TParamRec> P = NewPatternParam(0x72);
    for (auto& Row : P->SheetHeight)
        for (double& H : Row) H = 0.5;
    P->SheetHeight[10][20] = 0.5 + kStep;
    P->SheetHeight[100][50] = std::nan("");
    SheetNCalc(*P);

    const double R = std::sqrt(11.0);
    const TDbl3D& Raised = P->SheetNormal[9][19];  // (x + 1, y + 1) is the raised sample
    EXPECT_NEAR(Raised.x, -1 / R, 1e-15);
    EXPECT_NEAR(Raised.y, -1 / R, 1e-15);
    EXPECT_NEAR(Raised.z, 3 / R, 1e-15);

    // The NaN is corner (x + 1, y) of cell [99][50], which both triangles
    // use: zero.  Corner (x, y) of cell [100][50] lies only in the first
    // triangle, so the flat second one is left: straight up.
    const TDbl3D& BothTriangles = P->SheetNormal[99][50];
    EXPECT_EQ(Bits(BothTriangles.x), 0u);
    EXPECT_EQ(Bits(BothTriangles.y), 0u);
    EXPECT_EQ(Bits(BothTriangles.z), 0u);
    const TDbl3D& FirstOnly = P->SheetNormal[100][50];
    EXPECT_EQ(FirstOnly.x, 0.0);
    EXPECT_EQ(FirstOnly.y, 0.0);
    EXPECT_EQ(FirstOnly.z, 1.0);

    // Cells that touch neither sample stay flat.
    EXPECT_EQ(P->SheetNormal[11][20].z, 1.0);
    EXPECT_EQ(P->SheetNormal[101][50].z, 1.0);
}

}  // namespace
