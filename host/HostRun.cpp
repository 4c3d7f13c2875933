#include "HostRun.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "HostInterrupts.h"
#include "ObjOutput.h"
#include "host/TessoraHost.h"

namespace refhost {

namespace {

// What the host puts into every height row before set-up: rows that the
// settings file supplies are overwritten, the others stay a flat floor at
// the lowest height an item can describe (item 0).
constexpr double kHostHeight = -1.0;

void Warning(const std::string& Message) { std::fprintf(stderr, "tessora-host: warning: %s\n", Message.c_str()); }

int InterruptExit(long Done, long Total)
{
    const int Signal = Interrupted();
    std::fprintf(stderr, "tessora-host: interrupted by %s after %ld of %ld steps; no output written, "
                 "existing files left as they were\n", Signal == SIGINT ? "SIGINT" : "SIGTERM", Done, Total);
    return 128 + Signal;
}

// A failure, or the interrupt that caused it.
int FailureOrInterrupt(const std::string& Error, long Done, long Total)
{
    return Interrupted() ? InterruptExit(Done, Total) : Failure(Error);
}

// The settings file, the two outputs and the files that the report and the
// messages go to are never one file.  Returns false with the reason.
bool CheckDistinctFiles(const Options& O, std::string& Error)
{
    struct Named {
        const char* Option;
        const std::string& Path;
    };
    const FileId Settings = O.HaveSettings ? IdentifyFile(O.Settings) : FileId();
    const FileId Out = IdentifyFd(STDOUT_FILENO), Err = IdentifyFd(STDERR_FILENO);
    FileId Seen;
    std::string SeenWhich;
    for (const Named& N : {Named{"--obj", O.Obj}, Named{"--relief-obj", O.ReliefObj}}) {
        if (N.Path.empty()) continue;
        const FileId Id = IdentifyFile(N.Path);
        const std::string Which = std::string(N.Option) + " " + N.Path;
        if (SameFile(Id, Settings)) {
            Error = Which + " is the settings file; an output never replaces it";
            return false;
        }
        if (!SeenWhich.empty() && SameFile(Id, Seen)) {
            Error = SeenWhich + " and " + Which + " name the same file";
            return false;
        }
        if (SameFile(Id, Out) || SameFile(Id, Err)) {
            Error = Which + " is the file that " + (SameFile(Id, Out) ? "standard output" : "standard error") +
                    " goes to";
            return false;
        }
        Seen = Id;
        SeenWhich = Which;
    }
    return true;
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
// which hides a typo; the host insists that the file is there and readable,
// and reads it into Bytes.
bool ReadSettingsFile(const std::string& Path, std::string& Bytes, std::string& Error)
{
    Error = "settings file " + Path + ": ";
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) {
        Error += std::strerror(errno);
        return false;
    }
    if (!S_ISREG(St.st_mode)) {
        Error += "not a regular file";
        return false;
    }
    const int Fd = open(Path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) {
        Error += std::strerror(errno);
        return false;
    }
    Bytes.clear();
    char Buf[1 << 16];
    for (;;) {
        const ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N < 0 && errno == EINTR && !Interrupted()) continue;
        if (N < 0) {
            Error += std::strerror(errno);
            close(Fd);
            return false;
        }
        if (N == 0) break;
        Bytes.append(Buf, size_t(N));
    }
    close(Fd);
    return true;
}

// The library reads a file that is not well-formed text as empty and runs
// on its defaults without a word; one Latin-1 byte in a comment does that.
void WarnIfReadAsEmpty(const std::string& Path, const std::string& Bytes)
{
    const HostTextCheck C = HostCheckSettingsText(Bytes);
    if (C.WellFormed) return;
    const std::string Encoding = std::strcmp(C.Encoding, "UTF-8") == 0 ? "UTF-8"
                                 : std::strcmp(C.Encoding, "UTF-16LE") == 0
                                     ? "UTF-16 (little-endian by its byte-order mark)"
                                     : "UTF-16 (big-endian by its byte-order mark)";
    Warning("settings file " + Path + " is not well-formed " + Encoding + ": the first bad byte is at offset " +
            std::to_string(C.BadOffset) + "; the library reads the file as empty and runs on its defaults");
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

void PrintRegistration(const std::string& LibPath, const TessoraLib& Lib)
{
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
}

void PrintSettings(const Options& O, const TParamRec& P)
{
    std::printf("Settings:      %s\n",
                O.HaveSettings ? O.Settings.c_str() : "none given: the library's defaults, a flat relief");
    std::printf("               ClothK0 %g, ClothK1 %g, ClothC %g, ClothT0 %" PRId32 ", ClothMethod %" PRId32 "\n",
                P.ClothK0, P.ClothK1, P.ClothC, P.ClothT0, P.ClothMethod);
    std::printf("               SheetType %" PRId32 ", SheetScaleW %g, SheetScaleH %g, SheetOffsetX %g, "
                "SheetOffsetY %g, SheetTouchLock %d\n",
                P.SheetType, P.SheetScaleW, P.SheetScaleH, P.SheetOffsetX, P.SheetOffsetY,
                P.SheetTouchLock ? 1 : 0);
    std::printf("Host fill:     SheetZ %g; height %g in rows the file does not supply\n", P.SheetZ, kHostHeight);
}

const char* MethodName(int32_t Method)
{
    switch (Method) {
    case 1: return "Heun two-stage";
    case 2: return "Runge-Kutta four-stage";
    default: return "semi-implicit Euler";
    }
}

// Progress bar on stderr, for runs long enough to need one.
struct Progress {
    bool Enabled = false;
    bool Shown = false;
    long Total = 0;
    std::chrono::steady_clock::time_point Start, Last;
};

void ProgressBegin(Progress& B, long N)
{
    B.Enabled = N > 0 && isatty(STDERR_FILENO);
    B.Total = N;
    B.Start = B.Last = std::chrono::steady_clock::now();
}

void ProgressUpdate(Progress& B, long Done)
{
    if (!B.Enabled) return;
    const auto Now = std::chrono::steady_clock::now();
    // Nothing for the first quarter second, then ten updates a second.
    if (Now - B.Start < std::chrono::milliseconds(250) || Now - B.Last < std::chrono::milliseconds(100)) return;
    B.Last = Now;
    const int Width = 40;
    const int Filled = int((long long)Done * Width / B.Total);
    char Bar[Width + 1];
    for (int k = 0; k < Width; ++k) Bar[k] = k < Filled ? '#' : '-';
    Bar[Width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  step %ld of %ld", Bar, int((long long)Done * 100 / B.Total), Done, B.Total);
    std::fflush(stderr);
    B.Shown = true;
}

void ProgressEnd(const Progress& B)
{
    if (B.Shown) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

// Runs up to Steps steps, fewer when interrupted, and returns how many ran;
// the time spent in the step entry goes to Seconds.
long RunSteps(const TessoraLib& Lib, HostParticles& H, TParamRec& P, long Steps, double& Seconds)
{
    Progress Bar;
    ProgressBegin(Bar, Steps);
    std::chrono::steady_clock::duration StepTime{};
    long Done = 0;
    for (; Done < Steps && !Interrupted(); ++Done) {
        const auto T0 = std::chrono::steady_clock::now();
        Lib.PluginExecQV72(0, &H.Ar, &P);
        StepTime += std::chrono::steady_clock::now() - T0;
        ProgressUpdate(Bar, Done + 1);
    }
    ProgressEnd(Bar);
    Seconds = std::chrono::duration<double>(StepTime).count();
    return Done;
}

// Where the particles are after the run.  A particle rests on the relief
// when the contact pass, with its own cell mapping, finds it in a cell and
// not above the cell's height (a NaN counts, as it does for the contact).
struct Summary {
    int Resting = 0;
    int Locked = 0;
    int NonFinite = 0;  // particles with a coordinate that is infinite or NaN
    double Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};  // of the finite particles
};

Summary Summarise(const HostParticles& H, const TParamRec& P)
{
    Summary S;
    for (int32_t k = 0; k < H.Count; ++k) {
        const TPDRec& Q = H.Ar[k];
        const double C[3] = {Q.Pos.x, Q.Pos.y, Q.Pos.z};
        if (std::isfinite(C[0]) && std::isfinite(C[1]) && std::isfinite(C[2])) {
            for (int d = 0; d < 3; ++d) {
                S.Lo[d] = std::fmin(S.Lo[d], C[d]);
                S.Hi[d] = std::fmax(S.Hi[d], C[d]);
            }
        } else {
            ++S.NonFinite;
        }
        if (Q.Lock) ++S.Locked;
        const int32_t ix = HostReliefCell(Q.Pos.x), iy = HostReliefCell(Q.Pos.y);
        if (ix >= 0 && iy >= 0 && !(Q.Pos.z > P.SheetHeight[ix][iy])) ++S.Resting;
    }
    return S;
}

void PrintSummary(const Summary& S, const TParamRec& P, const HostParticles& H, long Steps, double Seconds)
{
    std::printf("Steps:         %ld, %s (ClothMethod %" PRId32 ")\n", Steps, MethodName(P.ClothMethod),
                P.ClothMethod);
    std::printf("Resting:       %d of %" PRId32 " particles on the relief (%d locked)\n", S.Resting, H.Count,
                S.Locked);
    if (S.NonFinite > 0)
        std::printf("Non-finite:    %d of %" PRId32 " particles have a coordinate that is infinite or NaN\n",
                    S.NonFinite, H.Count);
    if (S.NonFinite == H.Count)
        std::printf("Bounding box:  none, no particle has finite coordinates\n");
    else
        std::printf("Bounding box:  x %.6f .. %.6f, y %.6f .. %.6f, z %.6f .. %.6f%s\n", S.Lo[0], S.Hi[0], S.Lo[1],
                    S.Hi[1], S.Lo[2], S.Hi[2], S.NonFinite ? " (of the finite particles)" : "");
    if (Steps > 0)
        std::printf("Time:          %.3f ms for the steps, %.2f us per step, %.1f ns per particle-step\n",
                    Seconds * 1e3, Seconds * 1e6 / Steps, H.Count ? Seconds * 1e9 / Steps / H.Count : 0.0);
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

}  // namespace

int Failure(const std::string& Message)
{
    std::fprintf(stderr, "tessora-host: %s\n", Message.c_str());
    return 1;
}

bool StdoutWritten(std::string& Error)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    Error = std::string("cannot write standard output: ") + (errno ? std::strerror(errno) : "write error");
    return false;
}

int Run(const Options& O)
{
    CatchInterrupts();
    std::string Error;
    // Refused before anything runs.
    if (!CheckDistinctFiles(O, Error)) return UsageError(Error);

    std::u16string Path16;
    std::string SettingsBytes;
    if (O.HaveSettings) {
        if (!HostUtf16Strict(O.Settings, Path16))
            return Failure("settings path " + O.Settings +
                           " is not valid UTF-8; the library takes its path as UTF-8 text and could not open it");
        if (!ReadSettingsFile(O.Settings, SettingsBytes, Error)) return Failure(Error);
    }

    const std::string LibPath = O.Library.empty() ? DefaultLibraryPath() : O.Library;
    TessoraLib Lib;
    if (!TessoraOpen(LibPath, Lib, Error)) return Failure(Error);
    struct Closer {
        TessoraLib& L;
        ~Closer() { TessoraClose(L); }
    } CloseLib{Lib};

    if (O.HaveSettings) WarnIfReadAsEmpty(O.Settings, SettingsBytes);

    // Each output is checked (and its temporary file made) before the run,
    // so a bad path costs no simulation.
    OutputFile ObjFile, ReliefFile;
    if (!O.Obj.empty() && !OutputOpen(ObjFile, O.Obj, Error)) return FailureOrInterrupt(Error, 0, O.Steps);
    if (!O.ReliefObj.empty() && !OutputOpen(ReliefFile, O.ReliefObj, Error))
        return FailureOrInterrupt(Error, 0, O.Steps);

    PrintRegistration(LibPath, Lib);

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

    const char16_t* PathSlot = Path16.c_str();
    Lib.PluginExecQV71(&PathSlot, &CS, 0, &P);
    if (Interrupted()) return InterruptExit(0, O.Steps);
    // The records came zero-filled, so Kind 0 means that set-up stopped.
    if (CS.Kind != 2 || CS.CountI < 1 || CS.CountI > 257 || CS.CountJ < 1 || CS.CountJ > 257)
        return Failure("set-up laid out no sheet" +
                       (O.HaveSettings ? " (is " + O.Settings + " locked by another program, or did memory run out?)"
                                       : std::string(" (did memory run out?)")));
    PrintSettings(O, P);

    HostParticles H;
    HostBuildSheet(CS, H);
    std::printf("Sheet:         plane of %d x %d points, %" PRId32 " particles, %zu springs\n", CS.CountI,
                CS.CountJ, H.Count, H.Links.size());
    // A report that cannot be written fails the run before it costs anything.
    if (!StdoutWritten(Error)) return FailureOrInterrupt(Error, 0, O.Steps);

    double Seconds = 0;
    const long Done = RunSteps(Lib, H, P, O.Steps, Seconds);
    if (Interrupted()) return InterruptExit(Done, O.Steps);
    Lib.PluginExecQV73(&CS, &H.Ar);
    const Summary S = Summarise(H, P);
    PrintSummary(S, P, H, O.Steps, Seconds);

    // Write both meshes, then check everything once more, then replace.
    if (ObjFile.Fd >= 0 && !WriteSheetObj(ObjFile, CS, O.Steps, Error))
        return FailureOrInterrupt(Error, Done, O.Steps);
    if (ReliefFile.Fd >= 0 && !WriteReliefObj(ReliefFile, P, Error)) return FailureOrInterrupt(Error, Done, O.Steps);
    if (!StdoutWritten(Error)) return FailureOrInterrupt(Error, Done, O.Steps);
    if (Interrupted()) return InterruptExit(Done, O.Steps);
    if (!OutputReplace(ObjFile, Error) || !OutputReplace(ReliefFile, Error)) return Failure(Error);
    ReleaseInterrupts();

    if (!O.Obj.empty()) {
        std::printf("Wrote:         %s (%d vertices, %d triangles)\n", O.Obj.c_str(), CS.CountI * CS.CountJ,
                    2 * (CS.CountI - 1) * (CS.CountJ - 1));
        if (S.NonFinite > 0)
            Warning("the sheet mesh " + O.Obj + " holds " + std::to_string(S.NonFinite) +
                    " vertices with coordinates that are infinite or NaN, which many programs cannot read");
    }
    if (!O.ReliefObj.empty())
        std::printf("Wrote:         %s (65536 vertices, 130050 triangles)\n", O.ReliefObj.c_str());
    if (!StdoutWritten(Error)) return Failure(Error);
    return 0;
}

}  // namespace refhost
