// Helpers shared by the tests that use files: temporary directories,
// encodings and locks held by another process.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "rtl/RegionSettings.h"

// A private directory under the temporary directory, removed with its
// contents when the object goes.
struct TTempDir {
    std::string Path;
    TTempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tessora-settings-XXXXXX";
        if (char* p = mkdtemp(tmpl.data()))
            Path = p;
        else
            ADD_FAILURE() << "cannot create a directory from " << tmpl;
    }
    ~TTempDir()
    {
        std::error_code ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, ec);
    }
    std::string File(const std::string& Name) const { return Path + "/" + Name; }
    // Writes Bytes to Name and returns the full path.
    std::string Write(const std::string& Name, const std::string& Bytes) const
    {
        const std::string p = File(Name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << Bytes;
        return p;
    }
};

// UTF-8 text (ASCII and BMP only is enough here) re-encoded as UTF-16 with
// its byte-order mark.
inline std::string Utf16Bytes(const std::u16string& Units, bool BigEndian, bool Mark = true)
{
    std::string out;
    if (Mark) out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : Units) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += BigEndian ? hi : lo;
        out += BigEndian ? lo : hi;
    }
    return out;
}

// Another process holding a lock of the given kind (LOCK_EX, LOCK_SH) on a
// file until the object goes.  Locked is false when the child failed.
struct TLockedInChild {
    pid_t Pid = -1;
    int Release = -1;
    bool Locked = false;
    TLockedInChild(const std::string& Path, int Kind)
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
            const int fd = open(Path.c_str(), O_RDONLY);
            const char ok = (fd >= 0 && flock(fd, Kind) == 0) ? 'y' : 'n';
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

// Cases written with the decimal point need a region that uses it; the
// comma region has its own tests in child processes.
inline testing::AssertionResult PointRegion()
{
    if (RegionDecimalSeparator() == ".") return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the environment names a locale whose decimal separator is \""
                                       << RegionDecimalSeparator() << "\"; run these tests with LC_ALL=C";
}
