// The reference host run as a user runs it: on the example settings with
// each integration method, without settings, and with the mistakes a user
// makes on the command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "tests/e2e/E2eSupport.h"

extern char** environ;

namespace {


struct HostRun {
    int Status = -1;  // exit status, or -1 when the program did not exit normally
    std::string Out, Err;
};

HostRun RunHost(const TTempDir& Dir, const std::vector<std::string>& Args)
{
    std::vector<std::string> All = {TESSORA_HOST_PATH};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (auto& A : All) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const std::string OutPath = Dir.File("host.out"), ErrPath = Dir.File("host.err");
    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_addopen(&Fa, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&Fa, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t Pid;
    HostRun R;
    const int Rc = posix_spawn(&Pid, Argv[0], &Fa, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Fa);
    if (Rc != 0) return R;
    int WStatus = 0;
    waitpid(Pid, &WStatus, 0);
    if (WIFEXITED(WStatus)) R.Status = WEXITSTATUS(WStatus);
    R.Out = e2e::ReadFile(OutPath);
    R.Err = e2e::ReadFile(ErrPath);
    return R;
}

// The rest of the first output line that starts with Label, or "".
std::string LineAfter(const std::string& Out, const std::string& Label)
{
    size_t At = 0;
    while (Out.compare(At, Label.size(), Label) != 0) {
        At = Out.find('\n', At);
        if (At == std::string::npos) return "";
        ++At;
    }
    At += Label.size();
    return Out.substr(At, Out.find('\n', At) - At);
}

bool Exists(const std::string& Path)
{
    struct stat St;
    return stat(Path.c_str(), &St) == 0;
}

// Every face of a grid mesh of NI x NJ points: two triangles per cell,
// indices within the vertices.
void ExpectGridMesh(const e2e::ObjMesh& M, long NI, long NJ)
{
    ASSERT_EQ(M.Error, "");
    EXPECT_EQ(long(M.V.size()), NI * NJ);
    EXPECT_EQ(long(M.F.size()), 2 * (NI - 1) * (NJ - 1));
    for (const auto& F : M.F)
        for (long Index : F) ASSERT_TRUE(Index >= 1 && Index <= NI * NJ) << Index;
}

struct MethodCase {
    int Method;
    const char* Name;
};
void PrintTo(const MethodCase& C, std::ostream* Os) { *Os << "ClothMethod " << C.Method << " (" << C.Name << ")"; }

class HostDrape : public ::testing::TestWithParam<MethodCase> {};

// A few hundred steps on the example: the sheet falls, partly drapes over
// the dome and the ridge, and both meshes describe what happened.
TEST_P(HostDrape, SheetFallsOntoTheReliefAndBothMeshesAreWritten)
{
    const MethodCase C = GetParam();
    TTempDir Dir;
    const std::string Example = e2e::ReadFile(e2e::ExamplePath());
    const std::string Settings = Dir.File("method.ini");
    e2e::WriteFile(Settings, e2e::WithValues(Example, {{"ClothMethod", std::to_string(C.Method)}}));
    const int Steps = 400;
    const HostRun R = RunHost(Dir, {"--settings", Settings, "--steps", std::to_string(Steps), "--obj",
                                    Dir.File("sheet.obj"), "--relief-obj", Dir.File("relief.obj")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "") << "no progress bar and no message when stderr is no terminal";
    EXPECT_NE(R.Out.find("Steps:         400, " + std::string(C.Name) + " (ClothMethod " +
                         std::to_string(C.Method) + ")"),
              std::string::npos)
        << R.Out;

    const e2e::ObjMesh Sheet = e2e::ReadObj(Dir.File("sheet.obj"));
    ExpectGridMesh(Sheet, 33, 33);
    const e2e::ObjMesh Relief = e2e::ReadObj(Dir.File("relief.obj"));
    ExpectGridMesh(Relief, 256, 256);
    if (HasFatalFailure() || Sheet.V.size() != 33 * 33 || Relief.V.size() != 256 * 256) return;

    // The relief mesh: sample [x][y] at the start of its contact cell, with
    // the height that the settings line gives.
    const std::vector<double> H = e2e::HeightsOfSettings(Example);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const TDbl3D& V = Relief.V[size_t(x) + 256 * size_t(y)];
            ASSERT_EQ(V.x, (x - 127) / 128.0);
            ASSERT_EQ(V.y, (y - 127) / 128.0);
            ASSERT_EQ(V.z, H[size_t(x) * 256 + y]) << x << "," << y;
            ASSERT_EQ(e2e::Cell(V.x), x);
            ASSERT_EQ(e2e::Cell(V.y), y);
        }

    // Fallen: nothing above the start height, the sheet as a whole well
    // below it, and particles resting exactly on the heights of their cells.
    double SumZ = 0, Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    int OnRelief = 0;
    for (const TDbl3D& V : Sheet.V) {
        EXPECT_LE(V.z, 1.0);
        SumZ += V.z;
        const double P[3] = {V.x, V.y, V.z};
        for (int d = 0; d < 3; ++d) Lo[d] = std::min(Lo[d], P[d]), Hi[d] = std::max(Hi[d], P[d]);
        const int ix = e2e::Cell(V.x), iy = e2e::Cell(V.y);
        ASSERT_TRUE(ix >= 0 && iy >= 0) << "the example's sheet stays over the relief";
        if (V.z == H[size_t(ix) * 256 + iy]) ++OnRelief;
    }
    EXPECT_LT(SumZ / Sheet.V.size(), 1.0 - 0.3);
    EXPECT_GT(OnRelief, 0);
    EXPECT_LT(OnRelief, 33 * 33) << "after 400 steps the sheet is still draping";

    // The summary agrees with the mesh.
    int Resting = -1;
    char Of[16] = "";
    ASSERT_EQ(std::sscanf(LineAfter(R.Out, "Resting:").c_str(), " %d of %15s", &Resting, Of), 2) << R.Out;
    EXPECT_EQ(std::string(Of), "1089");
    EXPECT_EQ(Resting, OnRelief);
    double Box[6];
    ASSERT_EQ(std::sscanf(LineAfter(R.Out, "Bounding box:").c_str(), " x %lf .. %lf, y %lf .. %lf, z %lf .. %lf",
                          &Box[0], &Box[1], &Box[2], &Box[3], &Box[4], &Box[5]),
              6)
        << R.Out;
    for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(Box[2 * d], Lo[d], 1e-6);
        EXPECT_NEAR(Box[2 * d + 1], Hi[d], 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, HostDrape,
                         ::testing::Values(MethodCase{0, "semi-implicit Euler"}, MethodCase{1, "Heun two-stage"},
                                           MethodCase{2, "Runge-Kutta four-stage"}),
                         [](const auto& Info) { return "ClothMethod" + std::to_string(Info.param.Method); });

// The registration record as the host prints it; the calendar date names
// the same instant as the day count.
TEST(HostReport, PrintsNameRegistrationAndDateAsCalendarTime)
{
    TTempDir Dir;
    const HostRun R = RunHost(Dir, {"--steps", "0"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("Display name:  \"Tessora\",53\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("kind KD7, identifier -TSRA, name PG_Tessora, zero 0"), std::string::npos) << R.Out;
    const std::string Token = LineAfter(R.Out, "               token ");
    EXPECT_EQ(Token.size(), 32u) << R.Out;
    for (char c : Token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << Token;
    double Date = 0;
    int Y, Mo, D, H, Mi, S, Ms;
    char Tail[32] = "";
    ASSERT_EQ(std::sscanf(LineAfter(R.Out, "               date ").c_str(), "%lf (%4d-%2d-%2d %2d:%2d:%2d.%3d); %31[^\n]",
                          &Date, &Y, &Mo, &D, &H, &Mi, &S, &Ms, Tail),
              9)
        << R.Out;
    EXPECT_EQ(std::string(Tail), "returns false");
    // Days from 1899-12-30 to the printed calendar day.
    auto DaysFromCivil = [](long long y, long long m, long long d) {
        y -= m <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
        const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 25569;
    };
    const long long Day = DaysFromCivil(Y, Mo, D);
    const double Milli = ((H * 60.0 + Mi) * 60 + S) * 1000 + Ms;
    EXPECT_NEAR(double(Day) + Milli / 86400000.0, Date, 0.5 / 86400000.0 + 1e-9);
}

// Without a settings file: the library's defaults and the host's own fill,
// a flat floor at -1, with the flat sheet laid at the requested height.
TEST(HostReport, WithoutSettingsTheDefaultsAndTheHostFillApply)
{
    TTempDir Dir;
    const HostRun R = RunHost(Dir, {"--steps", "0", "--sheet-z", "0.25", "--obj", Dir.File("sheet.obj"),
                                    "--relief-obj", Dir.File("relief.obj")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("ClothK0 0.15, ClothK1 0.25, ClothC 5, ClothT0 2000, ClothMethod 0"), std::string::npos)
        << R.Out;
    const e2e::ObjMesh Sheet = e2e::ReadObj(Dir.File("sheet.obj"));
    ExpectGridMesh(Sheet, 33, 33);
    ASSERT_EQ(Sheet.V.size(), 33u * 33u);
    for (const TDbl3D& V : Sheet.V) EXPECT_EQ(V.z, 0.25);
    // Grid point (0, 0) at the corner of largest x and y; (32, 32) opposite.
    EXPECT_EQ(Sheet.V[0].x, 0.9921875);
    EXPECT_EQ(Sheet.V[0].y, 0.9921875);
    EXPECT_EQ(Sheet.V[33 * 33 - 1].x, -0.9921875);
    EXPECT_EQ(Sheet.V[33 * 33 - 1].y, -0.9921875);
    const e2e::ObjMesh Relief = e2e::ReadObj(Dir.File("relief.obj"));
    ASSERT_EQ(Relief.Error, "");
    for (const TDbl3D& V : Relief.V) ASSERT_EQ(V.z, -1.0);
}

// Rows that the file leaves out keep the host's fill; the others come
// from the file.
TEST(HostReport, RowsMissingFromTheFileKeepTheHostFill)
{
    TTempDir Dir;
    const std::string Example = e2e::ReadFile(e2e::ExamplePath());
    const std::string Half = e2e::WithoutHeightRows(Example, 128);
    e2e::WriteFile(Dir.File("half.ini"), Half);
    const HostRun R = RunHost(Dir, {"--settings", Dir.File("half.ini"), "--steps", "0", "--relief-obj",
                                    Dir.File("relief.obj")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    const e2e::ObjMesh Relief = e2e::ReadObj(Dir.File("relief.obj"));
    ASSERT_EQ(Relief.Error, "");
    ASSERT_EQ(Relief.V.size(), 256u * 256u);
    const std::vector<double> H = e2e::HeightsOfSettings(Example);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(Relief.V[size_t(x) + 256 * size_t(y)].z, y < 128 ? H[size_t(x) * 256 + y] : -1.0)
                << x << "," << y;
}

TEST(HostReport, HelpShowsUsage)
{
    TTempDir Dir;
    const HostRun R = RunHost(Dir, {"--help"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out.rfind("usage: tessora-host [--settings FILE] [--library PATH] [--steps N]", 0), 0u) << R.Out;
}

// Each mistake stops the host with a message that names it, before any
// output file is created where that is possible.
TEST(HostErrors, BadInputGivesMessageAndNonZeroExit)
{
    TTempDir Dir;
    mkdir((Dir.File("adir")).c_str(), 0755);
    const std::string Example = e2e::ExamplePath();
    const std::string Out = Dir.File("out.obj");
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Says;
    };
    const Case Cases[] = {
        {{"--bogus"}, 2, {"unknown argument '--bogus'", "--help"}},
        {{"--steps"}, 2, {"option --steps needs a value"}},
        {{"--steps", "many"}, 2, {"--steps needs a whole number", "'many'"}},
        {{"--steps", "-5"}, 2, {"--steps needs a whole number", "'-5'"}},
        {{"--sheet-z", "high"}, 2, {"--sheet-z needs a finite number", "'high'"}},
        {{"--sheet-z", "inf"}, 2, {"--sheet-z needs a finite number"}},
        {{"--settings", Dir.File("missing.ini"), "--obj", Out}, 1,
         {"settings file " + Dir.File("missing.ini") + ": No such file or directory"}},
        {{"--settings", Dir.File("adir"), "--obj", Out}, 1, {"settings file " + Dir.File("adir") + ": not a regular file"}},
        {{"--library", Dir.File("nolib.so"), "--obj", Out}, 1,
         {"cannot load " + Dir.File("nolib.so"), "No such file or directory"}},
        {{"--library", Example}, 1, {"cannot load " + Example + ": ", "ELF"}},
        {{"--settings", Example, "--obj", Dir.File("nodir/sheet.obj")}, 1,
         {"cannot write " + Dir.File("nodir/sheet.obj") + ": No such file or directory"}},
        {{"--steps", "1", "--relief-obj", "/dev/full"}, 1, {"cannot write /dev/full: No space left on device"}},
    };
    for (const Case& C : Cases) {
        std::string Line;
        for (const auto& A : C.Args) Line += A + " ";
        SCOPED_TRACE(Line);
        std::remove(Out.c_str());
        const HostRun R = RunHost(Dir, C.Args);
        EXPECT_EQ(R.Status, C.Status) << R.Err;
        for (const auto& S : C.Says) EXPECT_NE(R.Err.find(S), std::string::npos) << R.Err;
        EXPECT_EQ(R.Err.rfind("tessora-host: ", 0), 0u) << R.Err;
        EXPECT_FALSE(Exists(Out));
    }
}

}  // namespace
