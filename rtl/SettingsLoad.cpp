#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "SettingsFile.h"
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

TSettingsStatus LoadBytes(const std::u16string& Path, std::string& Bytes, bool& Found)
{
    Found = false;
    if (Path.empty()) return TSettingsStatus::Loaded;
    std::string path;
    if (!Utf16ToUtf8(Path, path) || path.find('\0') != std::string::npos) return TSettingsStatus::Loaded;

    // Whatever cannot be found under the path, or is not a regular file,
    // counts as no file.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TSettingsStatus::Loaded;

    TFd f;
    f.Fd = OpenReadOnly(path.c_str());
    if (f.Fd < 0) return errno == ENOENT ? TSettingsStatus::Loaded : TSettingsStatus::CannotOpen;
    // Checked again on the open file: the path may have changed meanwhile.
    if (fstat(f.Fd, &st) != 0) return TSettingsStatus::CannotOpen;
    if (!S_ISREG(st.st_mode)) return TSettingsStatus::Loaded;

    // A shared lock where the file system has locks: a writer's lock refuses.
    for (;;) {
        if (flock(f.Fd, LOCK_SH | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return TSettingsStatus::Locked;
        if (errno == ENOLCK) return TSettingsStatus::CannotOpen;
        break;  // no locks on this file system
    }

    // Half the address space at most: decoding may need room beside it.
    const uint64_t size = uint64_t(st.st_size);
    if (size >= SIZE_MAX / 4) return TSettingsStatus::OutOfMemory;
    // One spare byte, so that reaching the end takes no second allocation.
    Bytes.resize(size_t(size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == Bytes.size()) Bytes.resize(Bytes.size() * 2);  // the file grew
        const ssize_t r = read(f.Fd, &Bytes[got], Bytes.size() - got);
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
    F.Text.clear();
    F.Sections.clear();
    F.Keys.clear();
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
    F.Text.clear();
    F.Sections.clear();
    F.Keys.clear();
    return TSettingsStatus::OutOfMemory;
}
