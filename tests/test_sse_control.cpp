// Results do not depend on the host's SSE control register: the same states
// under denormals-are-zero and flush-to-zero (and another rounding mode)
// give the bits they give under the default register, and every entry hands
// the host's register back as it found it, flags included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "support/Assertions.h"
#include "support/Bits.h"
#include "support/LibraryTest.h"
#include "support/RecordPatterns.h"
#include "support/Springs.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t kDefaultCsr = 0x1F80;
constexpr uint32_t kDaz = 0x0040, kFtz = 0x8000, kTowardZero = 0x6000, kInvalidFlag = 0x0001;

// What hosts run with: denormals-are-zero and flush-to-zero, once with the
// default rounding and once toward zero with a sticky flag already raised.
const uint32_t kHostCsrs[] = {kDefaultCsr | kDaz | kFtz, kDefaultCsr | kDaz | kFtz | kTowardZero | kInvalidFlag};

const double Tiny = std::ldexp(1.0, -1060);  // subnormal

// Runs Call with the register set to Csr and returns the register as the
// call left it; the default is back in place afterwards.
uint32_t RunUnder(uint32_t Csr, const std::function<void()>& Call)
{
    __builtin_ia32_ldmxcsr(Csr);
    Call();
    const uint32_t After = __builtin_ia32_stmxcsr();
    __builtin_ia32_ldmxcsr(kDefaultCsr);
    return After;
}

struct StepCase {
    const char* Name;
    TDbl3D Pos0, Vel0, Pos1;  // particle 0 is integrated; particle 1 is its spring's other end
    double RestLen;
    double K0, K1;
    double Height;  // of every relief sample
};

const StepCase kStepCases[] = {
    // z just below a subnormal height: in contact.  Under denormals-are-zero
    // both compare as zero and the particle would fly on.
    {"SubnormalHeight", {0, 0, -Tiny}, {Tiny, -Tiny, Tiny}, {5, 5, 5}, 1, 0.15, 0.25, Tiny},
    // A spring whose length is subnormal: it still has a direction.
    {"SubnormalLength", {0.5, 0.5, 0.5}, {0, 0, 0}, {0.5 + Tiny, 0.5, 0.5}, 0, 0.15, 0.25, -1},
    // A normal length, stretched by a subnormal amount: the stretched
    // stiffness applies, not the compressed one.
    {"SubnormalStretch",
     {0, 0, 0},
     {0, 0, 0},
     {std::ldexp(1.0, -1000), 0, 0},
     std::ldexp(1.0, -1000) * (1 - std::ldexp(1.0, -52)),
     1e300,
     -1e300,
     -1},
    // Subnormal stiffnesses and velocities.
    {"SubnormalSettings", {0.1, 0.2, 0.3}, {Tiny, Tiny, -Tiny}, {0.1, 0.25, 0.3}, 0.01, Tiny, -Tiny, -1},
};

struct StepState {
    HostRecord<TParamRec> P;
    HostParticles H;
};

StepState MakeState(const StepCase& C, int32_t Method)
{
    StepState S{HostNewParam(), HostParticles()};
    TParamRec& P = *S.P;
    P.ClothK0 = C.K0;
    P.ClothK1 = C.K1;
    P.ClothC = 5.0;
    P.ClothMethod = Method;
    P.SheetTouchLock = 1;
    for (auto& Row : P.SheetHeight)
        for (double& h : Row) h = C.Height;
    HostAllocParticles(S.H, 2);
    S.H.Ar[0].Pos = C.Pos0;
    S.H.Ar[0].Vel = C.Vel0;
    S.H.Ar[1].Pos = C.Pos1;
    S.H.Ar[1].Lock = 1;
    SetSprings(S.H, {{0, 1, C.RestLen}});
    return S;
}

using SseControl = LibraryTest;

TEST_F(SseControl, StepGivesTheSameBitsUnderTheHostsRegister)
{
    for (const StepCase& C : kStepCases)
        for (int32_t Method : {0, 1, 2}) {
            SCOPED_TRACE(std::string(C.Name) + ", ClothMethod " + std::to_string(Method));
            StepState Want = MakeState(C, Method);
            RunUnder(kDefaultCsr, [&] {
                for (int s = 0; s < 2; ++s) Lib.PluginExecQV72(0, &Want.H.Ar, Want.P.get());
            });
            if (std::string(C.Name) == "SubnormalHeight") {
                EXPECT_EQ(Want.H.Ar[0].Lock, 1) << "the particle below the relief touches it";
                EXPECT_EQ(Bits(Want.H.Ar[0].Pos.z), Bits(Tiny));
            }
            for (uint32_t Csr : kHostCsrs) {
                StepState Got = MakeState(C, Method);
                const uint32_t After = RunUnder(Csr, [&] {
                    for (int s = 0; s < 2; ++s) Lib.PluginExecQV72(0, &Got.H.Ar, Got.P.get());
                });
                EXPECT_EQ(After, Csr) << std::hex << "register left as " << After;
                for (int k = 0; k < 2; ++k)
                    EXPECT_EQ(std::memcmp(&Got.H.Ar[k], &Want.H.Ar[k], offsetof(TPDRec, Pad61)), 0)
                        << std::hex << "particle " << k << " under MXCSR " << Csr;
            }
        }
}

// Set-up with subnormal settings values and a subnormal relief, then a
// write-back and the registration answers.
TEST_F(SseControl, SetUpWriteBackAndRegistrationGiveTheSameBits)
{
    const TempDir Dir;
    const std::u16string Path = HostUtf16(Dir.Write(
        "subnormal.ini",
        "[Setup]\n"
        "ClothK0=1e-310\nClothC=-4e-320\nSheetScaleW=3e-310\nSheetScaleH=2.5e-308\n"
        "SheetOffsetX=-4e-320\nSheetOffsetY=1e-315\n"));
    struct Result {
        std::vector<uint8_t> P, CS;
        double Date = 0;
    };
    auto Run = [&](uint32_t Csr) {
        const HostRecord<TParamRec> P = NewPatternParam(0x51);
        const HostRecord<TCSRec> CS = NewPatternCS(0x52);
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = std::ldexp(double((x * 7 + y * 3) % 11) - 5, -1070);
        HostParticles H;
        HostAllocParticles(H, 33 * 33);
        for (int k = 0; k < H.Count; ++k) H.Ar[k].Pos = {Tiny * k, -Tiny, std::ldexp(1.0, -1074)};
        const char16_t *Kind, *Ident, *Token, *Name;
        int32_t Zero;
        Result R;
        EXPECT_EQ(RunUnder(Csr, [&] { HostSetUp(Lib, Path, *CS, *P); }), Csr);
        EXPECT_EQ(RunUnder(Csr, [&] { Lib.PluginExecQV73(CS.get(), &H.Ar); }), Csr);
        EXPECT_EQ(RunUnder(Csr, [&] { Lib.PluginRgstQV7(&Kind, &Ident, &Token, &Name, &Zero, &R.Date); }), Csr);
        R.P = Snapshot(P.get(), sizeof(TParamRec));
        R.CS = Snapshot(CS.get(), sizeof(TCSRec));
        return R;
    };
    const Result Want = Run(kDefaultCsr);
    // The file was read: the subnormal values arrived.
    auto Field = [&](size_t Offset) {
        double D;
        std::memcpy(&D, &Want.P[Offset], sizeof D);
        return D;
    };
    EXPECT_EQ(Field(offsetof(TParamRec, ClothK0)), 1e-310);
    EXPECT_EQ(Field(offsetof(TParamRec, SheetOffsetX)), -4e-320);
    for (uint32_t Csr : kHostCsrs) {
        SCOPED_TRACE(::testing::Message() << std::hex << "MXCSR " << Csr);
        const Result Got = Run(Csr);
        EXPECT_TRUE(SameBytes(Want.P.data(), Got.P.data(), sizeof(TParamRec)));
        EXPECT_TRUE(SameBytes(Want.CS.data(), Got.CS.data(), sizeof(TCSRec)));
        EXPECT_EQ(Bits(Got.Date), Bits(Want.Date));
    }
}

}  // namespace
