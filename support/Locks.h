// Locks on a file: taken by this process, held by another one, and seen
// from another one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

// Every kind of lock a process can hold on a file.
enum class TLockKind { FlockShared, FlockExclusive, RecordRead, RecordWrite, Lockf, OpenFileRead, OpenFileWrite };

struct TLockKindInfo {
    TLockKind Kind;
    const char* Name;
    bool Write;
};

inline const TLockKindInfo kLockKinds[] = {
    {TLockKind::FlockShared, "FlockShared", false},     {TLockKind::FlockExclusive, "FlockExclusive", true},
    {TLockKind::RecordRead, "RecordRead", false},       {TLockKind::RecordWrite, "RecordWrite", true},
    {TLockKind::Lockf, "Lockf", true},                  {TLockKind::OpenFileRead, "OpenFileRead", false},
    {TLockKind::OpenFileWrite, "OpenFileWrite", true},
};
// Kinds show by name in test listings.
inline void PrintTo(const TLockKindInfo& K, std::ostream* Os) { *Os << K.Name; }

// Takes a lock of the kind on Fd without waiting: the whole file, or for
// the record kinds the bytes from Start on (Length 0: to the end).
inline bool TakeLock(int Fd, TLockKind Kind, off_t Start = 0, off_t Length = 0)
{
    struct flock range = {};
    range.l_whence = SEEK_SET;
    range.l_start = Start;
    range.l_len = Length;
    switch (Kind) {
    case TLockKind::FlockShared: return flock(Fd, LOCK_SH | LOCK_NB) == 0;
    case TLockKind::FlockExclusive: return flock(Fd, LOCK_EX | LOCK_NB) == 0;
    case TLockKind::RecordRead: range.l_type = F_RDLCK; return fcntl(Fd, F_SETLK, &range) == 0;
    case TLockKind::RecordWrite: range.l_type = F_WRLCK; return fcntl(Fd, F_SETLK, &range) == 0;
    case TLockKind::Lockf: return lseek(Fd, Start, SEEK_SET) == Start && lockf(Fd, F_TLOCK, Length) == 0;
    case TLockKind::OpenFileRead: range.l_type = F_RDLCK; return fcntl(Fd, F_OFD_SETLK, &range) == 0;
    case TLockKind::OpenFileWrite: range.l_type = F_WRLCK; return fcntl(Fd, F_OFD_SETLK, &range) == 0;
    }
    return false;
}

// Another process holding a lock of the given kind on a file until the
// object goes.  Locked is false when the child failed.
struct TLockedInChild {
    pid_t Pid = -1;
    int Release = -1;
    bool Locked = false;
    TLockedInChild(const std::string& Path, TLockKind Kind, off_t Start = 0)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0) return;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        Pid = fork();
        if (Pid == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(Path.c_str(), O_RDWR);
            const char ok = (fd >= 0 && TakeLock(fd, Kind, Start)) ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        Release = release[1];
        char ok = 'n';
        Locked = Pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~TLockedInChild()
    {
        if (Release >= 0) close(Release);
        if (Pid > 0) waitpid(Pid, nullptr, 0);
    }
};

// Whether another process sees this process's record lock of Type (F_RDLCK
// or F_WRLCK) on the bytes from Start (Length 0: to the end).  Asked from a
// child, since a process is never shown its own record locks.
inline bool RecordLockHeldHere(const std::string& Path, short Type, off_t Start = 0, off_t Length = 0)
{
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(Path.c_str(), O_RDONLY);
        struct flock q = {};
        q.l_type = F_WRLCK;
        q.l_whence = SEEK_SET;
        q.l_start = Start;
        q.l_len = Length;
        if (fd < 0 || fcntl(fd, F_GETLK, &q) != 0) _exit(2);
        _exit(q.l_type == Type && q.l_pid == self && q.l_start == Start && q.l_len == Length ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
