// tessora-host: the reference host.  It loads the library, asks for its
// display name and registration record, sets up a sheet from a settings
// file, runs the cloth for a number of steps, writes the particles back
// into the surface grid and saves the sheet (and, on request, the relief)
// as Wavefront OBJ meshes.
//
// Exit status: 0 on success, 1 when the library, the settings file, the
// set-up or an output file fails, 2 for a bad command line.
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/TessoraHost.h"

namespace {

// What the host puts into every height row before set-up: rows that the
// settings file supplies are overwritten, the others stay a flat floor at
// the lowest height an item can describe (item 0).
constexpr double kHostHeight = -1.0;
// The height of the sheet at set-up: the highest height an item can
// describe (item 255), so the sheet starts above any relief that a
// settings file of items 0..255 gives.
constexpr double kDefaultSheetZ = 1.0;
constexpr long kDefaultSteps = 600;
constexpr long kMaxSteps = 1000000000L;

const char kUsage[] =
    "usage: tessora-host [--settings FILE] [--library PATH] [--steps N] [--sheet-z Z]\n"
    "                    [--obj OUT.obj] [--relief-obj OUT.obj]\n"
    "\n"
    "Loads the Tessora library, sets up a cloth sheet from a settings file, runs\n"
    "N steps of 0.005 time units and reports where the sheet came to rest.\n"
    "\n"
    "  --settings FILE     settings file (INI, section [Setup]); without it the\n"
    "                      library's defaults apply and the relief is flat\n"
    "  --library PATH      the library to load (default: libtessora.so in the\n"
    "                      directory of this program)\n"
    "  --steps N           number of steps, 0 or more (default 600)\n"
    "  --sheet-z Z         height at which set-up lays the sheet (default 1)\n"
    "  --obj OUT.obj       write the sheet after the last step as an OBJ mesh\n"
    "  --relief-obj OUT.obj\n"
    "                      write the relief (256 x 256 height samples) as an OBJ mesh\n"
    "  --help              show this text\n"
    "\n"
    "Height rows that the settings file does not supply are filled with -1.\n"
    "Exit status: 0 success, 1 failure (library, settings, output), 2 bad usage.\n";

struct Options {
    std::string Settings;
    bool HaveSettings = false;
    std::string Library;
    long Steps = kDefaultSteps;
    double SheetZ = kDefaultSheetZ;
    std::string Obj;
    std::string ReliefObj;
};

int UsageError(const std::string& Message)
{
    std::fprintf(stderr, "tessora-host: %s\n", Message.c_str());
    std::fprintf(stderr, "Try 'tessora-host --help'.\n");
    return 2;
}

int Failure(const std::string& Message)
{
    std::fprintf(stderr, "tessora-host: %s\n", Message.c_str());
    return 1;
}

bool ParseSteps(const char* Text, long& Out)
{
    errno = 0;
    char* End = nullptr;
    const long V = std::strtol(Text, &End, 10);
    if (*Text == '\0' || *End != '\0' || errno != 0 || V < 0 || V > kMaxSteps) return false;
    Out = V;
    return true;
}

bool ParseReal(const char* Text, double& Out)
{
    errno = 0;
    char* End = nullptr;
    const double V = std::strtod(Text, &End);
    if (*Text == '\0' || *End != '\0' || errno != 0 || !std::isfinite(V)) return false;
    Out = V;
    return true;
}

// Returns -1 to go on, otherwise the exit status.
int ParseArgs(int argc, char** argv, Options& O)
{
    for (int a = 1; a < argc; ++a) {
        std::string Arg = argv[a];
        if (Arg == "--help" || Arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string Value;
        bool HaveValue = false;
        const size_t Eq = Arg.find('=');
        if (Arg.compare(0, 2, "--") == 0 && Eq != std::string::npos) {
            Value = Arg.substr(Eq + 1);
            Arg.resize(Eq);
            HaveValue = true;
        }
        const bool Known = Arg == "--settings" || Arg == "--library" || Arg == "--steps" || Arg == "--sheet-z" ||
                           Arg == "--obj" || Arg == "--relief-obj";
        if (!Known) return UsageError("unknown argument '" + std::string(argv[a]) + "'");
        if (!HaveValue) {
            if (a + 1 >= argc) return UsageError("option " + Arg + " needs a value");
            Value = argv[++a];
        }
        if (Arg == "--settings") {
            if (Value.empty()) return UsageError("--settings needs a file name");
            O.Settings = Value;
            O.HaveSettings = true;
        } else if (Arg == "--library") {
            if (Value.empty()) return UsageError("--library needs a path");
            O.Library = Value;
        } else if (Arg == "--steps") {
            if (!ParseSteps(Value.c_str(), O.Steps))
                return UsageError("--steps needs a whole number from 0 to " + std::to_string(kMaxSteps) + ", not '" +
                                  Value + "'");
        } else if (Arg == "--sheet-z") {
            if (!ParseReal(Value.c_str(), O.SheetZ))
                return UsageError("--sheet-z needs a finite number, not '" + Value + "'");
        } else if (Arg == "--obj") {
            if (Value.empty()) return UsageError("--obj needs a file name");
            O.Obj = Value;
        } else {
            if (Value.empty()) return UsageError("--relief-obj needs a file name");
            O.ReliefObj = Value;
        }
    }
    return -1;
}

// libtessora.so in the directory that holds this program.
std::string DefaultLibraryPath()
{
    char Buf[PATH_MAX];
    const ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
    if (N <= 0) return "libtessora.so";
    std::string Exe(Buf, size_t(N));
    const size_t Slash = Exe.rfind('/');
    return (Slash == std::string::npos ? std::string(".") : Exe.substr(0, Slash)) + "/libtessora.so";
}

// The library would take a missing file for "all defaults" without a word,
// which hides a typo; the host insists that the file is there and readable.
bool CheckSettingsFile(const std::string& Path, std::string& Error)
{
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) {
        Error = "settings file " + Path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(St.st_mode)) {
        Error = "settings file " + Path + ": not a regular file";
        return false;
    }
    const int Fd = open(Path.c_str(), O_RDONLY);
    if (Fd < 0) {
        Error = "settings file " + Path + ": " + std::strerror(errno);
        return false;
    }
    close(Fd);
    return true;
}

std::string Utf8(const char16_t* S)
{
    std::string Out;
    if (!S) return "(null)";
    for (; *S; ++S) {
        uint32_t c = *S;
        if (c >= 0xD800 && c < 0xDC00 && S[1] >= 0xDC00 && S[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(S[1]) - 0xDC00);
            ++S;
        }
        if (c < 0x80) {
            Out += char(c);
        } else if (c < 0x800) {
            Out += char(0xC0 | (c >> 6));
            Out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            Out += char(0xE0 | (c >> 12));
            Out += char(0x80 | ((c >> 6) & 0x3F));
            Out += char(0x80 | (c & 0x3F));
        } else {
            Out += char(0xF0 | (c >> 18));
            Out += char(0x80 | ((c >> 12) & 0x3F));
            Out += char(0x80 | ((c >> 6) & 0x3F));
            Out += char(0x80 | (c & 0x3F));
        }
    }
    return Out;
}

// Days since 1899-12-30, the time of day as the fraction, as a calendar
// date and time to the millisecond.
std::string CalendarText(double Date)
{
    if (!std::isfinite(Date) || std::fabs(Date) > 3.0e6) return "(out of range)";
    double Whole = std::floor(Date);
    long long Ms = std::llround((Date - Whole) * 86400000.0);
    if (Ms >= 86400000LL) {
        Whole += 1;
        Ms -= 86400000LL;
    }
    // Civil date from a day count relative to 1970-01-01 (1899-12-30 is -25569).
    long long z = (long long)Whole - 25569 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char Buf[160];
    std::snprintf(Buf, sizeof Buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", y, m, d, Ms / 3600000,
                  Ms / 60000 % 60, Ms / 1000 % 60, Ms % 1000);
    return Buf;
}

const char* MethodName(int32_t Method)
{
    switch (Method) {
    case 1: return "Heun two-stage";
    case 2: return "Runge-Kutta four-stage";
    default: return "semi-implicit Euler";
    }
}

// The relief cell of a coordinate, as the contact pass maps it; -1 when the
// coordinate lies off the relief.
int Cell(double v)
{
    const long double t = (long double)v * 128 + 127;
    if (!(t > -1.0L && t < 256.0L)) return -1;
    return int(t);
}

// Progress bar on stderr, for runs long enough to need one.
struct Progress {
    bool Enabled = false;
    bool Shown = false;
    long Total = 0;
    std::chrono::steady_clock::time_point Start, Last;

    void Begin(long N)
    {
        Enabled = N > 0 && isatty(STDERR_FILENO);
        Total = N;
        Start = Last = std::chrono::steady_clock::now();
    }
    void Update(long Done)
    {
        if (!Enabled) return;
        const auto Now = std::chrono::steady_clock::now();
        // Nothing for the first quarter second, then ten updates a second.
        if (Now - Start < std::chrono::milliseconds(250) || Now - Last < std::chrono::milliseconds(100)) return;
        Last = Now;
        const int Width = 40;
        const int Filled = int((long long)Done * Width / Total);
        char Bar[Width + 1];
        for (int k = 0; k < Width; ++k) Bar[k] = k < Filled ? '#' : '-';
        Bar[Width] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%  step %ld of %ld", Bar, int((long long)Done * 100 / Total), Done, Total);
        std::fflush(stderr);
        Shown = true;
    }
    void End()
    {
        if (Shown) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
};

FILE* OpenOutput(const std::string& Path, std::string& Error)
{
    FILE* F = std::fopen(Path.c_str(), "w");
    if (!F) Error = "cannot write " + Path + ": " + std::strerror(errno);
    return F;
}

bool CloseOutput(FILE* F, const std::string& Path, std::string& Error)
{
    errno = 0;
    const bool Bad = std::fflush(F) != 0 || std::ferror(F) != 0;
    const int Why = errno;
    if (std::fclose(F) != 0 || Bad) {
        const int E = Bad ? Why : errno;
        Error = "cannot write " + Path + ": " + (E ? std::strerror(E) : "write error");
        return false;
    }
    return true;
}

// The CountI x CountJ rectangle of the surface grid.  Vertex k + 1 is grid
// point (k mod CountI, k div CountI), the particle numbering of the plane;
// each grid cell gives two triangles, wound counter-clockwise seen from +z
// for the sheet as set-up lays it out.
void WriteSheetObj(FILE* F, const TCSRec& CS, long Steps)
{
    const int NI = CS.CountI, NJ = CS.CountJ;
    std::fprintf(F, "# Tessora sheet after %ld steps: %d x %d grid points\n", Steps, NI, NJ);
    std::fprintf(F, "# vertex i + j * %d + 1 is grid point (i, j)\n", NI);
    std::fprintf(F, "o sheet\n");
    for (int j = 0; j < NJ; ++j)
        for (int i = 0; i < NI; ++i) {
            const TDbl3D& V = CS.Vertex[i][j];
            std::fprintf(F, "v %.17g %.17g %.17g\n", V.x, V.y, V.z);
        }
    for (int j = 0; j + 1 < NJ; ++j)
        for (int i = 0; i + 1 < NI; ++i) {
            const long a = 1 + i + long(j) * NI, b = a + 1, c = b + NI, d = a + NI;
            std::fprintf(F, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, c, a, c, d);
        }
}

// The height field as a mesh: sample [x][y] at ((x - 127) / 128,
// (y - 127) / 128, SheetHeight[x][y]), the start of the cell that the
// contact pass maps to it.  Vertex x + 256 * y + 1 is sample [x][y].
void WriteReliefObj(FILE* F, const TParamRec& P)
{
    std::fprintf(F, "# Tessora relief: 256 x 256 height samples\n");
    std::fprintf(F, "# vertex x + 256 * y + 1 is sample [x][y] at ((x - 127) / 128, (y - 127) / 128)\n");
    std::fprintf(F, "o relief\n");
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            std::fprintf(F, "v %.17g %.17g %.17g\n", (x - 127) / 128.0, (y - 127) / 128.0, P.SheetHeight[x][y]);
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x) {
            const long a = 1 + x + 256L * y, b = a + 1, c = b + 256, d = a + 256;
            std::fprintf(F, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, c, a, c, d);
        }
}

struct Records {
    TParamRec* P = nullptr;
    TCSRec* CS = nullptr;
    ~Records()
    {
        HostFree(P);
        HostFree(CS);
    }
};

int Run(const Options& O)
{
    const std::string LibPath = O.Library.empty() ? DefaultLibraryPath() : O.Library;
    TessoraLib Lib;
    std::string Error;
    if (!TessoraOpen(LibPath, Lib, Error)) return Failure(Error);
    struct Closer {
        TessoraLib& L;
        ~Closer() { TessoraClose(L); }
    } CloseLib{Lib};

    if (O.HaveSettings && !CheckSettingsFile(O.Settings, Error)) return Failure(Error);

    // Outputs are opened before the run, so a bad path costs no simulation.
    FILE* ObjFile = nullptr;
    FILE* ReliefFile = nullptr;
    struct FileCloser {
        FILE*& A;
        FILE*& B;
        ~FileCloser()
        {
            if (A) std::fclose(A);
            if (B) std::fclose(B);
        }
    } CloseFiles{ObjFile, ReliefFile};
    if (!O.Obj.empty() && !(ObjFile = OpenOutput(O.Obj, Error))) return Failure(Error);
    if (!O.ReliefObj.empty() && !(ReliefFile = OpenOutput(O.ReliefObj, Error))) return Failure(Error);

    std::printf("Library:       %s\n", LibPath.c_str());
    std::printf("Display name:  %s\n", Utf8(Lib.PluginNameQV7()).c_str());
    const char16_t *Kind = nullptr, *Ident = nullptr, *Token = nullptr, *Name = nullptr;
    int32_t Zero = -1;
    double Date = 0.0;
    const uint32_t Registered = Lib.PluginRgstQV7(&Kind, &Ident, &Token, &Name, &Zero, &Date);
    std::printf("Registration:  kind %s, identifier %s, name %s, zero %" PRId32 "\n", Utf8(Kind).c_str(),
                Utf8(Ident).c_str(), Utf8(Name).c_str(), Zero);
    std::printf("               token %s\n", Utf8(Token).c_str());
    std::printf("               date %.17g (%s); returns %s\n", Date, CalendarText(Date).c_str(),
                Registered ? "true" : "false");

    Records R;
    R.P = HostNewParamRec();
    R.CS = HostNewCSRec();
    if (!R.P || !R.CS) return Failure("out of memory for the parameter block and the surface object");
    TParamRec& P = *R.P;
    TCSRec& CS = *R.CS;
    P.ParamText = nullptr;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P.SheetHeight[x][y] = kHostHeight;
    P.SheetZ = O.SheetZ;

    const std::u16string Path16 = HostUtf16(O.HaveSettings ? O.Settings : std::string());
    const char16_t* PathSlot = Path16.c_str();
    Lib.PluginExecQV71(&PathSlot, &CS, 0, &P);
    if (CS.Kind != 2 || CS.CountI < 1 || CS.CountI > 257 || CS.CountJ < 1 || CS.CountJ > 257)
        return Failure("set-up laid out no sheet" +
                       (O.HaveSettings ? " (could the library not read " + O.Settings + "?)" : std::string()));

    std::printf("Settings:      %s\n",
                O.HaveSettings ? O.Settings.c_str() : "none given: the library's defaults, a flat relief");
    std::printf("               ClothK0 %g, ClothK1 %g, ClothC %g, ClothT0 %" PRId32 ", ClothMethod %" PRId32 "\n",
                P.ClothK0, P.ClothK1, P.ClothC, P.ClothT0, P.ClothMethod);
    std::printf("               SheetType %" PRId32 ", SheetScaleW %g, SheetScaleH %g, SheetOffsetX %g, "
                "SheetOffsetY %g, SheetTouchLock %d\n",
                P.SheetType, P.SheetScaleW, P.SheetScaleH, P.SheetOffsetX, P.SheetOffsetY,
                P.SheetTouchLock ? 1 : 0);
    std::printf("Host fill:     SheetZ %g; height %g in rows the file does not supply\n", P.SheetZ, kHostHeight);

    HostParticles H;
    HostBuildSheet(CS, H);
    std::printf("Sheet:         plane of %d x %d points, %" PRId32 " particles, %zu springs\n", CS.CountI,
                CS.CountJ, H.Count, H.Links.size());
    std::fflush(stdout);

    Progress Bar;
    Bar.Begin(O.Steps);
    std::chrono::steady_clock::duration StepTime{};
    for (long s = 0; s < O.Steps; ++s) {
        const auto T0 = std::chrono::steady_clock::now();
        Lib.PluginExecQV72(0, &H.Ar, &P);
        StepTime += std::chrono::steady_clock::now() - T0;
        Bar.Update(s + 1);
    }
    Bar.End();
    Lib.PluginExecQV73(&CS, &H.Ar);

    int Resting = 0, Locked = 0;
    double Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int32_t k = 0; k < H.Count; ++k) {
        const TPDRec& Q = H.Ar[k];
        const double C[3] = {Q.Pos.x, Q.Pos.y, Q.Pos.z};
        for (int d = 0; d < 3; ++d) {
            Lo[d] = std::fmin(Lo[d], C[d]);
            Hi[d] = std::fmax(Hi[d], C[d]);
        }
        if (Q.Lock) ++Locked;
        const int ix = Cell(Q.Pos.x), iy = Cell(Q.Pos.y);
        const bool OnCell = ix >= 0 && iy >= 0 && Q.Pos.z == P.SheetHeight[ix][iy];
        if (Q.Lock || OnCell) ++Resting;
    }
    const double Seconds = std::chrono::duration<double>(StepTime).count();
    std::printf("Steps:         %ld, %s (ClothMethod %" PRId32 ")\n", O.Steps, MethodName(P.ClothMethod),
                P.ClothMethod);
    std::printf("Resting:       %d of %" PRId32 " particles on the relief (%d locked)\n", Resting, H.Count, Locked);
    std::printf("Bounding box:  x %.6f .. %.6f, y %.6f .. %.6f, z %.6f .. %.6f\n", Lo[0], Hi[0], Lo[1], Hi[1],
                Lo[2], Hi[2]);
    if (O.Steps > 0)
        std::printf("Time:          %.3f ms for the steps, %.2f us per step, %.1f ns per particle-step\n",
                    Seconds * 1e3, Seconds * 1e6 / O.Steps, H.Count ? Seconds * 1e9 / O.Steps / H.Count : 0.0);

    if (ObjFile) {
        WriteSheetObj(ObjFile, CS, O.Steps);
        FILE* F = ObjFile;
        ObjFile = nullptr;
        if (!CloseOutput(F, O.Obj, Error)) return Failure(Error);
        std::printf("Wrote:         %s (%d vertices, %d triangles)\n", O.Obj.c_str(), CS.CountI * CS.CountJ,
                    2 * (CS.CountI - 1) * (CS.CountJ - 1));
    }
    if (ReliefFile) {
        WriteReliefObj(ReliefFile, P);
        FILE* F = ReliefFile;
        ReliefFile = nullptr;
        if (!CloseOutput(F, O.ReliefObj, Error)) return Failure(Error);
        std::printf("Wrote:         %s (65536 vertices, 130050 triangles)\n", O.ReliefObj.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options O;
    const int Status = ParseArgs(argc, argv, O);
    if (Status >= 0) return Status;
    return Run(O);
}
