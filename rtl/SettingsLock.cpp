#include "SettingsLock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of Line from At on; empty at the end.
std::string_view NextWord(std::string_view Line, size_t& At)
{
    while (At < Line.size() && IsBlank(Line[At])) ++At;
    const size_t b = At;
    while (At < Line.size() && !IsBlank(Line[At])) ++At;
    return Line.substr(b, At - b);
}

// Calls OnLine for every line of a file of the system's tables, through a
// fixed buffer: lock lines are short, and a line too long for the buffer is
// no lock line.  False when the file cannot be opened or read.
template <typename F>
bool ForEachLine(const char* Path, F OnLine) noexcept
{
    int fd;
    do fd = open(Path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    char buf[4096];
    size_t have = 0;
    bool skipping = false;  // inside a line that did not fit
    for (;;) {
        const ssize_t r = read(fd, buf + have, sizeof buf - have);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(fd);
            return false;
        }
        const size_t end = have + size_t(r);
        size_t b = 0;
        for (size_t i = have; i < end; ++i) {
            if (buf[i] != '\n') continue;
            if (!skipping) OnLine(std::string_view(buf + b, i - b));
            skipping = false;
            b = i + 1;
        }
        if (r == 0) {
            if (b < end && !skipping) OnLine(std::string_view(buf + b, end - b));
            break;
        }
        if (b == 0 && end == sizeof buf) {
            skipping = true;
            have = 0;
        } else {
            std::memmove(buf, buf + b, end - b);
            have = end - b;
        }
    }
    close(fd);
    return true;
}

// The file of a lock, kept beyond the buffer it was read from.
struct TFileId {
    char Text[64];
    size_t Length = 0;
    std::string_view View() const { return std::string_view(Text, Length); }
};

// Whether the process holds a record lock set through descriptor Fd; if so,
// the lock's file as the table prints it, and the process's id as printed.
bool OwnRecordLock(int Fd, TFileId& File, long long& Pid) noexcept
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", Fd);
    bool own = false;
    ForEachLine(path, [&](std::string_view Line) {
        TLockLine l;
        if (own || Line.substr(0, 5) != "lock:" || !LockLineParse(Line.substr(5), l)) return;
        // A descriptor lists the record locks of its own process only.
        if (l.Kind != TLockLine::Record || l.File.size() >= sizeof File.Text) return;
        own = true;
        std::memcpy(File.Text, l.File.data(), l.File.size());
        File.Length = l.File.size();
        Pid = l.Pid;
    });
    return own;
}

// A write lock on File that is not one of the process's own record locks.
bool OthersWriteLock(const TFileId& File, long long OwnPid) noexcept
{
    bool found = false;
    ForEachLine("/proc/locks", [&](std::string_view Line) {
        TLockLine l;
        if (found || !LockLineParse(Line, l) || !l.Write || l.File != File.View()) return;
        found = l.Kind == TLockLine::Flock || l.Kind == TLockLine::OpenFile ||
                (l.Kind == TLockLine::Record && l.Pid != OwnPid);
    });
    return found;
}

}  // namespace

bool LockLineParse(std::string_view Line, TLockLine& L) noexcept
{
    // "N: KIND ACCESS MODE PID MAJ:MIN:INODE START END"
    size_t at = 0;
    const std::string_view id = NextWord(Line, at);
    if (id.size() < 2 || id.back() != ':') return false;
    const std::string_view kind = NextWord(Line, at);
    NextWord(Line, at);  // ADVISORY, or a lease's state
    const std::string_view mode = NextWord(Line, at);
    const std::string_view pid = NextWord(Line, at);
    const std::string_view file = NextWord(Line, at);
    if (kind == "->" || file.empty()) return false;

    L.Kind = kind == "POSIX" ? TLockLine::Record
             : kind == "FLOCK" ? TLockLine::Flock
             : kind == "OFDLCK" ? TLockLine::OpenFile
                                : TLockLine::Other;
    L.Write = mode == "WRITE";
    size_t i = 0;
    const bool neg = !pid.empty() && pid[0] == '-';
    if (neg) i = 1;
    if (i == pid.size()) return false;
    long long v = 0;
    for (; i < pid.size(); ++i) {
        const unsigned d = unsigned(pid[i]) - '0';
        if (d > 9 || v > 100000000000LL) return false;
        v = v * 10 + d;
    }
    L.Pid = neg ? -v : v;
    L.File = file;
    return true;
}

int SettingsHostDescriptor(const struct stat& St, TSettingsStatus& S) noexcept
{
    S = TSettingsStatus::Loaded;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    const int dirFd = dirfd(dir);
    int readable = -1;
    bool own = false;
    TFileId file;
    long long pid = 0;
    while (const dirent* e = readdir(dir)) {
        int fd = 0;
        const char* p = e->d_name;
        if (!*p) continue;
        for (; *p >= '0' && *p <= '9' && fd < 100000000; ++p) fd = fd * 10 + (*p - '0');
        if (*p || fd == dirFd) continue;
        struct stat s;
        if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_dev != St.st_dev || s.st_ino != St.st_ino) continue;
        if (!own) own = OwnRecordLock(fd, file, pid);
        const int flags = fcntl(fd, F_GETFL);
        if (readable < 0 && flags >= 0 && !(flags & O_PATH) && (flags & O_ACCMODE) != O_WRONLY) readable = fd;
    }
    closedir(dir);
    if (!own) return -1;
    if (readable < 0) {
        S = TSettingsStatus::CannotOpen;
        return -1;
    }
    if (OthersWriteLock(file, pid)) {
        S = TSettingsStatus::Locked;
        return -1;
    }
    return readable;
}

TSettingsStatus SettingsLockShared(int Fd) noexcept
{
    for (;;) {
        if (flock(Fd, LOCK_SH | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return TSettingsStatus::Locked;
        if (errno == ENOLCK) return TSettingsStatus::CannotOpen;
        break;  // no flock locks on this file system
    }
    // Never the classic F_SETLK: that lock would belong to the process and
    // would convert or drop the host's own.
    struct flock range = {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(Fd, F_OFD_SETLK, &range) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return TSettingsStatus::Locked;
        if (errno == ENOLCK) return TSettingsStatus::CannotOpen;
        break;  // EINVAL: no such locks on this system or file system
    }
    return TSettingsStatus::Loaded;
}
