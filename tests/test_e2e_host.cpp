// The reference host run as a user runs it: on the example settings with
// each integration method, without settings, with the mistakes a user
// makes on the command line, with outputs that cannot be written, with
// interrupts, with files that the library reads as empty, with results that
// are not numbers and with memory running out.  No failed run may change a
// file that was there before it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "host/TessoraHost.h"
#include "support/Locks.h"
#include "support/ObjReader.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

struct HostRun {
    int Status = -1;  // exit status, or -1 when the program did not exit normally
    int Signal = 0;   // the signal that ended it, if one did
    std::string Out, Err;
};

// How the host is started.  Standard output and standard error go to
// host.out and host.err in the test's directory unless Stdout names another
// file for standard output.
struct HostCall {
    std::vector<std::string> Args;
    std::vector<std::string> Env;  // NAME=value, added to the test's environment
    std::string Stdout;
    long FileSizeLimit = 0;     // the largest file the host may write, 0 for no limit
    int Umask = -1;             // the host's umask; -1 keeps the test's
    bool Unprivileged = false;  // run as nobody when the test runs as root

    HostCall(std::vector<std::string> A = {}, std::vector<std::string> E = {}) : Args(std::move(A)), Env(std::move(E))
    {
    }
};

constexpr uid_t kNobody = 65534;

pid_t StartHost(const TempDir& Dir, const HostCall& C)
{
    std::vector<std::string> All = {TESSORA_HOST_PATH};
    All.insert(All.end(), C.Args.begin(), C.Args.end());
    std::vector<char*> Argv;
    for (auto& A : All) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    std::vector<std::string> EnvText = C.Env;
    std::vector<char*> Envp;
    for (char** E = environ; *E; ++E) Envp.push_back(*E);
    for (auto& E : EnvText) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    const std::string OutPath = C.Stdout.empty() ? Dir.File("host.out") : C.Stdout;
    const std::string ErrPath = Dir.File("host.err");
    const bool Drop = C.Unprivileged && geteuid() == 0;

    const pid_t Pid = fork();
    if (Pid != 0) return Pid;
    // The child: only calls that are safe after a fork.
    const int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Out < 0 || Err < 0 || dup2(Out, 1) < 0 || dup2(Err, 2) < 0) _exit(126);
    // The test runner may ignore these (a background job does).
    for (int S : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) signal(S, SIG_DFL);
    sigset_t None;
    sigemptyset(&None);
    sigprocmask(SIG_SETMASK, &None, nullptr);
    if (C.FileSizeLimit > 0) {
        // Writes beyond the limit fail with EFBIG, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit L = {rlim_t(C.FileSizeLimit), rlim_t(C.FileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &L) != 0) _exit(126);
    }
    if (C.Umask >= 0) umask(mode_t(C.Umask));
    if (Drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
    execve(Argv[0], Argv.data(), Envp.data());
    _exit(127);
}

HostRun WaitHost(const TempDir& Dir, pid_t Pid, const HostCall& C)
{
    HostRun R;
    if (Pid < 0) return R;
    int WStatus = 0;
    if (waitpid(Pid, &WStatus, 0) != Pid) return R;
    if (WIFEXITED(WStatus)) R.Status = WEXITSTATUS(WStatus);
    if (WIFSIGNALED(WStatus)) R.Signal = WTERMSIG(WStatus);
    if (C.Stdout.empty()) R.Out = ReadFile(Dir.File("host.out"));
    R.Err = ReadFile(Dir.File("host.err"));
    return R;
}

HostRun RunHost(const TempDir& Dir, const HostCall& C) { return WaitHost(Dir, StartHost(Dir, C), C); }
HostRun RunHost(const TempDir& Dir, const std::vector<std::string>& Args) { return RunHost(Dir, HostCall{Args}); }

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

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// The names in a directory but the host's own standard output and error,
// so that a temporary file left behind shows.
std::set<std::string> Listing(const std::string& Path)
{
    std::set<std::string> Names;
    if (DIR* D = opendir(Path.c_str())) {
        while (const dirent* E = readdir(D)) {
            const std::string N = E->d_name;
            if (N != "." && N != ".." && N != "host.out" && N != "host.err") Names.insert(N);
        }
        closedir(D);
    }
    return Names;
}

struct stat StatOf(const std::string& Path)
{
    struct stat St;
    std::memset(&St, 0, sizeof St);
    if (stat(Path.c_str(), &St) != 0) St.st_mode = 0;
    return St;
}

// Every face of a grid mesh of NI x NJ points: two triangles per cell,
// indices within the vertices.
void ExpectGridMesh(const ObjMesh& M, long NI, long NJ)
{
    ASSERT_EQ(M.Error, "");
    EXPECT_EQ(long(M.V.size()), NI * NJ);
    EXPECT_EQ(long(M.F.size()), 2 * (NI - 1) * (NJ - 1));
    for (const auto& F : M.F)
        for (long Index : F) ASSERT_TRUE(Index >= 1 && Index <= NI * NJ) << Index;
}

struct DrapeCase {
    int Method;
    const char* Name;
    int TouchLock;
};
void PrintTo(const DrapeCase& C, std::ostream* Os)
{
    *Os << "ClothMethod " << C.Method << " (" << C.Name << "), SheetTouchLock " << C.TouchLock;
}

class HostDrape : public ::testing::TestWithParam<DrapeCase> {};

// A few hundred steps on the example: the sheet falls, partly drapes over
// the dome and the ridge, and both meshes describe what happened.  Without
// the touch lock the particles that touch sink a little below the relief
// in every step, and still count as resting on it.
TEST_P(HostDrape, SheetFallsOntoTheReliefAndBothMeshesAreWritten)
{
    const DrapeCase C = GetParam();
    TempDir Dir;
    const std::string Example = ReadFile(ExamplePath());
    const std::string Settings = Dir.File("method.ini");
    WriteFile(Settings, WithValues(Example, {{"ClothMethod", std::to_string(C.Method)},
                                                       {"SheetTouchLock", std::to_string(C.TouchLock)}}));
    const int Steps = 400;
    const HostRun R = RunHost(Dir, {"--settings", Settings, "--steps", std::to_string(Steps), "--obj",
                                    Dir.File("sheet.obj"), "--relief-obj", Dir.File("relief.obj")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "") << "no progress bar and no message when stderr is no terminal";
    EXPECT_TRUE(Contains(R.Out, "Steps:         400, " + std::string(C.Name) + " (ClothMethod " +
                                    std::to_string(C.Method) + ")"))
        << R.Out;
    EXPECT_EQ(Listing(Dir.Path), (std::set<std::string>{"method.ini", "sheet.obj", "relief.obj"}));

    const ObjMesh Sheet = ReadObj(Dir.File("sheet.obj"));
    ExpectGridMesh(Sheet, 33, 33);
    const ObjMesh Relief = ReadObj(Dir.File("relief.obj"));
    ExpectGridMesh(Relief, 256, 256);
    if (HasFatalFailure() || Sheet.V.size() != 33 * 33 || Relief.V.size() != 256 * 256) return;

    // The relief mesh: sample [x][y] at the start of its contact cell, with
    // the height that the settings line gives.
    const std::vector<double> H = HeightsOfSettings(Example);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const TDbl3D& V = Relief.V[IJ_PLANE(x, y, 256)];
            ASSERT_EQ(V.x, (x - 127) / 128.0);
            ASSERT_EQ(V.y, (y - 127) / 128.0);
            ASSERT_EQ(V.z, H[size_t(x) * 256 + y]) << x << "," << y;
            ASSERT_EQ(HostReliefCell(V.x), x);
            ASSERT_EQ(HostReliefCell(V.y), y);
        }

    // Fallen: nothing above the start height, the sheet as a whole well
    // below it, and particles resting on or just below the heights of their
    // cells (a free particle that reached the relief in the last step is
    // set onto it only by the next one).
    double SumZ = 0, Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    int OnRelief = 0, Below = 0;
    for (const TDbl3D& V : Sheet.V) {
        EXPECT_LE(V.z, 1.0);
        SumZ += V.z;
        const double P[3] = {V.x, V.y, V.z};
        for (int d = 0; d < 3; ++d) Lo[d] = std::min(Lo[d], P[d]), Hi[d] = std::max(Hi[d], P[d]);
        const int ix = HostReliefCell(V.x), iy = HostReliefCell(V.y);
        ASSERT_TRUE(ix >= 0 && iy >= 0) << "the example's sheet stays over the relief";
        const double h = H[size_t(ix) * 256 + iy];
        if (!(V.z > h)) ++OnRelief;
        if (V.z < h) ++Below;
    }
    EXPECT_LT(SumZ / Sheet.V.size(), 1.0 - 0.3);
    EXPECT_GT(OnRelief, 0);
    EXPECT_LT(OnRelief, 33 * 33) << "after 400 steps the sheet is still draping";
    if (!C.TouchLock) {
        EXPECT_GT(Below, 0) << "a free particle on the relief sinks a little in each step";
    }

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
                         ::testing::Values(DrapeCase{0, "semi-implicit Euler", 1}, DrapeCase{1, "Heun two-stage", 1},
                                           DrapeCase{2, "Runge-Kutta four-stage", 1},
                                           DrapeCase{0, "semi-implicit Euler", 0}),
                         [](const auto& Info) {
                             return "ClothMethod" + std::to_string(Info.param.Method) + "TouchLock" +
                                    std::to_string(Info.param.TouchLock);
                         });

// The registration record as the host prints it; the calendar date names
// the same instant as the day count.
TEST(HostReport, PrintsNameRegistrationAndDateAsCalendarTime)
{
    TempDir Dir;
    const HostRun R = RunHost(Dir, {"--steps", "0"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(Contains(R.Out, "Display name:  \"Tessora\",53\n")) << R.Out;
    EXPECT_TRUE(Contains(R.Out, "kind KD7, identifier -TSRA, name PG_Tessora, zero 0")) << R.Out;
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
    TempDir Dir;
    const HostRun R = RunHost(Dir, {"--steps", "0", "--sheet-z", "0.25", "--obj", Dir.File("sheet.obj"),
                                    "--relief-obj", Dir.File("relief.obj")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(Contains(R.Out, "ClothK0 0.15, ClothK1 0.25, ClothC 5, ClothT0 2000, ClothMethod 0")) << R.Out;
    const ObjMesh Sheet = ReadObj(Dir.File("sheet.obj"));
    ExpectGridMesh(Sheet, 33, 33);
    ASSERT_EQ(Sheet.V.size(), 33u * 33u);
    for (const TDbl3D& V : Sheet.V) EXPECT_EQ(V.z, 0.25);
    // Grid point (0, 0) at the corner of largest x and y; (32, 32) opposite.
    EXPECT_EQ(Sheet.V[IJ_PLANE(0, 0, 33)].x, 0.9921875);
    EXPECT_EQ(Sheet.V[IJ_PLANE(0, 0, 33)].y, 0.9921875);
    EXPECT_EQ(Sheet.V[IJ_PLANE(32, 32, 33)].x, -0.9921875);
    EXPECT_EQ(Sheet.V[IJ_PLANE(32, 32, 33)].y, -0.9921875);
    const ObjMesh Relief = ReadObj(Dir.File("relief.obj"));
    ASSERT_EQ(Relief.Error, "");
    for (const TDbl3D& V : Relief.V) ASSERT_EQ(V.z, -1.0);
}

// Rows that the file leaves out keep the host's fill; the others come
// from the file.
TEST(HostReport, RowsMissingFromTheFileKeepTheHostFill)
{
    TempDir Dir;
    const std::string Example = ReadFile(ExamplePath());
    const std::string Half = WithoutHeightRows(Example, 128);
    WriteFile(Dir.File("half.ini"), Half);
    const HostRun R = RunHost(Dir, {"--settings", Dir.File("half.ini"), "--steps", "0", "--relief-obj",
                                    Dir.File("relief.obj")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    const ObjMesh Relief = ReadObj(Dir.File("relief.obj"));
    ASSERT_EQ(Relief.Error, "");
    ASSERT_EQ(Relief.V.size(), 256u * 256u);
    const std::vector<double> H = HeightsOfSettings(Example);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(Relief.V[IJ_PLANE(x, y, 256)].z, y < 128 ? H[size_t(x) * 256 + y] : -1.0)
                << x << "," << y;
}

// Without the touch lock a sheet that lies on the floor keeps sinking into
// it by a step's fall and being set back: it rests there all the same.
TEST(HostReport, ASheetOnTheReliefRestsWithoutTheTouchLock)
{
    TempDir Dir;
    WriteFile(Dir.File("free.ini"), "[Setup]\nSheetTouchLock=0\n");
    const HostRun R = RunHost(Dir, {"--settings", Dir.File("free.ini"), "--sheet-z", "-0.99", "--steps", "200"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(LineAfter(R.Out, "Resting:"), "       1089 of 1089 particles on the relief (0 locked)") << R.Out;
}

TEST(HostReport, HelpShowsUsage)
{
    TempDir Dir;
    const HostRun R = RunHost(Dir, {"--help"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out.rfind("usage: tessora-host [--settings FILE] [--library PATH] [--steps N]", 0), 0u) << R.Out;
}

// Settings such as huge scales give positions that are not numbers: the
// summary counts them, the bounding box covers the others, and a warning
// says what the mesh holds.  Huge stiffnesses make the free part of a
// draping sheet blow up while the locked part stays where it came to rest.
TEST(HostReport, ParticlesThatAreNotNumbersAreCountedAndLeftOutOfTheBox)
{
    struct Case {
        const char* Name;
        std::string Settings;
        const char* Steps;
        bool All;
    };
    const std::string Example = ReadFile(ExamplePath());
    const Case Cases[] = {
        {"a sheet laid out beyond the largest double", "[Setup]\nSheetScaleW=1e308\nSheetOffsetX=1e308\n", "0", true},
        {"the free part of a draping sheet blown up",
         WithValues(Example, {{"ClothK0", "1e308"}, {"ClothK1", "1e308"}}), "300", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Dir;
        WriteFile(Dir.File("s.ini"), C.Settings);
        const HostRun R =
            RunHost(Dir, {"--settings", Dir.File("s.ini"), "--steps", C.Steps, "--obj", Dir.File("sheet.obj")});
        ASSERT_EQ(R.Status, 0) << R.Err;
        const ObjMesh Sheet = ReadObj(Dir.File("sheet.obj"));
        ExpectGridMesh(Sheet, 33, 33);
        int NonFinite = 0;
        double Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const TDbl3D& V : Sheet.V) {
            const double P[3] = {V.x, V.y, V.z};
            if (!std::isfinite(V.x) || !std::isfinite(V.y) || !std::isfinite(V.z)) {
                ++NonFinite;
                continue;
            }
            for (int d = 0; d < 3; ++d) Lo[d] = std::min(Lo[d], P[d]), Hi[d] = std::max(Hi[d], P[d]);
        }
        if (C.All)
            ASSERT_EQ(NonFinite, 1089);
        else
            ASSERT_TRUE(NonFinite > 0 && NonFinite < 1089) << NonFinite;
        EXPECT_EQ(LineAfter(R.Out, "Non-finite:"), "    " + std::to_string(NonFinite) +
                                                      " of 1089 particles have a coordinate that is infinite or NaN")
            << R.Out;
        EXPECT_TRUE(Contains(R.Err, "warning: the sheet mesh " + Dir.File("sheet.obj") + " holds " +
                                        std::to_string(NonFinite) + " vertices with coordinates that are infinite"))
            << R.Err;
        const std::string BoxLine = LineAfter(R.Out, "Bounding box:");
        EXPECT_FALSE(Contains(BoxLine, "inf")) << BoxLine;
        if (C.All) {
            EXPECT_EQ(BoxLine, "  none, no particle has finite coordinates");
            continue;
        }
        double Box[6];
        ASSERT_EQ(std::sscanf(BoxLine.c_str(), " x %lf .. %lf, y %lf .. %lf, z %lf .. %lf", &Box[0], &Box[1], &Box[2],
                              &Box[3], &Box[4], &Box[5]),
                  6)
            << R.Out;
        for (int d = 0; d < 3; ++d) {
            EXPECT_NEAR(Box[2 * d], Lo[d], 1e-6);
            EXPECT_NEAR(Box[2 * d + 1], Hi[d], 1e-6);
        }
        EXPECT_TRUE(Contains(BoxLine, "(of the finite particles)")) << BoxLine;
    }
}

// A file that the library will read as empty gives a warning that names
// the first bad byte; the run goes on with what the library makes of it,
// its defaults.  A well-formed file in either encoding gives no warning.
TEST(HostReport, SettingsFileReadAsEmptyIsNamedWithItsFirstBadByte)
{
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Warns;  // empty for none
    };
    const std::string Body = "[Setup]\nClothK0=0.2\n";
    const std::string Le = Utf16Bytes(u"[Setup]\nClothK0=0.2\n", false);
    const Case Cases[] = {
        {"a latin-1 byte in a comment", Body + "; caf\xE9\n",
         "is not well-formed UTF-8: the first bad byte is at offset 25"},
        {"UTF-16 with an odd byte count", Le + "\n",
         "is not well-formed UTF-16 (little-endian by its byte-order mark): the first bad byte is at offset " +
             std::to_string(Le.size())},
        {"UTF-16 with a lone surrogate", Utf16Bytes(u"[Setup]\nClothK0=0.2\n;\xDC00\n", true),
         "is not well-formed UTF-16 (big-endian by its byte-order mark): the first bad byte is at offset 44"},
        {"well-formed UTF-8", Body + "; caf\xC3\xA9\n", ""},
        {"well-formed UTF-16", Le, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Dir;
        const std::string Path = Dir.Write("s.ini", C.Bytes);
        const HostRun R = RunHost(Dir, {"--settings", Path, "--steps", "0"});
        ASSERT_EQ(R.Status, 0) << R.Err;
        if (C.Warns.empty()) {
            EXPECT_EQ(R.Err, "");
            EXPECT_TRUE(Contains(R.Out, "ClothK0 0.2,")) << R.Out;
        } else {
            EXPECT_EQ(R.Err, "tessora-host: warning: settings file " + Path + " " + C.Warns +
                                 "; the library reads the file as empty and runs on its defaults\n");
            EXPECT_TRUE(Contains(R.Out, "ClothK0 0.15,")) << R.Out;
        }
    }
}

// Whether the host can be run as nobody: as root, for the cases that need
// permissions to bite; otherwise as the test's own user.
bool UnprivilegedRunsPossible(const std::string& Dir)
{
    if (geteuid() != 0) return true;
    const pid_t Pid = fork();
    if (Pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        const bool Ok = access(TESSORA_HOST_PATH, X_OK) == 0 && access(TESSORA_LIBRARY_PATH, R_OK) == 0 &&
                        access(Dir.c_str(), W_OK | X_OK) == 0;
        _exit(Ok ? 0 : 1);
    }
    int WStatus = 0;
    return Pid > 0 && waitpid(Pid, &WStatus, 0) == Pid && WIFEXITED(WStatus) && WEXITSTATUS(WStatus) == 0;
}

// Each mistake stops the host with a message that names it, and leaves
// every file that was there as it was, and no temporary file behind: the
// outputs, which each run finds filled with earlier contents, and the
// settings file.  Command lines that name one file twice are refused
// before the library is even loaded (whose path here leads nowhere).
TEST(HostErrors, FailedRunsGiveAMessageAndLeaveEveryFileAsItWas)
{
    TempDir Dir;
    chmod(Dir.Path.c_str(), 0777);  // for the cases run as nobody
    const std::string Example = ExamplePath();
    const std::string Sheet = Dir.File("sheet.obj"), Relief = Dir.File("relief.obj");
    const std::string Settings = Dir.Write("s.ini", ReadFile(Example));
    const std::string BadName = Dir.Write("bad\xE9.ini", ReadFile(Example));
    mkdir(Dir.File("adir").c_str(), 0755);
    ASSERT_EQ(symlink("s.ini", Dir.File("settings-link").c_str()), 0);
    ASSERT_EQ(link(Settings.c_str(), Dir.File("hard.ini").c_str()), 0);
    ASSERT_EQ(symlink("relief.obj", Dir.File("relief-link").c_str()), 0);
    ASSERT_EQ(symlink(".", Dir.File("here").c_str()), 0);
    const std::string ReadOnly = Dir.Write("read-only.obj", "earlier read-only\n");
    chmod(ReadOnly.c_str(), 0444);
    mkdir(Dir.File("closed").c_str(), 0755);
    const std::string InClosed = Dir.Write("closed/sheet.obj", "earlier in closed\n");
    chmod(InClosed.c_str(), 0666);
    chmod(Dir.File("closed").c_str(), 0555);
    const std::string NoLib = Dir.File("nolib.so");
    const bool Unprivileged = UnprivilegedRunsPossible(Dir.Path);

    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::vector<std::string> Says;
        HostCall How = HostCall();
        bool LockSettings = false;  // another process holds a write lock on s.ini
    };
    auto Limited = [](long Bytes) {
        HostCall H;
        H.FileSizeLimit = Bytes;
        return H;
    };
    auto StdoutTo = [](const std::string& Path) {
        HostCall H;
        H.Stdout = Path;
        return H;
    };
    auto AsNobody = [] {
        HostCall H;
        H.Unprivileged = true;
        return H;
    };
    const Case Cases[] = {
        // The command line.
        {{"--bogus"}, 2, {"unknown argument '--bogus'", "--help"}},
        {{"--steps"}, 2, {"option --steps needs a value"}},
        {{"--steps", "many"}, 2, {"--steps needs a whole number", "'many'"}},
        {{"--steps", "-5"}, 2, {"--steps needs a whole number", "'-5'"}},
        {{"--sheet-z", "high"}, 2, {"--sheet-z needs a finite number", "'high'"}},
        {{"--sheet-z", "inf"}, 2, {"--sheet-z needs a finite number"}},
        // One file named twice, however it is spelt.
        {{"--library", NoLib, "--settings", Settings, "--obj", Settings}, 2,
         {"--obj " + Settings + " is the settings file"}},
        {{"--library", NoLib, "--settings", Settings, "--relief-obj", Dir.File("settings-link")}, 2,
         {"--relief-obj " + Dir.File("settings-link") + " is the settings file"}},
        {{"--library", NoLib, "--settings", Dir.File("hard.ini"), "--obj", Settings}, 2, {"is the settings file"}},
        {{"--library", NoLib, "--obj", Sheet, "--relief-obj", Sheet}, 2,
         {"--obj " + Sheet + " and --relief-obj " + Sheet + " name the same file"}},
        {{"--library", NoLib, "--obj", Dir.File("relief-link"), "--relief-obj", Relief}, 2, {"name the same file"}},
        {{"--library", NoLib, "--obj", Dir.File("new.obj"), "--relief-obj", Dir.File("here/./new.obj")}, 2,
         {"name the same file"}},
        {{"--library", NoLib, "--obj", Dir.File("host.out")}, 2,
         {"--obj " + Dir.File("host.out") + " is the file that standard output goes to"}},
        // Inputs.
        {{"--settings", Dir.File("missing.ini"), "--obj", Sheet}, 1,
         {"settings file " + Dir.File("missing.ini") + ": No such file or directory"}},
        {{"--settings", Dir.File("adir"), "--obj", Sheet}, 1,
         {"settings file " + Dir.File("adir") + ": not a regular file"}},
        {{"--settings", BadName, "--obj", Sheet}, 1, {"settings path " + BadName + " is not valid UTF-8"}},
        {{"--settings", Settings, "--obj", Sheet, "--relief-obj", Relief}, 1,
         {"set-up laid out no sheet", "locked by another program"}, {}, true},
        {{"--library", NoLib, "--obj", Sheet}, 1, {"cannot load " + NoLib, "No such file or directory"}},
        {{"--library", Example, "--relief-obj", Relief}, 1, {"cannot load " + Example + ": ", "ELF"}},
        // Outputs.
        {{"--settings", Settings, "--obj", Sheet, "--relief-obj", Dir.File("nodir/relief.obj")}, 1,
         {"cannot write " + Dir.File("nodir/relief.obj") + ": No such file or directory"}},
        {{"--obj", Sheet, "--relief-obj", Dir.File("adir")}, 1,
         {"cannot write " + Dir.File("adir") + ": Is a directory"}},
        {{"--steps", "1", "--obj", Sheet, "--relief-obj", "/dev/full"}, 1,
         {"cannot write /dev/full: No space left on device"}},
        {{"--steps", "1", "--obj", Sheet, "--relief-obj", Relief}, 1, {"cannot write " + Relief + ": File too large"},
         Limited(200000)},
        {{"--steps", "1", "--obj", Sheet, "--relief-obj", Relief}, 1,
         {"cannot write standard output: No space left on device"}, StdoutTo("/dev/full")},
        {{"--steps", "1", "--obj", ReadOnly}, 1, {"cannot write " + ReadOnly + ": Permission denied"},
         AsNobody()},
        {{"--steps", "1", "--obj", InClosed}, 1,
         {"cannot write " + InClosed + ": cannot create a temporary file in " + Dir.File("closed") +
          ": Permission denied"},
         AsNobody()},
    };
    const std::string SettingsText = ReadFile(Settings);
    for (const Case& C : Cases) {
        std::string Line;
        for (const auto& A : C.Args) Line += A + " ";
        SCOPED_TRACE(Line);
        if (C.How.Unprivileged && !Unprivileged) continue;  // nobody cannot reach the build
        WriteFile(Sheet, "earlier sheet\n");
        WriteFile(Relief, "earlier relief\n");
        const std::set<std::string> Before = Listing(Dir.Path);
        HostCall How = C.How;
        How.Args = C.Args;
        std::unique_ptr<TLockedInChild> Lock;
        if (C.LockSettings) {
            Lock = std::make_unique<TLockedInChild>(Settings, TLockKind::FlockExclusive);
            ASSERT_TRUE(Lock->Locked);
        }
        const HostRun R = RunHost(Dir, How);
        Lock.reset();
        EXPECT_EQ(R.Status, C.Status) << R.Err;
        for (const auto& S : C.Says) EXPECT_TRUE(Contains(R.Err, S)) << R.Err;
        EXPECT_EQ(R.Err.rfind("tessora-host: ", 0), 0u) << R.Err;
        EXPECT_EQ(ReadFile(Sheet), "earlier sheet\n");
        EXPECT_EQ(ReadFile(Relief), "earlier relief\n");
        EXPECT_EQ(ReadFile(Settings), SettingsText);
        EXPECT_EQ(ReadFile(ReadOnly), "earlier read-only\n");
        EXPECT_EQ(ReadFile(InClosed), "earlier in closed\n");
        EXPECT_EQ(Listing(Dir.Path), Before);
        EXPECT_EQ(Listing(Dir.File("closed")), std::set<std::string>{"sheet.obj"});
    }
    chmod(Dir.File("closed").c_str(), 0755);
}

// A successful run replaces what the path names and keeps what the user
// set on it: the mode of a file it replaces, the mode a new file would get
// from the umask, a symbolic link (the file it points to is replaced, also
// when it does not exist yet), a device node.
TEST(HostOutputs, ReplaceTheFileAndKeepWhatTheUserSetOnIt)
{
    struct Case {
        const char* Name;
        std::function<void(const TempDir&)> Prepare;
        const char* Target;  // the path the host is given, in the test's directory
        int Umask;
        std::function<void(const TempDir&)> Check;
        std::set<std::string> Listed;  // the directory afterwards
    };
    auto IsSheet = [](const std::string& Path) {
        const ObjMesh M = ReadObj(Path);
        EXPECT_EQ(M.Error, "") << Path;
        EXPECT_EQ(M.V.size(), 33u * 33u) << Path;
    };
    const Case Cases[] = {
        {"a new file takes its mode from the umask", [](const TempDir&) {}, "sheet.obj", 027,
         [&](const TempDir& D) {
             IsSheet(D.File("sheet.obj"));
             EXPECT_EQ(StatOf(D.File("sheet.obj")).st_mode & 07777, 0640u);
         },
         {"sheet.obj"}},
        {"a replaced file keeps its mode",
         [](const TempDir& D) {
             D.Write("sheet.obj", "earlier\n");
             chmod(D.File("sheet.obj").c_str(), 0604);
         },
         "sheet.obj", 077,
         [&](const TempDir& D) {
             IsSheet(D.File("sheet.obj"));
             EXPECT_EQ(StatOf(D.File("sheet.obj")).st_mode & 07777, 0604u);
         },
         {"sheet.obj"}},
        {"a link keeps pointing at the file it names",
         [](const TempDir& D) {
             mkdir(D.File("meshes").c_str(), 0755);
             D.Write("meshes/sheet.obj", "earlier\n");
             EXPECT_EQ(symlink("meshes/sheet.obj", D.File("latest.obj").c_str()), 0);
         },
         "latest.obj", -1,
         [&](const TempDir& D) {
             char To[64] = "";
             EXPECT_EQ(readlink(D.File("latest.obj").c_str(), To, sizeof To - 1), 16);
             EXPECT_STREQ(To, "meshes/sheet.obj");
             IsSheet(D.File("meshes/sheet.obj"));
             EXPECT_EQ(Listing(D.File("meshes")), std::set<std::string>{"sheet.obj"});
         },
         {"latest.obj", "meshes"}},
        {"a link that leads nowhere yet",
         [](const TempDir& D) {
             mkdir(D.File("meshes").c_str(), 0755);
             EXPECT_EQ(symlink("meshes/new.obj", D.File("latest.obj").c_str()), 0);
         },
         "latest.obj", -1,
         [&](const TempDir& D) {
             struct stat St;
             ASSERT_EQ(lstat(D.File("latest.obj").c_str(), &St), 0);
             EXPECT_TRUE(S_ISLNK(St.st_mode));
             IsSheet(D.File("meshes/new.obj"));
         },
         {"latest.obj", "meshes"}},
        {"a device is written, not replaced", [](const TempDir&) {}, "/dev/null", -1,
         [](const TempDir&) {
             const struct stat St = StatOf("/dev/null");
             EXPECT_TRUE(S_ISCHR(St.st_mode));
             EXPECT_EQ(St.st_rdev, makedev(1, 3));
         },
         {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Dir;
        C.Prepare(Dir);
        const std::string Target = C.Target[0] == '/' ? std::string(C.Target) : Dir.File(C.Target);
        HostCall How{{"--steps", "0", "--obj", Target}};
        How.Umask = C.Umask;
        const HostRun R = RunHost(Dir, How);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(Contains(R.Out, "Wrote:         " + Target + " (1089 vertices, 2048 triangles)")) << R.Out;
        C.Check(Dir);
        EXPECT_EQ(Listing(Dir.Path), C.Listed);
    }
}

// A FIFO is written in place for a reader at its other end, and stays a FIFO.
TEST(HostOutputs, AFifoIsWrittenForItsReader)
{
    TempDir Dir;
    const std::string Fifo = Dir.File("mesh.fifo");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
    std::string Received;
    std::thread Reader([&] { Received = ReadFile(Fifo); });
    const HostRun R = RunHost(Dir, {"--steps", "0", "--obj", Fifo});
    Reader.join();
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(S_ISFIFO(StatOf(Fifo).st_mode));
    const std::string Copy = Dir.Write("copy.obj", Received);
    const ObjMesh M = ReadObj(Copy);
    ExpectGridMesh(M, 33, 33);
    EXPECT_EQ(Listing(Dir.Path), (std::set<std::string>{"mesh.fifo", "copy.obj"}));
}

// Waits up to Seconds for Ready; false if it never held.
bool WaitFor(const std::function<bool()>& Ready, double Seconds)
{
    const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Ready()) {
        if (std::chrono::steady_clock::now() > End) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The file's contents, or "" while it cannot be read.
std::string ReadIfThere(const std::string& Path)
{
    try {
        return ReadFile(Path);
    } catch (const std::exception&) {
        return "";
    }
}

std::string ReadProc(pid_t Pid, const char* What) { return ReadIfThere("/proc/" + std::to_string(Pid) + "/" + What); }

// An interrupt stops the run at the next step boundary, or in the middle
// of opening a FIFO that has no reader: the host exits with 128 + the
// signal number, says so, and leaves no temporary file and the earlier
// outputs as they were.
TEST(HostInterrupts, StopTheRunAndLeaveEveryFileAsItWas)
{
    struct Case {
        const char* Name;
        int Signal;
        bool BlockedOnFifo;  // else stepping
    };
    const Case Cases[] = {
        {"SIGINT while stepping", SIGINT, false},
        {"SIGTERM while stepping", SIGTERM, false},
        {"SIGINT while waiting for a FIFO's reader", SIGINT, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir Dir;
        const std::string Sheet = Dir.Write("sheet.obj", "earlier sheet\n");
        const std::string Relief = Dir.Write("relief.obj", "earlier relief\n");
        if (C.BlockedOnFifo) {
            ASSERT_EQ(mkfifo(Dir.File("fifo").c_str(), 0644), 0);
        }
        HostCall How{{"--settings", ExamplePath(), "--steps", "1000000000", "--obj", Sheet, "--relief-obj",
                      C.BlockedOnFifo ? Dir.File("fifo") : Relief}};
        const std::set<std::string> Before = Listing(Dir.Path);
        const pid_t Pid = StartHost(Dir, How);
        ASSERT_GT(Pid, 0);
        bool Ready;
        if (C.BlockedOnFifo) {
            // The library is loaded after the handlers are in place; then
            // the host blocks in open (5 or 295 on i386) on the FIFO.
            Ready = WaitFor([&] { return Contains(ReadProc(Pid, "maps"), "libtessora.so"); }, 60);
            WaitFor([&] {
                const std::string S = ReadProc(Pid, "syscall");
                return S.rfind("5 ", 0) == 0 || S.rfind("295 ", 0) == 0;
            }, 5);
        } else {
            Ready = WaitFor([&] { return Contains(ReadIfThere(Dir.File("host.out")), "Sheet:"); }, 60);
        }
        EXPECT_TRUE(Ready);
        kill(Pid, C.Signal);
        const HostRun R = WaitHost(Dir, Pid, How);
        EXPECT_EQ(R.Signal, 0) << "ended by the signal instead of handling it";
        EXPECT_EQ(R.Status, 128 + C.Signal) << R.Err;
        EXPECT_TRUE(Contains(R.Err, std::string("interrupted by ") + (C.Signal == SIGINT ? "SIGINT" : "SIGTERM")))
            << R.Err;
        EXPECT_FALSE(Contains(R.Out, "Wrote:")) << R.Out;
        EXPECT_EQ(ReadFile(Sheet), "earlier sheet\n");
        EXPECT_EQ(ReadFile(Relief), "earlier relief\n");
        EXPECT_EQ(Listing(Dir.Path), Before);
    }
}

// Running out of memory anywhere, in the host, in the loader or in the
// library, ends the run with a message and exit status 1, never with an
// abort, and leaves the earlier outputs; a run that survives a failed
// allocation gives the same report and meshes as one without.  The Nth
// allocation fails, for every N of a short run.
TEST(HostMemory, EveryFailedAllocationEndsInAMessageOrTheSameResult)
{
#if defined(TESSORA_SANITIZE) || !defined(TESSORA_FAIL_ALLOC_PATH)
    GTEST_SKIP() << "the sanitizer's allocator has to come first among the preloaded libraries";
#else
    TempDir Dir;
    const std::string Sheet = Dir.File("sheet.obj"), Relief = Dir.File("relief.obj");
    const std::vector<std::string> Args = {"--settings", ExamplePath(), "--steps", "1",
                                           "--obj",      Sheet,              "--relief-obj", Relief};
    const std::string Preload = std::string("LD_PRELOAD=") + TESSORA_FAIL_ALLOC_PATH;
    auto Report = [](const std::string& Out) {  // the report without its timing
        std::string Kept, Line;
        std::istringstream In(Out);
        while (std::getline(In, Line))
            if (Line.rfind("Time:", 0) != 0) Kept += Line + "\n";
        return Kept;
    };

    const HostRun Full =
        RunHost(Dir, HostCall{Args, {Preload, "TESSORA_ALLOC_REPORT=" + Dir.File("count"), "TESSORA_FAIL_ALLOC=0"}});
    ASSERT_EQ(Full.Status, 0) << Full.Err;
    const long Count = std::atol(ReadFile(Dir.File("count")).c_str());
    ASSERT_GT(Count, 20) << "the injector does not see the host's allocations";
    std::remove(Dir.File("count").c_str());
    const std::string WantSheet = ReadFile(Sheet), WantRelief = ReadFile(Relief);
    const std::set<std::string> Files = Listing(Dir.Path);

    int Failed = 0;
    for (long N = 1; N <= Count + 2; ++N) {
        SCOPED_TRACE("allocation " + std::to_string(N) + " of " + std::to_string(Count) + " fails");
        WriteFile(Sheet, "earlier sheet\n");
        WriteFile(Relief, "earlier relief\n");
        const HostRun R = RunHost(Dir, HostCall{Args, {Preload, "TESSORA_FAIL_ALLOC=" + std::to_string(N)}});
        ASSERT_EQ(R.Signal, 0) << R.Err;
        ASSERT_TRUE(R.Status == 0 || R.Status == 1) << R.Status << " " << R.Err;
        EXPECT_EQ(Listing(Dir.Path), Files);
        if (R.Status == 1) {
            ++Failed;
            EXPECT_EQ(R.Err.rfind("tessora-host: ", 0), 0u) << R.Err;
            EXPECT_EQ(ReadFile(Sheet), "earlier sheet\n");
            EXPECT_EQ(ReadFile(Relief), "earlier relief\n");
        } else {
            EXPECT_EQ(Report(R.Out), Report(Full.Out));
            EXPECT_TRUE(ReadFile(Sheet) == WantSheet && ReadFile(Relief) == WantRelief);
        }
    }
    EXPECT_GT(Failed, 0) << "no failed allocation was noticed at all";
#endif
}

}  // namespace
