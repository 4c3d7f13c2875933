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
#include "tests/e2e/E2eSupport.h"

namespace {

// FNV-1a, 64 bits.
uint64_t Fnv1a(uint64_t H, const void* Data, size_t N)
{
    const uint8_t* B = static_cast<const uint8_t*>(Data);
    for (size_t k = 0; k < N; ++k) H = (H ^ B[k]) * 0x100000001b3ull;
    return H;
}

// Every field a step writes, particle by particle: Pos, NewPos, Vel, NewVel
// and Lock.  The spring list pointer differs from run to run and is left out.
uint64_t StateHash(const TPDRec* Ar, int32_t Count)
{
    uint64_t H = 0xcbf29ce484222325ull;
    for (int32_t k = 0; k < Count; ++k) {
        H = Fnv1a(H, &Ar[k], offsetof(TPDRec, Lock));
        H = Fnv1a(H, &Ar[k].Lock, sizeof Ar[k].Lock);
    }
    return H;
}

// Set-up of the example through the library into fresh records; the rows
// the file does not supply hold -1.
void SetUpExample(const TessoraLib& Lib, const std::string& Settings, TParamRec& P, TCSRec& CS)
{
    for (auto& Row : P.SheetHeight)
        for (double& h : Row) h = -1.0;
    P.SheetZ = 1.0;
    const std::u16string Path = HostUtf16(Settings);
    const char16_t* Slot = Path.c_str();
    Lib.PluginExecQV71(&Slot, &CS, 0, &P);
}

std::string Hex(uint64_t H)
{
    char B[32];
    std::snprintf(B, sizeof B, "0x%016llx", static_cast<unsigned long long>(H));
    return B;
}

TEST(GoldenSetUp, ExampleReliefTablesHashToTheStoredValue)
{
    TessoraLib Lib;
    std::string Error;
    ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
    TParamRec* P = HostNewParamRec();
    TCSRec* CS = HostNewCSRec();
    SetUpExample(Lib, e2e::ExamplePath(), *P, *CS);
    uint64_t H = Fnv1a(0xcbf29ce484222325ull, P->SheetNormal, sizeof P->SheetNormal);
    H = Fnv1a(H, P->SheetQuat, sizeof P->SheetQuat);
    EXPECT_EQ(Hex(H), "0x8ea81a1d432cf0d3") << "some bit of the relief tables moved";
    HostFree(P);
    HostFree(CS);
    TessoraClose(Lib);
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

class GoldenRun : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRun, FinalStateHashesToTheStoredValue)
{
    const GoldenCase C = GetParam();
    TTempDir Dir;
    const std::string Settings = Dir.File("golden.ini");
    e2e::WriteFile(Settings, e2e::WithValues(e2e::ReadFile(e2e::ExamplePath()),
                                             {{"SheetType", std::to_string(C.SheetType)},
                                              {"ClothMethod", std::to_string(C.Method)},
                                              {"SheetTouchLock", std::to_string(C.TouchLock)}}));
    TessoraLib Lib;
    std::string Error;
    ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
    TParamRec* P = HostNewParamRec();
    TCSRec* CS = HostNewCSRec();
    SetUpExample(Lib, Settings, *P, *CS);
    EXPECT_EQ(P->ClothMethod, C.Method);
    EXPECT_EQ(P->SheetTouchLock, C.TouchLock);
    EXPECT_EQ(CS->CountI * CS->CountJ, C.SheetType == 0 ? 33 * 33 : 65 * 17);

    HostParticles H;
    HostBuildSheet(*CS, H);
    for (int s = 0; s < kSteps; ++s) Lib.PluginExecQV72(0, &H.Ar, P);
    int Locked = 0;
    for (int32_t k = 0; k < H.Count; ++k) Locked += H.Ar[k].Lock != 0;
    EXPECT_EQ(Hex(StateHash(H.Ar, H.Count)), Hex(C.Hash)) << "some bit of the run moved";
    RecordProperty("locked", Locked);
    if (C.TouchLock) {
        EXPECT_GT(Locked, 0) << "the run reaches the relief, so contacts are pinned too";
    }
    HostFree(P);
    HostFree(CS);
    TessoraClose(Lib);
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
