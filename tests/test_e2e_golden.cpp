// Golden runs: the example's fall, driven through the loaded library for a
// few hundred steps with each method and touch-lock setting, ends in a state
// whose bytes hash to a stored value; so do the relief tables the example's
// set-up builds.  The values were taken from code known to be exact, so any
// change that moves a single bit of any particle in any step, or of any
// cell normal, fails here, also where no other test looks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/TessoraHost.h"
#include "support/Bits.h"
#include "support/LibraryTest.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

namespace {

// Every field a step writes, particle by particle: Pos, NewPos, Vel, NewVel
// and Lock.  The spring list pointer differs from run to run and is left out.
uint64_t StateHash(const TPDRec* Ar, int32_t Count)
{
    uint64_t H = kHashStart;
    for (int32_t k = 0; k < Count; ++k) {
        H = HashBytes(H, &Ar[k], offsetof(TPDRec, Lock));
        H = HashBytes(H, &Ar[k].Lock, sizeof Ar[k].Lock);
    }
    return H;
}

// What the host fills in before set-up: the sheet at 1, -1 in the rows the
// file does not supply.
constexpr HostFill kFill = {1.0, -1.0};

std::string Hex(uint64_t H)
{
    char B[32];
    std::snprintf(B, sizeof B, "0x%016llx", static_cast<unsigned long long>(H));
    return B;
}

using GoldenSetUp = LibraryTest;

TEST_F(GoldenSetUp, ExampleReliefTablesHashToTheStoredValue)
{
    const HostRecord<TParamRec> P = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface();
    HostSetUp(Lib, HostUtf16(ExamplePath()), *CS, *P, &kFill);
    uint64_t H = HashBytes(kHashStart, P->SheetNormal, sizeof P->SheetNormal);
    H = HashBytes(H, P->SheetQuat, sizeof P->SheetQuat);
    EXPECT_EQ(Hex(H), "0x8ea81a1d432cf0d3") << "some bit of the relief tables moved";
}

struct GoldenCase {
    int SheetType;  // 0: 33 x 33, 1: 65 x 17
    int Method;
    int TouchLock;
    uint64_t Hash;
};
void PrintTo(const GoldenCase& C, std::ostream* Os)
{
    *Os << "SheetType " << C.SheetType << ", ClothMethod " << C.Method << ", SheetTouchLock " << C.TouchLock;
}

constexpr int kSteps = 300;

class GoldenRun : public LibraryTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenRun, FinalStateHashesToTheStoredValue)
{
    const GoldenCase C = GetParam();
    const TempDir Dir;
    const std::string Settings = Dir.Write("golden.ini", WithValues(ReadFile(ExamplePath()),
                                                                    {{"SheetType", std::to_string(C.SheetType)},
                                                                     {"ClothMethod", std::to_string(C.Method)},
                                                                     {"SheetTouchLock", std::to_string(C.TouchLock)}}));
    const HostRecord<TParamRec> P = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface();
    HostSetUp(Lib, HostUtf16(Settings), *CS, *P, &kFill);
    EXPECT_EQ(P->ClothMethod, C.Method);
    EXPECT_EQ(P->SheetTouchLock, C.TouchLock);
    EXPECT_EQ(CS->CountI * CS->CountJ, C.SheetType == 0 ? 33 * 33 : 65 * 17);

    HostParticles H;
    HostBuildSheet(*CS, H);
    for (int s = 0; s < kSteps; ++s) Lib.PluginExecQV72(0, &H.Ar, P.get());
    int Locked = 0;
    for (int32_t k = 0; k < H.Count; ++k) Locked += H.Ar[k].Lock != 0;
    EXPECT_EQ(Hex(StateHash(H.Ar, H.Count)), Hex(C.Hash)) << "some bit of the run moved";
    RecordProperty("locked", Locked);
    if (C.TouchLock) {
        EXPECT_GT(Locked, 0) << "the run reaches the relief, so contacts are pinned too";
    }
}

INSTANTIATE_TEST_SUITE_P(Example, GoldenRun,
                         ::testing::Values(GoldenCase{0, 0, 1, 0x73e82ddf5fd82862},
                                           GoldenCase{0, 1, 1, 0x73f791952d650f48},
                                           GoldenCase{0, 2, 1, 0x1136dd8ff05c0b42},
                                           GoldenCase{0, 0, 0, 0x907e7407d448dd16},
                                           GoldenCase{0, 1, 0, 0x5e3899edba66edef},
                                           GoldenCase{0, 2, 0, 0xc836c2137c9c43e8},
                                           GoldenCase{1, 0, 1, 0xfea353e969e6596b},
                                           GoldenCase{1, 1, 1, 0x400c3ba2f2d171a8},
                                           GoldenCase{1, 2, 1, 0x6cc0580b1c192fb8}),
                         [](const auto& Info) {
                             const GoldenCase& C = Info.param;
                             return std::string(C.SheetType == 0 ? "Sheet33x33" : "Sheet65x17") + "_ClothMethod" +
                                    std::to_string(C.Method) + "_TouchLock" + std::to_string(C.TouchLock);
                         });

}  // namespace
