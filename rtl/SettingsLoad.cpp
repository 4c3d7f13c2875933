#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "SettingsFile.h"
#include "SettingsLock.h"
#include "TextUtf.h"

namespace {

struct TFd {
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0) close(Fd);
    }
};

// Never blocks (a FIFO or device opens at once and is then refused by type),
// never becomes a controlling terminal, and leaves the access time alone
// where the system lets us (only the owner may ask for that).
int OpenReadOnly(const char* Path)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        int fd = open(Path, flags | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = open(Path, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Only these mean that nothing is under the path.  A name too long to
// resolve names nothing that could be opened either.
bool NothingThere(int Error)
{
    return Error == ENOENT || Error == ENOTDIR || Error == ELOOP || Error == ENAMETOOLONG;
}

TSettingsStatus LoadBytes(const std::u16string& Path, std::string& Bytes, bool& Found)
{
    Found = false;
    if (Path.empty()) return TSettingsStatus::Loaded;
    std::string path;
    if (!Utf16ToUtf8(Path, path) || path.find('\0') != std::string::npos) return TSettingsStatus::Loaded;

    // Anything that is not a regular file counts as no file; a file that
    // cannot be looked at (a directory on the way that may not be searched,
    // an I/O error) cannot be opened.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return NothingThere(errno) ? TSettingsStatus::Loaded : TSettingsStatus::CannotOpen;
    if (!S_ISREG(st.st_mode)) return TSettingsStatus::Loaded;

    TSettingsStatus s;
    int fd = SettingsHostDescriptor(st, s);
    if (s != TSettingsStatus::Loaded) return s;
    TFd own;
    if (fd < 0) {
        own.Fd = OpenReadOnly(path.c_str());
        if (own.Fd < 0) return NothingThere(errno) ? TSettingsStatus::Loaded : TSettingsStatus::CannotOpen;
        // Checked again on the open file: the path may have changed meanwhile.
        if (fstat(own.Fd, &st) != 0) return TSettingsStatus::CannotOpen;
        if (!S_ISREG(st.st_mode)) return TSettingsStatus::Loaded;
        s = SettingsLockShared(own.Fd);
        if (s != TSettingsStatus::Loaded) return s;
        fd = own.Fd;
    } else if (fstat(fd, &st) != 0) {
        return TSettingsStatus::CannotOpen;
    }

    // Half the address space at most: decoding may need room beside it.
    const uint64_t size = uint64_t(st.st_size);
    if (size >= SIZE_MAX / 4) return TSettingsStatus::OutOfMemory;
    // One spare byte, so that reaching the end takes no second allocation.
    // Read by position, so that a host's descriptor keeps its offset.
    Bytes.resize(size_t(size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == Bytes.size()) Bytes.resize(Bytes.size() * 2);  // the file grew
        const ssize_t r = pread(fd, &Bytes[got], Bytes.size() - got, off_t(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return TSettingsStatus::CannotOpen;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    Bytes.resize(got);
    Found = true;
    return TSettingsStatus::Loaded;
}

}  // namespace

TSettingsStatus SettingsLoad(const std::u16string& Path, TSettingsFile& F) noexcept
{
    F = TSettingsFile();
    try {
        std::string bytes;
        bool found;
        const TSettingsStatus s = LoadBytes(Path, bytes, found);
        if (s != TSettingsStatus::Loaded || !found) return s;
        SettingsParse(std::move(bytes), F);
        return TSettingsStatus::Loaded;
    } catch (const std::bad_alloc&) {
    } catch (...) {
    }
    F = TSettingsFile();
    return TSettingsStatus::OutOfMemory;
}
