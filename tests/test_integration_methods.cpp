// The force model, the stage points and the three integration methods, called
// directly, and one state whose results are pinned to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/PDStep.h"
#include "plugin/uPluginDef.h"
#include "support/Assertions.h"
#include "support/Bits.h"
#include "support/BuiltLibrary.h"
#include "support/Springs.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(StagePoints, EachReadsItsOwnSlots)
{
    TPDStage S;
    S.S[0] = {1, 2, 3};
    S.S[1] = {10, 20, 30};
    S.S[2] = {100, 200, 300};
    S.S[3] = {1000, 2000, 3000};
    S.S[4] = {NaN, NaN, NaN};
    const TPDStage Before = S;
    TDbl3D R;
    FKPV0(S, R);
    EXPECT_TRUE(SameBits(R, {1, 2, 3}));
    FKPV1(S, R);
    EXPECT_TRUE(SameBits(R, {6, 12, 18}));
    FKPV2(S, R);
    EXPECT_TRUE(SameBits(R, {51, 102, 153}));
    FKPV3(S, R);
    EXPECT_TRUE(SameBits(R, {1001, 2002, 3003}));
    FKPVE(S, R);
    EXPECT_TRUE(Near(R, {1.05, 2.1, 3.15}, 1e-15));
    EXPECT_EQ(std::memcmp(&S, &Before, sizeof S), 0);

    // The Euler stage scales by the double 0.005: the extended constant
    // would round this product to the double below.
    S.S[0] = {0, 0, 0};
    S.S[1] = {0x1.002db6db6db6dp+0, 0, 0};
    FKPVE(S, R);
    EXPECT_EQ(Bits(R.x), Bits(0x1.47e898231bcb5p-8));
}

// One free particle at the origin with a single spring to particle 1, which
// PDACalc reads only for its Pos.
class AccelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        P = HostNewParam();
        ASSERT_NE(P, nullptr);
        HostAllocParticles(H, 2);
        H.Ar[1].NewPos = {NaN, NaN, NaN};
    }
    TDbl3D Accel()
    {
        PDStageP.S[0] = H.Ar[0].Pos;
        TDbl3D A;
        PDACalc<FKPV0>(H.Ar, H.Ar[0], *P, A);
        return A;
    }
    HostRecord<TParamRec> P;
    HostParticles H;
};

TEST_F(AccelTest, SpringStretchedOrCompressed)
{
    P->ClothK0 = 0.15;
    P->ClothK1 = 0.25;
    struct Case {
        const char* Name;
        TDbl3D Other;
        double Rest;
        TDbl3D Want;  // before the limit of 0.48
    };
    const double r = std::sqrt(0.5);
    const Case Cases[] = {
        {"at its rest length", {1, 0, 0}, 1, {0, 0, -0.4}},
        {"ends coincide", {0, 0, 0}, 0.5, {0, 0, -0.4}},
        {"stretched by 0.1 pulls", {1.1, 0, 0}, 1, {15, 0, -0.4}},
        {"compressed by 0.1 pushes", {0.9, 0, 0}, 1, {-25, 0, -0.4}},
        {"stretched by 0.001 along a diagonal", {0.6 * 1.001, 0, 0.8 * 1.001}, 1, {0.09, 0, 0.12 - 0.4}},
        {"compressed by 0.001 along -y", {0, -0.999, 0}, 1, {0, 0.25, -0.4}},
        {"stretched in the plane", {r * 2.002, r * 2.002, 0}, 2, {0.3 * r, 0.3 * r, -0.4}},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        H.Ar[1].Pos = c.Other;
        SetSprings(H, {{0, 1, c.Rest}});
        TDbl3D Want = c.Want;
        const double L = std::sqrt(Want.x * Want.x + Want.y * Want.y + Want.z * Want.z);
        if (L > 0.48) Want = {Want.x / L * 0.48, Want.y / L * 0.48, Want.z / L * 0.48};
        const TDbl3D A = Accel();
        EXPECT_TRUE(Near(A, Want, 1e-9));
        if (c.Want.x == 0 && c.Want.y == 0) {
            EXPECT_TRUE(SameBits(A, {0, 0, -0.4}));
        }
    }
}

TEST_F(AccelTest, SpringsAreMeasuredFromTheStagePoint)
{
    P->ClothK0 = 0.15;
    P->ClothK1 = 0.25;
    H.Ar[1].Pos = {0.3, 0.1, -0.2};
    SetSprings(H, {{0, 1, 0.2}});
    H.Ar[0].Pos = {0.01, 0.02, 0.03};
    const TDbl3D Want = Accel();
    // Only the stage record says where the particle is taken to be.
    PDStageP.S[0] = H.Ar[0].Pos;
    H.Ar[0].Pos = {NaN, NaN, NaN};
    TDbl3D A;
    PDACalc<FKPV0>(H.Ar, H.Ar[0], *P, A);
    EXPECT_TRUE(SameBits(A, Want));
}

TEST_F(AccelTest, LimitOfTheMagnitude)
{
    // No springs and ClothC 1: the acceleration is (0, 0, -0.4) - Vel.
    P->ClothC = 1;
    struct Case {
        const char* Name;
        TDbl3D Vel, Want;
        bool Exact;
    };
    const Case Cases[] = {
        // Its magnitude rounds to exactly 0.48: kept as it is, where scaling
        // it would change the last bit of x.
        {"exactly 0.48 is kept",
         {-0x1.f82299ac375ep-4, 0, 0x1.05f26781c2264p-4},
         {0x1.f82299ac375ep-4, 0, -0x1.db16337a0a233p-2},
         true},
        {"0.6 is scaled to 0.48", {-0.36, 0, 0.48 - 0.4}, {0.288, 0, -0.384}, false},
        {"NaN is not limited", {NaN, 0, 0}, {NaN, 0, -0.4}, true},
        {"large, in every direction", {-30, 40, 120 - 0.4}, {0.48 * 3 / 13, -0.48 * 4 / 13, -0.48 * 12 / 13}, false},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        H.Ar[0].Vel = c.Vel;
        const TDbl3D A = Accel();
        if (c.Exact) {
            EXPECT_TRUE(SameBits({std::isnan(A.x) ? NaN : A.x, A.y, A.z}, c.Want));
        } else {
            EXPECT_TRUE(Near(A, c.Want, 1e-15));
        }
    }
}

// Without springs the acceleration a is the same at every stage, and both
// multi-stage methods reduce to Vel + dt a and Pos + dt Vel + dt^2 / 2 a.
TEST(IntegrationMethods, WithoutSpringsFollowTheConstantAcceleration)
{
    const HostRecord<TParamRec> P = HostNewParam();
    ASSERT_NE(P, nullptr);
    P->ClothC = 0.5;
    const TDbl3D Pos = {0.3, -0.2, 1.0}, Vel = {0.01, -0.02, 0.03};
    const TDbl3D a = {-0.005, 0.01, -0.4 - 0.015};
    const double dt = 0.005;
    const TDbl3D WantVel = {Vel.x + dt * a.x, Vel.y + dt * a.y, Vel.z + dt * a.z};
    const double h = dt * dt / 2;
    const TDbl3D WantPos = {Pos.x + dt * Vel.x + h * a.x, Pos.y + dt * Vel.y + h * a.y,
                            Pos.z + dt * Vel.z + h * a.z};
    struct Case {
        const char* Name;
        void (*Method)(TPDAr&, TPDRec&, const TParamRec&);
        double PosWeight;  // of dt^2 a: 1/2, or 1 for the semi-implicit step
    };
    const Case Cases[] = {
        {"two-stage", PDCalcEuler, 0.5},
        {"four-stage", PDCalcRungeKutta, 0.5},
        {"semi-implicit", PDCalcNewton, 1},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        HostParticles H;
        HostAllocParticles(H, 1);
        H.Ar[0].Pos = Pos;
        H.Ar[0].Vel = Vel;
        c.Method(H.Ar, H.Ar[0], *P);
        EXPECT_TRUE(Near(H.Ar[0].NewVel, WantVel, 1e-17));
        const double k = (c.PosWeight - 0.5) * dt * dt;
        EXPECT_TRUE(Near(H.Ar[0].NewPos, {WantPos.x + k * a.x, WantPos.y + k * a.y, WantPos.z + k * a.z}, 4e-16));
        // The particle's own start state is left alone.
        EXPECT_TRUE(SameBits(H.Ar[0].Pos, Pos));
        EXPECT_TRUE(SameBits(H.Ar[0].Vel, Vel));
    }
}

// A particle tied by two stiff springs to two locked anchors, all within a
// few millionths of the origin in x and y and stretched far enough that the
// limit applies.  The state was picked so that every one of these changes
// alters the result bits: all-double arithmetic; PDMass, PDGravity or the
// methods' time step taken as doubles; PDAccelMax taken as an extended value;
// and, for the two-stage method, the Euler stage's time step extended.
class PinnedState : public ::testing::Test {
protected:
    void SetUp() override
    {
        P = HostNewParam();
        ASSERT_NE(P, nullptr);
        P->ClothK0 = 150;
        P->ClothK1 = 250;
        P->ClothC = 0.1;
        P->SheetTouchLock = 1;
        Build(H);
    }
    static void Build(HostParticles& H)
    {
        HostAllocParticles(H, 3);
        H.Ar[0].Pos = {-0x1.79234e621a57ep-21, 0x1.def9c1a03bccbp-22, 0x1.ffffd0242bb23p-2};
        H.Ar[0].Vel = {-0x1.fc63e5e384dd3p-19, 0x1.55645671c4cb6p-12, -0x1.eb29cf1c27c71p-14};
        H.Ar[1].Pos = {-0x1.a9e65d4d5222bp-21, 0x1.f21468f1a1c2ap-22, 0x1.00000324585b1p-1};
        H.Ar[2].Pos = {0x1.3e81eeb4f94eep-22, 0x1.2076d5617773ep-21, 0x1.fffff441a3cbap-2};
        H.Ar[1].Lock = H.Ar[2].Lock = 1;
        SetSprings(H, {{0, 1, 0x1.2e7a7f84d37abp-20}, {0, 2, 0x1.bb90351298506p-20}});
    }
    HostRecord<TParamRec> P;
    HostParticles H;
};

struct Pinned {
    int32_t Method;
    TDbl3D Pos, Vel;
};
const Pinned PinnedResults[] = {
    {0,
     {-0x1.91ceaa691f1fap-19, 0x1.e602702f3e1fep-20, 0x1.fffc924f125d5p-2},
     {-0x1.e0811fa5ee571p-12, 0x1.1e251fd39cdafp-12, -0x1.44273de52573ap-9}},
    {1,
     {-0x1.f2a23b50dd69ep-20, 0x1.04af0c2145716p-19, 0x1.fffe1d941bddbp-2},
     {-0x1.434ba62f10b13p-13, -0x1.f8d0aaa01c3f3p-14, -0x1.ff45b784eab08p-10}},
    {2,
     {-0x1.b4e6ac6cdc282p-22, 0x1.8412ccda2666cp-20, 0x1.ffff21cc51abp-2},
     {0x1.1571527402ffdp-12, -0x1.85638f465439ep-15, -0x1.48fe79291cffbp-13}},
};

TEST_F(PinnedState, StepGivesExactBits)
{
    std::string Error;
    const TPluginExecQV72 Step = BuiltLibrary(&Error).PluginExecQV72;
    ASSERT_NE(Step, nullptr) << Error;
    for (const Pinned& r : PinnedResults) {
        SCOPED_TRACE(r.Method);
        HostParticles G;
        Build(G);
        const TDbl3D A1 = G.Ar[1].Pos, A2 = G.Ar[2].Pos;
        P->ClothMethod = r.Method;
        Step(0, &G.Ar, P.get());
        EXPECT_TRUE(SameBits(G.Ar[0].Pos, r.Pos));
        EXPECT_TRUE(SameBits(G.Ar[0].Vel, r.Vel));
        EXPECT_TRUE(SameBits(G.Ar[1].Pos, A1));
        EXPECT_TRUE(SameBits(G.Ar[2].Pos, A2));
    }
}

// The semi-implicit step again with every intermediate and constant a double.
void NewtonAllDouble(const TPDRec* Ar, const TPDRec& PD, const TParamRec& P, TDbl3D& NewPos, TDbl3D& NewVel)
{
    const TDbl3D X = PD.Pos;
    double S[3] = {0, 0, 0};
    for (int32_t j = 0; j < PD.LinkCount; ++j) {
        const TDbl3D& Q = Ar[PD.Links[j].Index].Pos;
        const double D[3] = {Q.x - X.x, Q.y - X.y, Q.z - X.z};
        const double r = std::sqrt((D[0] * D[0] + D[1] * D[1]) + D[2] * D[2]);
        const double e = r - PD.Links[j].RestLen;
        const double s = e > 0 ? e * P.ClothK0 : e * P.ClothK1;
        for (int c = 0; c < 3; ++c) S[c] += (r > 0 ? D[c] / r : 0.0) * s;
    }
    const double V[3] = {PD.Vel.x, PD.Vel.y, PD.Vel.z};
    double A[3] = {S[0] / 0.001, S[1] / 0.001, S[2] / 0.001 - 0.4};
    for (int c = 0; c < 3; ++c) A[c] -= V[c] * P.ClothC;
    const double L = std::sqrt((A[0] * A[0] + A[1] * A[1]) + A[2] * A[2]);
    if (L > 0.48)
        for (double& a : A) a = a / L * 0.48;
    NewVel = {0.005 * A[0] + V[0], 0.005 * A[1] + V[1], 0.005 * A[2] + V[2]};
    NewPos = {0.005 * NewVel.x + X.x, 0.005 * NewVel.y + X.y, 0.005 * NewVel.z + X.z};
}

TEST_F(PinnedState, AllDoubleArithmeticGivesOtherBits)
{
    TDbl3D Pos, Vel;
    NewtonAllDouble(H.Ar, H.Ar[0], *P, Pos, Vel);
    // Close to the pinned result, and yet not the same.
    EXPECT_TRUE(Near(Pos, PinnedResults[0].Pos, 1e-12));
    EXPECT_FALSE(SameBits(Pos, PinnedResults[0].Pos));
    EXPECT_FALSE(SameBits(Vel, PinnedResults[0].Vel));
}

// The stage records are shared by every particle and step; no method may
// depend on what they held before it ran.
TEST_F(PinnedState, StageRecordsCarryNothingOver)
{
    typedef void (*Method)(TPDAr&, TPDRec&, const TParamRec&);
    const Method Methods[] = {PDCalcNewton, PDCalcEuler, PDCalcRungeKutta};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        Methods[m](H.Ar, H.Ar[0], *P);
        const TDbl3D Pos = H.Ar[0].NewPos, Vel = H.Ar[0].NewVel;
        EXPECT_TRUE(SameBits(Pos, PinnedResults[m].Pos));
        EXPECT_TRUE(SameBits(Vel, PinnedResults[m].Vel));
        // Other particles integrated in between, then the slots poisoned.
        for (const Method Other : Methods) {
            Other(H.Ar, H.Ar[1], *P);
            Other(H.Ar, H.Ar[2], *P);
        }
        for (TDbl3D& s : PDStageP.S) s = {NaN, 1e300, -1e300};
        for (TDbl3D& s : PDStageV.S) s = {-1e300, NaN, 1e300};
        Methods[m](H.Ar, H.Ar[0], *P);
        EXPECT_TRUE(SameBits(H.Ar[0].NewPos, Pos));
        EXPECT_TRUE(SameBits(H.Ar[0].NewVel, Vel));
    }
}

TEST_F(PinnedState, MethodsLeaveTheSlotsTheyDoNotUse)
{
    struct Case {
        const char* Name;
        void (*Method)(TPDAr&, TPDRec&, const TParamRec&);
        int FirstUnusedP, FirstUnusedV;
    };
    const Case Cases[] = {
        {"semi-implicit", PDCalcNewton, 1, 0},
        {"two-stage", PDCalcEuler, 3, 3},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        for (TDbl3D& s : PDStageP.S) s = {1, 2, 3};
        for (TDbl3D& s : PDStageV.S) s = {4, 5, 6};
        c.Method(H.Ar, H.Ar[0], *P);
        for (int k = c.FirstUnusedP; k < 5; ++k) EXPECT_TRUE(SameBits(PDStageP.S[k], {1, 2, 3})) << k;
        for (int k = c.FirstUnusedV; k < 5; ++k) EXPECT_TRUE(SameBits(PDStageV.S[k], {4, 5, 6})) << k;
    }
}

// A whole step equals the contact pass, each particle integrated alone in
// index order by its method's routine, and the commit: in every particle and
// in what the stage records hold afterwards, the slots a method leaves
// included.  The tangle is taken as built and with its last three particles
// locked, which changes how the free ones fall into groups and leaves the
// last particle locked.
TEST(IntegrationMethods, StepEqualsParticleByParticle)
{
    const HostRecord<TParamRec> P = HostNewParam();
    ASSERT_NE(P, nullptr);
    P->ClothK0 = 0.15;
    P->ClothK1 = 0.25;
    P->ClothC = 0.3;
    P->SheetTouchLock = 1;
    typedef void (*Method)(TPDAr&, TPDRec&, const TParamRec&);
    struct Case {
        int32_t ClothMethod;
        Method Routine;
    };
    const Case Cases[] = {{0, PDCalcNewton}, {1, PDCalcEuler}, {2, PDCalcRungeKutta}, {7, PDCalcNewton}};
    for (const Case& c : Cases)
        for (const bool LockLast : {false, true}) {
            SCOPED_TRACE("ClothMethod " + std::to_string(c.ClothMethod) + (LockLast ? ", last three locked" : ""));
            P->ClothMethod = c.ClothMethod;
            HostParticles A, B;
            BuildTangle(A);
            BuildTangle(B);
            if (LockLast)
                for (int32_t i = A.Count - 3; i < A.Count; ++i) A.Ar[i].Lock = B.Ar[i].Lock = 1;
            for (int Step = 0; Step < 3; ++Step) {
                for (TDbl3D& s : PDStageP.S) s = {NaN, 1, 2};
                for (TDbl3D& s : PDStageV.S) s = {3, NaN, 4};
                PDStep(A.Ar, *P);
                const TPDStage StepP = PDStageP, StepV = PDStageV;

                for (TDbl3D& s : PDStageP.S) s = {NaN, 1, 2};
                for (TDbl3D& s : PDStageV.S) s = {3, NaN, 4};
                PDSheet(B.Ar, *P);
                for (int32_t i = 0; i < B.Count; ++i) {
                    if (B.Ar[i].Lock)
                        B.Ar[i].NewPos = B.Ar[i].Pos;
                    else
                        c.Routine(B.Ar, B.Ar[i], *P);
                }
                PDArUpdate(B.Ar);

                for (int32_t i = 0; i < A.Count; ++i)
                    ASSERT_EQ(std::memcmp(&A.Ar[i], &B.Ar[i], offsetof(TPDRec, LinkCount)), 0)
                        << "step " << Step << ", particle " << i;
                EXPECT_EQ(std::memcmp(&StepP, &PDStageP, sizeof StepP), 0) << "step " << Step;
                EXPECT_EQ(std::memcmp(&StepV, &PDStageV, sizeof StepV), 0) << "step " << Step;
            }
        }
}

}  // namespace
