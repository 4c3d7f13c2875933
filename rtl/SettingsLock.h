// Locks on the settings file while it is read.
//
// The load reads through a descriptor of its own under two shared locks: a
// flock lock and an open-file-description read lock over the whole file.
// Between them they conflict with a writer's lock of every kind (flock,
// fcntl or lockf record locks, open-file-description locks), and both go
// with that descriptor when it is closed, leaving every other lock alone.
//
// The exception is the process's own record locks: closing any descriptor
// of a file drops every fcntl or lockf lock that the process holds on it.
// So when the host process holds such locks on the file, the load opens
// nothing: it reads through one of the host's own descriptors, without
// moving its offset, and learns of other processes' write locks from the
// system's lock table.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "SettingsFile.h"

// One held lock as the system's lock table (/proc/locks) lists it, or as a
// descriptor's "lock:" lines in /proc/self/fdinfo do.
struct TLockLine {
    enum TKind { Record, Flock, OpenFile, Other } Kind;  // POSIX, FLOCK, OFDLCK, anything else
    bool Write;
    long long Pid;          // as the table prints it; -1 for open-file-description locks
    std::string_view File;  // "major:minor:inode", major and minor in hex, as printed
};

// Parses one line (with or without the "lock:" prefix of fdinfo).  False
// for a waiter's line ("->"), which holds no lock, and for anything that is
// no lock line.
bool LockLineParse(std::string_view Line, TLockLine& L) noexcept;

// Finds out whether the process holds record locks on the file St
// describes.  Returns -1 with S Loaded when it holds none: open a
// descriptor of your own.  Otherwise returns one of the host's readable
// descriptors of the file with S Loaded, or -1 with S Locked (another
// process holds a write lock) or CannotOpen (no descriptor of the host can
// read the file, and one of our own would drop the host's locks).  Where
// the system's tables cannot be read, the process is taken to hold none.
int SettingsHostDescriptor(const struct stat& St, TSettingsStatus& S) noexcept;

// Takes both shared locks on a descriptor that the load opened itself:
// Loaded when taken or when the file system has no such locks, Locked when
// a writer holds one, CannotOpen when the system has no room for locks.
TSettingsStatus SettingsLockShared(int Fd) noexcept;
