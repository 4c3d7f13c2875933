// tessora-host: the reference host.  It loads the library, asks for its
// display name and registration record, sets up a sheet from a settings
// file, runs the cloth for a number of steps, writes the particles back
// into the surface grid and saves the sheet (and, on request, the relief)
// as Wavefront OBJ meshes.
//
// Exit status: 0 on success, 1 when the library, the settings file, the
// set-up, memory or an output fails, 2 for a bad command line, 128 + the
// signal number after SIGINT or SIGTERM.
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "host/TessoraHost.h"

namespace {

// What the host puts into every height row before set-up: rows that the
// settings file supplies are overwritten, the others stay a flat floor at
// the lowest height an item can describe (item 0).
constexpr double kHostHeight = -1.0;
// The height of the sheet at set-up: that of item 255, the top of any
// relief whose items lie in 0 .. 255.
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
    "                      directory of this program); a name without '/' is\n"
    "                      looked up on the system loader's path\n"
    "  --steps N           number of steps, 0 or more (default 600)\n"
    "  --sheet-z Z         height at which set-up lays the sheet (default 1)\n"
    "  --obj OUT.obj       write the sheet after the last step as an OBJ mesh\n"
    "  --relief-obj OUT.obj\n"
    "                      write the relief (256 x 256 height samples) as an OBJ mesh\n"
    "  --help              show this text\n"
    "\n"
    "Height rows that the settings file does not supply are filled with -1.\n"
    "An output file is replaced only when the whole run succeeds.\n"
    "Exit status: 0 success, 1 failure (library, settings, memory, output),\n"
    "2 bad usage, 128 + signal number when interrupted.\n";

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

void Warning(const std::string& Message) { std::fprintf(stderr, "tessora-host: warning: %s\n", Message.c_str()); }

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

// ---------------------------------------------------------------------------
// Interrupts.  SIGINT and SIGTERM only raise a flag; the run looks at it at
// every step boundary and before it replaces any file.  The handlers do not
// restart system calls, so a write or an open that blocks (a FIFO without a
// reader) returns EINTR at once.

volatile std::sig_atomic_t gInterrupt = 0;

extern "C" void OnInterrupt(int Signal) { gInterrupt = Signal; }

void CatchInterrupts()
{
    struct sigaction A;
    std::memset(&A, 0, sizeof A);
    A.sa_handler = OnInterrupt;
    sigemptyset(&A.sa_mask);
    for (int Signal : {SIGINT, SIGTERM}) {
        struct sigaction Old;
        // A signal that the caller ignores (a background job's SIGINT) stays ignored.
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
        sigaction(Signal, &A, nullptr);
    }
    // A closed pipe on standard output or as a target is a write error, not
    // a death that would leave a temporary file behind.
    std::signal(SIGPIPE, SIG_IGN);
}

// Once the outputs are in place there is nothing left to protect.
void ReleaseInterrupts()
{
    for (int Signal : {SIGINT, SIGTERM}) {
        struct sigaction Old;
        if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == OnInterrupt) std::signal(Signal, SIG_DFL);
    }
}

int Interrupted() { return gInterrupt; }

int InterruptExit(long Done, long Total)
{
    const int Signal = gInterrupt;
    std::fprintf(stderr, "tessora-host: interrupted by %s after %ld of %ld steps; no output written, "
                 "existing files left as they were\n", Signal == SIGINT ? "SIGINT" : "SIGTERM", Done, Total);
    return 128 + Signal;
}

// ---------------------------------------------------------------------------
// Output files.  A regular file is replaced whole: the mesh goes to a
// temporary file beside it, which is renamed over it only when the whole
// run has succeeded and is removed on every other path.  A character device
// or a FIFO (/dev/null, /dev/stdout on a terminal or a pipe) cannot be
// replaced (renaming over a device node would remove it) and is written in
// place at the end of a successful run.  Anything else is refused.

std::string DirOf(const std::string& Path)
{
    const size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string NameOf(const std::string& Path)
{
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// The path with every symbolic link at its end followed, also one that
// leads nowhere, so that a link is replaced by what it points to.  False
// (errno ELOOP) after 40 links.
bool FollowLinks(std::string& Path)
{
    for (int Links = 0; Links < 40; ++Links) {
        struct stat St;
        if (lstat(Path.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return true;
        std::string To(size_t(St.st_size > 0 ? St.st_size : PATH_MAX), '\0');
        const ssize_t N = readlink(Path.c_str(), &To[0], To.size());
        if (N < 0) return false;
        To.resize(size_t(N));
        Path = !To.empty() && To[0] == '/' ? To : DirOf(Path) + "/" + To;
    }
    errno = ELOOP;
    return false;
}

// What makes two paths one file: device and inode for a file that exists
// (links followed), the directory's device and inode and the final name
// for one that does not exist yet.
struct FileId {
    bool Known = false;
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::string Name;
};

FileId IdentifyFile(const std::string& Path)
{
    FileId Id;
    struct stat St;
    if (stat(Path.c_str(), &St) == 0) {
        Id.Known = Id.Exists = true;
        Id.Dev = St.st_dev;
        Id.Ino = St.st_ino;
        return Id;
    }
    std::string Target = Path;
    if (errno != ENOENT || !FollowLinks(Target)) return Id;
    Id.Name = NameOf(Target);
    if (Id.Name.empty() || stat(DirOf(Target).c_str(), &St) != 0) return Id;
    Id.Known = true;
    Id.Dev = St.st_dev;
    Id.Ino = St.st_ino;
    return Id;
}

bool SameFile(const FileId& A, const FileId& B)
{
    return A.Known && B.Known && A.Exists == B.Exists && A.Dev == B.Dev && A.Ino == B.Ino && A.Name == B.Name;
}

FileId IdentifyFd(int Fd)
{
    FileId Id;
    struct stat St;
    if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode)) {
        Id.Known = Id.Exists = true;
        Id.Dev = St.st_dev;
        Id.Ino = St.st_ino;
    }
    return Id;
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

struct OutputFile {
    std::string Path;    // as the user gave it
    std::string Target;  // the file that is replaced, links followed
    std::string Temp;    // the temporary file beside Target; empty when written in place
    int Fd = -1;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

// Closes the file and removes the temporary one; the target is untouched.
void OutputDiscard(OutputFile& F)
{
    if (F.Fd >= 0) close(F.Fd);
    F.Fd = -1;
    if (!F.Temp.empty()) unlink(F.Temp.c_str());
    F.Temp.clear();
}

OutputFile::~OutputFile() { OutputDiscard(*this); }

bool OutputFail(OutputFile& F, const std::string& Why, std::string& Error)
{
    Error = "cannot write " + F.Path + ": " + Why;
    OutputDiscard(F);
    return false;
}

// Makes sure that Path can be written: opens a device or FIFO in place, or
// creates the temporary file that is to replace a regular file (or become
// a new one).  On failure nothing is left behind.
bool OutputOpen(OutputFile& F, const std::string& Path, std::string& Error)
{
    F.Path = Path;
    struct stat St;
    const bool Exists = stat(Path.c_str(), &St) == 0;
    if (!Exists && errno != ENOENT) return OutputFail(F, std::strerror(errno), Error);
    if (Exists && S_ISDIR(St.st_mode)) return OutputFail(F, std::strerror(EISDIR), Error);
    if (Exists && (S_ISCHR(St.st_mode) || S_ISFIFO(St.st_mode))) {
        F.Target = Path;
        F.Fd = open(Path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return F.Fd >= 0 || OutputFail(F, std::strerror(errno), Error);
    }
    if (Exists && !S_ISREG(St.st_mode))
        return OutputFail(F, "not a regular file, a character device or a FIFO", Error);
    // A file that may not be written stays as it is, as it would for a
    // plain open: renaming over it would bypass its permissions.
    if (Exists && faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0)
        return OutputFail(F, std::strerror(errno), Error);

    F.Target = Path;
    if (!FollowLinks(F.Target)) return OutputFail(F, std::strerror(errno), Error);
    if (F.Target.back() == '/') return OutputFail(F, std::strerror(EISDIR), Error);
    const std::string Dir = DirOf(F.Target);
    // Cut long names, so that the temporary name stays within NAME_MAX.
    std::string Temp = Dir + "/." + NameOf(F.Target).substr(0, 200) + ".XXXXXX";
    const int Fd = mkostemp(&Temp[0], O_CLOEXEC);
    if (Fd < 0)
        return OutputFail(F, Exists ? "cannot create a temporary file in " + Dir + ": " + std::strerror(errno)
                                    : std::string(std::strerror(errno)),
                          Error);
    F.Fd = Fd;
    F.Temp = std::move(Temp);  // a move cannot fail, so the file is never lost track of
    if (Exists) {
        // The replacement keeps the owner where the system lets us, and the mode.
        if (fchown(Fd, St.st_uid, St.st_gid) != 0) { /* not ours to give away: keep our own */ }
        if (fchmod(Fd, St.st_mode & 07777) != 0) return OutputFail(F, std::strerror(errno), Error);
    } else {
        // What a plain open would have made (mkstemp makes 0600).
        const mode_t Mask = umask(0);
        umask(Mask);
        if (fchmod(Fd, 0666 & ~Mask) != 0) return OutputFail(F, std::strerror(errno), Error);
    }
    return true;
}

// Writes N bytes at P; false with errno on failure.  EINTR counts as a
// failure only when the run was interrupted.
bool WriteAll(int Fd, const char* P, size_t N)
{
    while (N > 0) {
        const ssize_t W = write(Fd, P, N);
        if (W < 0 && errno == EINTR && !Interrupted()) continue;
        if (W < 0) return false;
        if (W == 0) {
            errno = EIO;
            return false;
        }
        P += W;
        N -= size_t(W);
    }
    return true;
}

// A buffered writer over an output file that remembers the first error.
struct ObjSink {
    int Fd = -1;
    int Errno = 0;
    size_t Used = 0;
    char Buf[1 << 16];
};

void SinkFlush(ObjSink& S)
{
    if (S.Errno == 0 && S.Used > 0 && !WriteAll(S.Fd, S.Buf, S.Used)) S.Errno = errno ? errno : EIO;
    S.Used = 0;
}

__attribute__((format(printf, 2, 3))) void SinkPrintf(ObjSink& S, const char* Format, ...)
{
    if (S.Errno) return;
    char Line[512];
    va_list Args;
    va_start(Args, Format);
    const int N = std::vsnprintf(Line, sizeof Line, Format, Args);
    va_end(Args);
    if (N < 0 || size_t(N) >= sizeof Line) {
        S.Errno = EOVERFLOW;
        return;
    }
    if (S.Used + size_t(N) > sizeof S.Buf) SinkFlush(S);
    std::memcpy(S.Buf + S.Used, Line, size_t(N));
    S.Used += size_t(N);
}

// Flushes the sink, then makes the temporary file durable and closes it
// (a file written in place is only closed).  False with the reason.
bool OutputFinish(OutputFile& F, ObjSink& S, std::string& Error)
{
    SinkFlush(S);
    if (S.Errno) return OutputFail(F, std::strerror(S.Errno), Error);
    if (!F.Temp.empty() && fsync(F.Fd) != 0) return OutputFail(F, std::strerror(errno), Error);
    const int Fd = F.Fd;
    F.Fd = -1;
    if (close(Fd) != 0) return OutputFail(F, std::strerror(errno), Error);
    return true;
}

// Puts a finished temporary file in place of the target.
bool OutputReplace(OutputFile& F, std::string& Error)
{
    if (F.Temp.empty()) return true;
    if (rename(F.Temp.c_str(), F.Target.c_str()) != 0) return OutputFail(F, std::strerror(errno), Error);
    F.Temp.clear();
    return true;
}

// The CountI x CountJ rectangle of the surface grid.  Vertex k + 1 is grid
// point (k mod CountI, k div CountI), the particle numbering of the plane;
// each grid cell gives two triangles, wound counter-clockwise seen from +z
// for the sheet as set-up lays it out.
void WriteSheetObj(ObjSink& S, const TCSRec& CS, long Steps)
{
    const int NI = CS.CountI, NJ = CS.CountJ;
    SinkPrintf(S, "# Tessora sheet after %ld steps: %d x %d grid points\n", Steps, NI, NJ);
    SinkPrintf(S, "# vertex i + j * %d + 1 is grid point (i, j)\n", NI);
    SinkPrintf(S, "o sheet\n");
    for (int j = 0; j < NJ; ++j)
        for (int i = 0; i < NI; ++i) {
            const TDbl3D& V = CS.Vertex[i][j];
            SinkPrintf(S, "v %.17g %.17g %.17g\n", V.x, V.y, V.z);
        }
    for (int j = 0; j + 1 < NJ; ++j)
        for (int i = 0; i + 1 < NI; ++i) {
            const long a = 1 + i + long(j) * NI, b = a + 1, c = b + NI, d = a + NI;
            SinkPrintf(S, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, c, a, c, d);
        }
}

// The height field as a mesh: sample [x][y] at ((x - 127) / 128,
// (y - 127) / 128, SheetHeight[x][y]), the start of the cell that the
// contact pass maps to it.  Vertex x + 256 * y + 1 is sample [x][y].
void WriteReliefObj(ObjSink& S, const TParamRec& P)
{
    SinkPrintf(S, "# Tessora relief: 256 x 256 height samples\n");
    SinkPrintf(S, "# vertex x + 256 * y + 1 is sample [x][y] at ((x - 127) / 128, (y - 127) / 128)\n");
    SinkPrintf(S, "o relief\n");
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            SinkPrintf(S, "v %.17g %.17g %.17g\n", (x - 127) / 128.0, (y - 127) / 128.0, P.SheetHeight[x][y]);
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x) {
            const long a = 1 + x + 256L * y, b = a + 1, c = b + 256, d = a + 256;
            SinkPrintf(S, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, c, a, c, d);
        }
}

// ---------------------------------------------------------------------------
// The run and its report.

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

void PrintSummary(const Summary& S, int32_t Count)
{
    std::printf("Resting:       %d of %" PRId32 " particles on the relief (%d locked)\n", S.Resting, Count, S.Locked);
    if (S.NonFinite > 0)
        std::printf("Non-finite:    %d of %" PRId32 " particles have a coordinate that is infinite or NaN\n",
                    S.NonFinite, Count);
    if (S.NonFinite == Count)
        std::printf("Bounding box:  none, no particle has finite coordinates\n");
    else
        std::printf("Bounding box:  x %.6f .. %.6f, y %.6f .. %.6f, z %.6f .. %.6f%s\n", S.Lo[0], S.Hi[0], S.Lo[1],
                    S.Hi[1], S.Lo[2], S.Hi[2], S.NonFinite ? " (of the finite particles)" : "");
}

// Everything printed so far reached standard output.
bool StdoutWritten(std::string& Error)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    Error = std::string("cannot write standard output: ") + (errno ? std::strerror(errno) : "write error");
    return false;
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
    if (!O.Obj.empty() && !OutputOpen(ObjFile, O.Obj, Error))
        return Interrupted() ? InterruptExit(0, O.Steps) : Failure(Error);
    if (!O.ReliefObj.empty() && !OutputOpen(ReliefFile, O.ReliefObj, Error))
        return Interrupted() ? InterruptExit(0, O.Steps) : Failure(Error);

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

    const char16_t* PathSlot = Path16.c_str();
    Lib.PluginExecQV71(&PathSlot, &CS, 0, &P);
    if (Interrupted()) return InterruptExit(0, O.Steps);
    // The records came zero-filled, so Kind 0 means that set-up stopped.
    if (CS.Kind != 2 || CS.CountI < 1 || CS.CountI > 257 || CS.CountJ < 1 || CS.CountJ > 257)
        return Failure("set-up laid out no sheet" +
                       (O.HaveSettings ? " (is " + O.Settings + " locked by another program, or did memory run out?)"
                                       : std::string(" (did memory run out?)")));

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
    // A report that cannot be written fails the run before it costs anything.
    if (!StdoutWritten(Error)) return Interrupted() ? InterruptExit(0, O.Steps) : Failure(Error);

    Progress Bar;
    Bar.Begin(O.Steps);
    std::chrono::steady_clock::duration StepTime{};
    long Done = 0;
    for (; Done < O.Steps && !Interrupted(); ++Done) {
        const auto T0 = std::chrono::steady_clock::now();
        Lib.PluginExecQV72(0, &H.Ar, &P);
        StepTime += std::chrono::steady_clock::now() - T0;
        Bar.Update(Done + 1);
    }
    Bar.End();
    if (Interrupted()) return InterruptExit(Done, O.Steps);
    Lib.PluginExecQV73(&CS, &H.Ar);

    const Summary S = Summarise(H, P);
    const double Seconds = std::chrono::duration<double>(StepTime).count();
    std::printf("Steps:         %ld, %s (ClothMethod %" PRId32 ")\n", O.Steps, MethodName(P.ClothMethod),
                P.ClothMethod);
    PrintSummary(S, H.Count);
    if (O.Steps > 0)
        std::printf("Time:          %.3f ms for the steps, %.2f us per step, %.1f ns per particle-step\n",
                    Seconds * 1e3, Seconds * 1e6 / O.Steps, H.Count ? Seconds * 1e9 / O.Steps / H.Count : 0.0);

    // Write both meshes, then check everything once more, then replace.
    if (ObjFile.Fd >= 0) {
        ObjSink Sink;
        Sink.Fd = ObjFile.Fd;
        WriteSheetObj(Sink, CS, O.Steps);
        if (!OutputFinish(ObjFile, Sink, Error)) return Interrupted() ? InterruptExit(Done, O.Steps) : Failure(Error);
    }
    if (ReliefFile.Fd >= 0) {
        ObjSink Sink;
        Sink.Fd = ReliefFile.Fd;
        WriteReliefObj(Sink, P);
        if (!OutputFinish(ReliefFile, Sink, Error))
            return Interrupted() ? InterruptExit(Done, O.Steps) : Failure(Error);
    }
    if (!StdoutWritten(Error)) return Interrupted() ? InterruptExit(Done, O.Steps) : Failure(Error);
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
    if (!O.ReliefObj.empty()) std::printf("Wrote:         %s (65536 vertices, 130050 triangles)\n", O.ReliefObj.c_str());
    if (!StdoutWritten(Error)) return Failure(Error);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Running out of memory anywhere ends the run with a message; the
    // destructors on the way out remove every temporary file.
    try {
        Options O;
        const int Status = ParseArgs(argc, argv, O);
        if (Status >= 0) {
            std::string Error;
            return StdoutWritten(Error) ? Status : Failure(Error);
        }
        return Run(O);
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    } catch (const std::exception& E) {
        return Failure(std::string("internal error: ") + E.what());
    } catch (...) {
        return Failure("internal error");
    }
}
