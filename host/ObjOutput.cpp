#include "ObjOutput.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "HostInterrupts.h"

namespace refhost {

namespace {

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

// Closes the file and removes the temporary one.
void OutputDiscard(OutputFile& F)
{
    if (F.Fd >= 0) close(F.Fd);
    F.Fd = -1;
    if (!F.Temp.empty()) unlink(F.Temp.c_str());
    F.Temp.clear();
}

bool OutputFail(OutputFile& F, const std::string& Why, std::string& Error)
{
    Error = "cannot write " + F.Path + ": " + Why;
    OutputDiscard(F);
    return false;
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
// (a file written in place is only closed).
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

}  // namespace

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

bool SameFile(const FileId& A, const FileId& B)
{
    return A.Known && B.Known && A.Exists == B.Exists && A.Dev == B.Dev && A.Ino == B.Ino && A.Name == B.Name;
}

OutputFile::~OutputFile() { OutputDiscard(*this); }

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

// The CountI x CountJ rectangle of the surface grid.  Vertex
// IJ_PLANE(i, j, CountI) + 1 is grid point (i, j), the particle numbering
// of the plane; each grid cell gives two triangles, wound counter-clockwise
// seen from +z for the sheet as set-up lays it out.
bool WriteSheetObj(OutputFile& F, const TCSRec& CS, long Steps, std::string& Error)
{
    ObjSink S;
    S.Fd = F.Fd;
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
            const long a = 1 + IJ_PLANE(i, j, NI), b = 1 + IJ_PLANE(i + 1, j, NI);
            const long c = 1 + IJ_PLANE(i + 1, j + 1, NI), d = 1 + IJ_PLANE(i, j + 1, NI);
            SinkPrintf(S, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, c, a, c, d);
        }
    return OutputFinish(F, S, Error);
}

// The height field as a mesh: sample [x][y] at ((x - 127) / 128,
// (y - 127) / 128, SheetHeight[x][y]), the start of the cell that the
// contact pass maps to it.  The samples are numbered as the points of a
// plane grid: vertex IJ_PLANE(x, y, 256) + 1 is sample [x][y].
bool WriteReliefObj(OutputFile& F, const TParamRec& P, std::string& Error)
{
    ObjSink S;
    S.Fd = F.Fd;
    SinkPrintf(S, "# Tessora relief: 256 x 256 height samples\n");
    SinkPrintf(S, "# vertex x + 256 * y + 1 is sample [x][y] at ((x - 127) / 128, (y - 127) / 128)\n");
    SinkPrintf(S, "o relief\n");
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            SinkPrintf(S, "v %.17g %.17g %.17g\n", (x - 127) / 128.0, (y - 127) / 128.0, P.SheetHeight[x][y]);
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x) {
            const long a = 1 + IJ_PLANE(x, y, 256), b = 1 + IJ_PLANE(x + 1, y, 256);
            const long c = 1 + IJ_PLANE(x + 1, y + 1, 256), d = 1 + IJ_PLANE(x, y + 1, 256);
            SinkPrintf(S, "f %ld %ld %ld\nf %ld %ld %ld\n", a, b, c, a, c, d);
        }
    return OutputFinish(F, S, Error);
}

bool OutputReplace(OutputFile& F, std::string& Error)
{
    if (F.Temp.empty()) return true;
    if (rename(F.Temp.c_str(), F.Target.c_str()) != 0) return OutputFail(F, std::strerror(errno), Error);
    F.Temp.clear();
    return true;
}

}  // namespace refhost
