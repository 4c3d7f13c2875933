// The example driven in-process through the loaded library in the host's
// order of calls, with the state before and after the last step at hand:
// where the particles come to rest, how far one step can carry them, the
// write-back, an independent re-statement of the step, and a library that
// is unloaded and loaded again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/TessoraHost.h"
#include "support/SettingsText.h"
#include "support/StraightStep.h"
#include "support/TempDir.h"

namespace {

constexpr double kDt = 0.005;
constexpr double kAccelMax = 0.48;
constexpr double kSheetZ = 1.0;

// One simulation as the reference host runs it, with a library loaded for
// it alone (so that the reload test below unloads it for real).
struct Sim {
    TessoraLib Lib;
    HostRecord<TParamRec> P;
    HostRecord<TCSRec> CS;
    HostParticles H;

    ~Sim() { TessoraClose(Lib); }
    // Loads the library, sets up from Settings and builds the sheet.
    void Start(const std::string& Settings)
    {
        std::string Error;
        ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
        P = HostNewParam();
        CS = HostNewSurface();
        ASSERT_TRUE(P && CS);
        const HostFill Fill = {kSheetZ, -1.0};
        HostSetUp(Lib, HostUtf16(Settings), *CS, *P, &Fill);
        ASSERT_EQ(CS->Kind, CS_PLANE);
        ASSERT_EQ(CS->CountI, 33);
        ASSERT_EQ(CS->CountJ, 33);
        HostBuildSheet(*CS, H);
    }
    void Steps(int N)
    {
        for (int s = 0; s < N; ++s) Lib.PluginExecQV72(0, &H.Ar, P.get());
    }
    double Height(const TDbl3D& Pos) const
    {
        const int ix = HostReliefCell(Pos.x), iy = HostReliefCell(Pos.y);
        return ix >= 0 && iy >= 0 ? P->SheetHeight[ix][iy] : std::nan("");
    }
};

double Length(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

struct DrapeCase {
    int Method;
    int TouchLock;
};
void PrintTo(const DrapeCase& C, std::ostream* Os)
{
    *Os << "ClothMethod " << C.Method << ", SheetTouchLock " << C.TouchLock;
}

class Drape : public ::testing::TestWithParam<DrapeCase> {};

// After a few hundred steps: particles that rest sit exactly on the height
// of their cell, and none lies further below the height it stood on at the
// start of the last step than that step can carry it.  Contact is settled
// at the start of a step, so the last one may leave a particle below its
// cell: by at most dt * |v| + 0.48 * dt^2, where v is its velocity after
// that contact pass.  Every method moves a particle by dt * v plus dt^2
// times a weighted sum of stage accelerations, each no larger than 0.48
// (semi-implicit Euler: dt^2 * a; Heun: dt^2 * a1 / 2; Runge-Kutta:
// dt^2 * (a1 + a2 + a3) / 6).  A particle that crossed into a higher cell
// during the step is below that cell by the rise on top of it.
TEST_P(Drape, ParticlesRestOnTheirCellsAndGoNoDeeperThanOneStep)
{
    const DrapeCase C = GetParam();
    const TempDir Dir;
    const std::string Settings = Dir.Write("drape.ini", WithValues(ReadFile(ExamplePath()),
                                                                   {{"ClothMethod", std::to_string(C.Method)},
                                                                    {"SheetTouchLock", std::to_string(C.TouchLock)}}));
    Sim S;
    ASSERT_NO_FATAL_FAILURE(S.Start(Settings));
    ASSERT_EQ(S.P->ClothMethod, C.Method);
    const int Steps = 400;
    S.Steps(Steps - 1);
    const std::vector<TPDRec> Before(S.H.Ar, S.H.Ar + S.H.Count);
    S.Steps(1);
    S.Lib.PluginExecQV73(S.CS.get(), &S.H.Ar);

    int Reached = 0, BelowCell = 0;
    double SumZ = 0, DeepestBelowCell = 0;
    for (int32_t j = 0; j < S.CS->CountJ; ++j)
        for (int32_t i = 0; i < S.CS->CountI; ++i) {
            const int32_t k = IJ_PLANE(i, j, S.CS->CountI);
            SCOPED_TRACE("particle " + std::to_string(k));
            const TPDRec& B = Before[k];
            const TPDRec& E = S.H.Ar[k];
            // The write-back shows every particle at its grid point.
            ASSERT_EQ(std::memcmp(&S.CS->Vertex[i][j], &E.Pos, sizeof(TDbl3D)), 0);
            const double h0 = S.Height(B.Pos), h1 = S.Height(E.Pos);
            ASSERT_FALSE(std::isnan(h0) || std::isnan(h1)) << "the example's sheet stays over the relief";
            SumZ += E.Pos.z;
            EXPECT_LE(E.Pos.z, kSheetZ);

            // The state the last step integrated from: after its contact pass.
            const bool Touched = !(B.Pos.z >= h0);
            const TDbl3D From = {B.Pos.x, B.Pos.y, Touched ? h0 : B.Pos.z};
            const TDbl3D V = Touched ? Dbl3DZero : B.Vel;
            const bool Locked = Touched ? C.TouchLock != 0 : B.Lock != 0;

            if (C.TouchLock == 0) {
                EXPECT_EQ(E.Lock, 0) << "touching frees a particle when the lock is off";
            }
            if (Locked) {
                ASSERT_NE(E.Lock, 0);
                EXPECT_EQ(std::memcmp(&E.Pos, &From, sizeof From), 0) << "a locked particle does not move";
                EXPECT_EQ(E.Pos.z, h1) << "a particle resting on the relief sits exactly at its cell's height";
                EXPECT_EQ(Length(E.Vel.x, E.Vel.y, E.Vel.z), 0.0);
                ++Reached;
                continue;
            }
            if (Touched) ++Reached;
            const double Reach = kDt * Length(V.x, V.y, V.z) + kAccelMax * kDt * kDt;
            const double Slack = 1e-15;
            EXPECT_LE(Length(E.Pos.x - From.x, E.Pos.y - From.y, E.Pos.z - From.z), Reach + Slack);
            EXPECT_GE(E.Pos.z, h0 - Reach - Slack) << "below the height it stood on by more than one step";
            EXPECT_LE(h1 - E.Pos.z, std::max(0.0, h1 - h0) + Reach + Slack);
            if (E.Pos.z < h1) {
                ++BelowCell;
                DeepestBelowCell = std::max(DeepestBelowCell, h1 - E.Pos.z);
            }
        }
    EXPECT_LT(SumZ / S.H.Count, kSheetZ - 0.3) << "the sheet has fallen";
    EXPECT_GT(Reached, 0) << "some of the sheet has reached the relief";
    RecordProperty("reached", Reached);
    RecordProperty("below_cell", BelowCell);
    RecordProperty("deepest_below_cell", std::to_string(DeepestBelowCell));
}

INSTANTIATE_TEST_SUITE_P(Methods, Drape,
                         ::testing::Values(DrapeCase{0, 1}, DrapeCase{1, 1}, DrapeCase{2, 1}, DrapeCase{0, 0},
                                           DrapeCase{2, 0}),
                         [](const auto& Info) {
                             return "ClothMethod" + std::to_string(Info.param.Method) + "_TouchLock" +
                                    std::to_string(Info.param.TouchLock);
                         });

class StraightAgreement : public ::testing::TestWithParam<int> {};

// The library's step and a straight re-statement of the same arithmetic on
// plain arrays agree to the bit, step after step, through the fall and the
// first contacts.
TEST_P(StraightAgreement, LibraryStepMatchesPlainArrayStep)
{
    const TempDir Dir;
    const std::string Settings =
        Dir.Write("method.ini", WithValues(ReadFile(ExamplePath()), {{"ClothMethod", std::to_string(GetParam())}}));
    Sim S;
    ASSERT_NO_FATAL_FAILURE(S.Start(Settings));
    StraightSheet T;
    StraightFromHost(T, S.H.Ar, S.H.Count, *S.P);
    int Contacts = 0;
    for (int Step = 1; Step <= 350; ++Step) {
        S.Steps(1);
        StraightStep(T);
        for (int32_t k = 0; k < S.H.Count; ++k) {
            const TPDRec& R = S.H.Ar[k];
            const double Mine[6] = {T.px[k], T.py[k], T.pz[k], T.vx[k], T.vy[k], T.vz[k]};
            const double Lib[6] = {R.Pos.x, R.Pos.y, R.Pos.z, R.Vel.x, R.Vel.y, R.Vel.z};
            ASSERT_EQ(std::memcmp(Mine, Lib, sizeof Mine), 0)
                << "step " << Step << ", particle " << k << ": library pos (" << Lib[0] << ", " << Lib[1] << ", "
                << Lib[2] << ") vel (" << Lib[3] << ", " << Lib[4] << ", " << Lib[5] << "), plain pos ("
                << Mine[0] << ", " << Mine[1] << ", " << Mine[2] << ") vel (" << Mine[3] << ", " << Mine[4]
                << ", " << Mine[5] << ")";
            ASSERT_EQ(R.Lock != 0, T.lock[k] != 0) << "step " << Step << ", particle " << k;
            if (Step == 350 && R.Lock) ++Contacts;
        }
    }
    EXPECT_GT(Contacts, 0) << "the run reaches the relief, so contacts were compared too";
}

INSTANTIATE_TEST_SUITE_P(Methods, StraightAgreement, ::testing::Values(0, 1, 2),
                         [](const auto& Info) { return "ClothMethod" + std::to_string(Info.param); });

// Unloading the library and loading it again gives a working library with
// the same answers and the same simulation, to the bit.
TEST(Reload, LoadUnloadLoadGivesTheSameRun)
{
    std::vector<TDbl3D> First;
    for (int Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE("load " + std::to_string(Round + 1));
        Sim S;
        ASSERT_NO_FATAL_FAILURE(S.Start(ExamplePath()));
        const char16_t* Name = S.Lib.PluginNameQV7();
        EXPECT_EQ(std::u16string(Name), u"\"Tessora\",53");
        S.P->ClothMethod = 2;
        S.Steps(320);
        S.Lib.PluginExecQV73(S.CS.get(), &S.H.Ar);
        std::vector<TDbl3D> Now;
        for (int j = 0; j < 33; ++j)
            for (int i = 0; i < 33; ++i) Now.push_back(S.CS->Vertex[i][j]);
        if (Round == 0) {
            First = Now;
            EXPECT_LT(Now[IJ_PLANE(16, 16, 33)].z, kSheetZ) << "the run moved the sheet";
        } else {
            ASSERT_EQ(Now.size(), First.size());
            EXPECT_EQ(std::memcmp(Now.data(), First.data(), Now.size() * sizeof(TDbl3D)), 0);
        }
    }
}

}  // namespace
