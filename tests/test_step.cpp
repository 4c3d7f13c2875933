// The step entry as the host calls it: contact with the relief, locks,
// the choice of method, the commit.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numeric>

#include "support/Assertions.h"
#include "support/LibraryTest.h"
#include "support/Springs.h"
#include "support/StraightStep.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const TDbl3D Zero = {0, 0, 0};

class StepTest : public LibraryTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
        Step72 = Lib.PluginExecQV72;
        ASSERT_NE(Step72, nullptr);
        P = HostNewParam();
        ASSERT_NE(P, nullptr);
        P->SheetTouchLock = 1;
    }
    void Step(HostParticles& H)
    {
        // The first argument is never read.
        Step72(0xDEADBEEFu, &H.Ar, P.get());
    }
    TPluginExecQV72 Step72 = nullptr;
    HostRecord<TParamRec> P;
};

TEST_F(StepTest, FreeFallWithoutSprings)
{
    P->ClothC = 5.0;
    HostParticles H;
    HostAllocParticles(H, 1);
    H.Ar[0].Pos = {0.25, -0.5, 1.0};
    Step(H);
    EXPECT_TRUE(SameBits({H.Ar[0].Pos.x, H.Ar[0].Pos.y, 0}, {0.25, -0.5, 0}));
    EXPECT_NEAR(H.Ar[0].Pos.z, 1.0 - 0.4 * 0.005 * 0.005, 1e-16);
    EXPECT_TRUE(SameBits({H.Ar[0].Vel.x, H.Ar[0].Vel.y, 0}, Zero));
    EXPECT_DOUBLE_EQ(H.Ar[0].Vel.z, -0.4 * 0.005);

    // Gravity and damping balance at -0.4 / 5.  Moved off the relief so that
    // nothing stops the fall.
    H.Ar[0].Pos = {5, 0, 0};
    double Prev = H.Ar[0].Vel.z;
    for (int i = 0; i < 3000; ++i) {
        Step(H);
        ASSERT_LE(H.Ar[0].Vel.z, Prev + 1e-17);
        ASSERT_GE(H.Ar[0].Vel.z, -0.08 - 1e-15);
        Prev = H.Ar[0].Vel.z;
    }
    EXPECT_NEAR(H.Ar[0].Vel.z, -0.08, 1e-15);
}

TEST_F(StepTest, ClothMethodChoosesIntegration)
{
    // At rest without springs every method reaches the same velocity; the
    // two- and four-stage methods drop half as far as the default one.
    struct Case {
        int32_t Method;
        double Drop;
    };
    const double Full = 0.4 * 0.005 * 0.005;
    const Case Cases[] = {{0, Full},        {1, Full / 2},   {2, Full / 2}, {3, Full},
                          {-1, Full},       {INT_MIN, Full}, {INT_MAX, Full}};
    for (const Case& c : Cases) {
        P->ClothMethod = c.Method;
        HostParticles H;
        HostAllocParticles(H, 1);
        H.Ar[0].Pos = {0.5, 0.5, 1.0};
        Step(H);
        EXPECT_NEAR(H.Ar[0].Pos.z, 1.0 - c.Drop, 2e-16) << "ClothMethod " << c.Method;
        EXPECT_DOUBLE_EQ(H.Ar[0].Vel.z, -0.002) << "ClothMethod " << c.Method;
        EXPECT_EQ(H.Ar[0].Pos.x, 0.5);
    }
}

TEST_F(StepTest, ContactWithRelief)
{
    // The particle sits in cell (127, 127), moving, with the host's lock as
    // given; SheetQuat is all zero, so contact stops it.
    const double H0 = 0.5;
    const double Below = std::nextafter(H0, 0.0);
    struct Case {
        const char* Name;
        double Z, Height;
        uint8_t TouchLock, HostLock;
        bool Contact;
        uint8_t LockAfter;
    };
    const Case Cases[] = {
        {"exactly at the height", H0, H0, 1, 0, false, 0},
        {"just below, lock on", Below, H0, 1, 0, true, 1},
        {"just below, the byte as given", Below, H0, 7, 0, true, 7},
        {"just below, lock off", Below, H0, 0, 0, true, 0},
        {"host-locked, lock off: freed and integrated", Below, H0, 0, 1, true, 0},
        {"NaN z", NaN, H0, 1, 0, true, 1},
        {"NaN height", 0.25, NaN, 1, 0, true, 1},
        {"far above", 1e300, H0, 1, 0, false, 0},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        P->SheetHeight[127][127] = c.Height;
        P->SheetTouchLock = c.TouchLock;
        HostParticles H;
        HostAllocParticles(H, 1);
        TPDRec& R = H.Ar[0];
        R.Pos = {0.001, 0.002, c.Z};
        R.Vel = {0.1, -0.2, 0.3};
        R.Lock = c.HostLock;
        Step(H);
        EXPECT_EQ(R.Lock, c.LockAfter);
        EXPECT_TRUE(SameBits(R.NewPos, Zero));
        EXPECT_TRUE(SameBits(R.NewVel, Zero));
        if (!c.Contact) {
            // Integrated from the velocity it had.
            EXPECT_NEAR(R.Vel.x, 0.1, 1e-3);
            EXPECT_NEAR(R.Vel.z, 0.3 - 0.002, 1e-3);
        } else if (c.LockAfter) {
            // Set onto the relief and held there.
            EXPECT_TRUE(SameBits(R.Pos, {0.001, 0.002, c.Height}));
            EXPECT_TRUE(SameBits(R.Vel, Zero));
        } else {
            // Set onto the relief at rest, then integrated in the same step.
            EXPECT_NEAR(R.Pos.z, c.Height - 0.4 * 0.005 * 0.005, 1e-16);
            EXPECT_EQ(R.Vel.x, 0.0);
            EXPECT_EQ(R.Vel.y, 0.0);
            EXPECT_DOUBLE_EQ(R.Vel.z, -0.002);
        }
    }
}

TEST_F(StepTest, TouchedParticleStaysPutWithLockOn)
{
    P->SheetHeight[127][127] = 0.5;
    HostParticles H;
    HostAllocParticles(H, 1);
    H.Ar[0].Pos = {0.001, 0.002, 0.4};
    H.Ar[0].Vel = {1, 2, -3};
    for (int i = 0; i < 3; ++i) {
        Step(H);
        EXPECT_TRUE(SameBits(H.Ar[0].Pos, {0.001, 0.002, 0.5}));
        EXPECT_TRUE(SameBits(H.Ar[0].Vel, Zero));
    }
}

TEST_F(StepTest, CellOfAPosition)
{
    // Each sample's height names its cell; a particle far below every sample
    // lands on the one of its cell and, locked, stays there.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = x * 1000 + y;
    const double Deep = -1e300;
    const double Edge = 129.0 / 128;
    struct Case {
        const char* Name;
        double X, Y;
        int Ix, Iy;  // -1: off the relief
    };
    const Case Cases[] = {
        {"-0.99 in cell 0", -0.99, 0, 0, 127},
        {"-1 off", -1.0, 0, -1, -1},
        {"0 in cell 127", 0, 0, 127, 127},
        {"129/128 off", Edge, 0, -1, -1},
        {"just below 129/128 in 255", std::nextafter(Edge, 0.0), 0, 255, 127},
        {"-126/128 starts cell 1", -126.0 / 128, 0, 1, 127},
        {"just below -126/128 in cell 0", std::nextafter(-126.0 / 128, -1.0), 0, 0, 127},
        {"-127.5/128 truncates toward zero into cell 0", -127.5 / 128, 0, 0, 127},
        {"128.5/128 in cell 255", 128.5 / 128, 0, 255, 127},
        {"halfway values truncate", -125.5 / 128, -124.5 / 128, 1, 2},
        // 127 - 1.28e-15 rounds to 127 in double, not in extended.
        {"a hair below 0 in cell 126", -1e-17, 0, 126, 127},
        {"y maps the same way", 0.5, -0.99, 191, 0},
        {"y at its far edge", 0, std::nextafter(Edge, 0.0), 127, 255},
        {"y off", 0, Edge, -1, -1},
        {"NaN in cell 0", NaN, 0.25, 0, 159},
        {"infinity in cell 0", 0.25, std::numeric_limits<double>::infinity(), 159, 0},
        {"2^63 and more in cell 0", 0x1p56, -0x1p60, 0, 0},
        // Only the low 32 bits of the 64-bit integer count.
        {"2^32 + 127 wraps to 127", 0x1p25, 0, 127, 127},
        {"-2^63 + 127 wraps to 127", -0x1p56, 0, 127, 127},
        {"2^31 + 127 is negative", 0x1p24, 0, -1, -1},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        HostParticles H;
        HostAllocParticles(H, 1);
        H.Ar[0].Pos = {c.X, c.Y, Deep};
        Step(H);
        if (c.Ix < 0) {
            EXPECT_EQ(H.Ar[0].Lock, 0);
            EXPECT_EQ(H.Ar[0].Pos.z, Deep);
        } else {
            EXPECT_EQ(H.Ar[0].Lock, 1);
            EXPECT_EQ(H.Ar[0].Pos.z, c.Ix * 1000 + c.Iy);
        }
    }
}

TEST_F(StepTest, AnyNonZeroLockByteHolds)
{
    for (uint8_t Lock : {uint8_t(1), uint8_t(2), uint8_t(255)}) {
        SCOPED_TRACE(int(Lock));
        HostParticles H;
        HostAllocParticles(H, 1);
        TPDRec& R = H.Ar[0];
        R.Pos = {0.3, -0.4, 2.0};
        R.Vel = {1, 2, 3};
        R.Lock = Lock;
        // A locked particle is not integrated: the commit hands it the
        // velocity the host left in NewVel, then zero.
        R.NewVel = {0.125, -0.25, 0.5};
        R.NewPos = {9, 9, 9};
        Step(H);
        EXPECT_TRUE(SameBits(R.Pos, {0.3, -0.4, 2.0}));
        EXPECT_TRUE(SameBits(R.Vel, {0.125, -0.25, 0.5}));
        EXPECT_TRUE(SameBits(R.NewPos, Zero));
        EXPECT_TRUE(SameBits(R.NewVel, Zero));
        EXPECT_EQ(R.Lock, Lock);
        Step(H);
        EXPECT_TRUE(SameBits(R.Pos, {0.3, -0.4, 2.0}));
        EXPECT_TRUE(SameBits(R.Vel, Zero));
    }
}

TEST_F(StepTest, CommitClearsWorkFieldsOfFreeParticles)
{
    HostParticles H;
    HostAllocParticles(H, 1);
    TPDRec& R = H.Ar[0];
    R.Pos = {0.3, -0.4, 2.0};
    R.NewVel = {7, 8, 9};
    R.NewPos = {-7, -8, -9};
    Step(H);
    EXPECT_TRUE(SameBits(R.NewPos, Zero));
    EXPECT_TRUE(SameBits(R.NewVel, Zero));
    EXPECT_DOUBLE_EQ(R.Vel.z, -0.002);
}

TEST_F(StepTest, NoSpringsMeansLinksIsNeverRead)
{
    P->ClothK0 = P->ClothK1 = 1;
    HostParticles H;
    HostAllocParticles(H, 4);
    const int32_t Counts[] = {0, 0, -1, INT_MIN};
    for (int i = 0; i < 4; ++i) {
        H.Ar[i].Pos = {0.5, 0.5, 1.0};
        H.Ar[i].Vel = {0.01, 0.02, 0.03};
        H.Ar[i].LinkCount = Counts[i];
        // Any read of it would fault.
        H.Ar[i].Links = i == 0 ? nullptr : reinterpret_cast<TPDLink*>(1);
    }
    for (int32_t Method : {0, 1, 2}) {
        P->ClothMethod = Method;
        Step(H);
        for (int i = 1; i < 4; ++i) {
            EXPECT_TRUE(SameBits(H.Ar[i].Pos, H.Ar[0].Pos)) << i;
            EXPECT_TRUE(SameBits(H.Ar[i].Vel, H.Ar[0].Vel)) << i;
        }
    }
}

TEST_F(StepTest, EmptyArraysChangeNothing)
{
    TPDAr Null = nullptr;
    Step72(0, &Null, P.get());
    EXPECT_EQ(Null, nullptr);

    // Records behind a length word of 0 or less are not part of the array.
    for (int32_t Length : {0, -1, INT_MIN}) {
        HostParticles H;
        HostAllocParticles(H, 2);
        for (int i = 0; i < 2; ++i) {
            H.Ar[i].Pos = {0.1, 0.1, -5};  // below the relief
            H.Ar[i].NewVel = {1, 1, 1};
        }
        H.Block[0] = uint32_t(Length);
        const std::vector<uint32_t> Before = H.Block;
        Step(H);
        EXPECT_EQ(H.Block, Before) << "length " << Length;
    }
}

// A small sheet with springs both ways, some particles below the relief and
// one locked by the host; the same sheet numbered backwards and shuffled must
// give every particle the same bits.
TEST_F(StepTest, RenumberingChangesNoResult)
{
    const int N = 16;
    P->ClothK0 = 0.15;
    P->ClothK1 = 0.25;
    P->ClothC = 0.3;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = 0.01 * ((x * 7 + y * 3) % 5) - 0.03;
    struct Part {
        TDbl3D Pos, Vel;
        uint8_t Lock;
    };
    std::vector<Part> Parts(N);
    std::vector<Spring> Springs;
    uint32_t Seed = 12345;
    auto Rand = [&Seed]() {
        Seed = Seed * 1103515245u + 12345u;
        return double((Seed >> 8) & 0xFFFF) / 65536.0 - 0.5;
    };
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            Part& p = Parts[i + 4 * j];
            p.Pos = {0.1 * i + 0.01 * Rand(), 0.1 * j + 0.01 * Rand(), 0.05 * Rand()};
            p.Vel = {0.1 * Rand(), 0.1 * Rand(), 0.1 * Rand()};
            p.Lock = 0;
        }
    Parts[5].Lock = 1;
    for (int k = 0; k < N; ++k) {
        const int i = k % 4, j = k / 4;
        const bool Has[5] = {i < 3, i > 0, j < 3, j > 0, i < 3 && j < 3};
        const int Offset[5] = {1, -1, 4, -4, 5};
        for (int n = 0; n < 5; ++n)
            if (Has[n]) Springs.push_back({k, k + Offset[n], 0.1 * (1 + 0.2 * Rand())});
    }
    auto Build = [&](HostParticles& H, const std::vector<int>& Map) {
        HostAllocParticles(H, N);
        std::vector<Spring> S;
        for (const Spring& s : Springs) S.push_back({Map[s.From], Map[s.To], s.Rest});
        SetSprings(H, S);
        for (int k = 0; k < N; ++k) {
            TPDRec& R = H.Ar[Map[k]];
            R.Pos = Parts[k].Pos;
            R.Vel = Parts[k].Vel;
            R.Lock = Parts[k].Lock;
        }
    };
    std::vector<int> Identity(N), Reversed(N), Shuffled(N);
    std::iota(Identity.begin(), Identity.end(), 0);
    for (int k = 0; k < N; ++k) {
        Reversed[k] = N - 1 - k;
        Shuffled[k] = (k * 7 + 3) % N;
    }
    for (int32_t Method : {0, 1, 2}) {
        SCOPED_TRACE(Method);
        P->ClothMethod = Method;
        HostParticles A, B, C;
        Build(A, Identity);
        Build(B, Reversed);
        Build(C, Shuffled);
        for (int s = 0; s < 5; ++s) {
            Step(A);
            Step(B);
            Step(C);
        }
        int Moved = 0, Touched = 0;
        for (int k = 0; k < N; ++k) {
            const TPDRec &a = A.Ar[k], &b = B.Ar[Reversed[k]], &c = C.Ar[Shuffled[k]];
            EXPECT_TRUE(SameBits(b.Pos, a.Pos)) << k;
            EXPECT_TRUE(SameBits(b.Vel, a.Vel)) << k;
            EXPECT_EQ(b.Lock, a.Lock) << k;
            EXPECT_TRUE(SameBits(c.Pos, a.Pos)) << k;
            EXPECT_TRUE(SameBits(c.Vel, a.Vel)) << k;
            EXPECT_EQ(c.Lock, a.Lock) << k;
            Moved += a.Pos.x != Parts[k].Pos.x;
            Touched += a.Lock != Parts[k].Lock;
        }
        // The sheet does exercise springs and contact.
        EXPECT_GT(Moved, 4);
        EXPECT_GT(Touched, 0);
    }
}

// Spring lists of any length, locks and contacts mixed among the particles:
// every method gives the bits of the straight loop that takes one particle
// and one spring at a time, step after step.
TEST_F(StepTest, AnySpringListsGiveTheBitsOfTheStraightLoop)
{
    P->ClothK0 = 0.15;
    P->ClothK1 = 0.25;
    P->ClothC = 0.3;
    struct Case {
        int32_t Method;
        uint8_t TouchLock;
    };
    const Case Cases[] = {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}};
    for (const Case& c : Cases) {
        SCOPED_TRACE("ClothMethod " + std::to_string(c.Method) + ", SheetTouchLock " + std::to_string(c.TouchLock));
        P->ClothMethod = c.Method;
        P->SheetTouchLock = c.TouchLock;
        HostParticles H;
        BuildTangle(H);
        StraightSheet S;
        StraightFromHost(S, H.Ar, H.Count, *P);
        for (int Step = 1; Step <= 12; ++Step) {
            this->Step(H);
            StraightStep(S);
            for (int32_t k = 0; k < H.Count; ++k) {
                const TPDRec& R = H.Ar[k];
                ASSERT_TRUE(SameBits(R.Pos, {S.px[k], S.py[k], S.pz[k]})) << "step " << Step << ", particle " << k;
                ASSERT_TRUE(SameBits(R.Vel, {S.vx[k], S.vy[k], S.vz[k]})) << "step " << Step << ", particle " << k;
                ASSERT_EQ(R.Lock != 0, S.lock[k] != 0) << "step " << Step << ", particle " << k;
            }
        }
        // The limit scaled some stage accelerations, and particles moved.
        EXPECT_GT(S.Limited, 0);
        EXPECT_NE(H.Ar[0].Pos.x, 0.0);
    }
}

}  // namespace
