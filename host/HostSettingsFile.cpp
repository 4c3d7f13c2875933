/*
 * Loads the settings file before the run and judges its text. ReadSettingsFile fills one
 * SettingsFile with the converted path and the raw bytes, and stops the run if either step fails.
 * WarnIfReadAsEmpty works on those bytes without reading the file again, so it needs a successful
 * read first; what it finds is only a warning.
 */
#include "HostSettingsFile.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HostInterrupts.h"
#include "HostReport.h"
#include "TessoraHost.h"

namespace refhost {

namespace {

// The whole regular file at Path into Bytes; false with the reason in Why.
bool ReadWhole(const std::string& Path, std::string& Bytes, std::string& Why)
{
    struct stat St;
    if (stat(Path.c_str(), &St) != 0) {
        Why = std::strerror(errno);
        return false;
    }
    // Tested before the open, because opening a FIFO for reading would block until a writer
    // appears.
    if (!S_ISREG(St.st_mode)) {
        Why = "not a regular file";
        return false;
    }
    const int Fd = open(Path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) {
        Why = std::strerror(errno);
        return false;
    }
    Bytes.clear();
    char Buf[1 << 16];
    for (;;) {
        const ssize_t N = read(Fd, Buf, sizeof Buf);
        // A read broken off by a signal is repeated, unless the run itself was interrupted: then
        // the next test reports EINTR as the failure and closes the file.
        if (N < 0 && errno == EINTR && !Interrupted()) continue;
        if (N < 0) {
            Why = std::strerror(errno);
            close(Fd);
            return false;
        }
        if (N == 0) break;
        Bytes.append(Buf, size_t(N));
    }
    close(Fd);
    return true;
}

}  // namespace

bool ReadSettingsFile(const std::string& Path, SettingsFile& F, std::string& Error)
{
    if (!HostUtf16Strict(Path, F.Path16)) {
        Error = "settings path " + Path +
                " is not valid UTF-8; the library takes its path as UTF-8 text and could not open it";
        return false;
    }
    std::string Why;
    if (ReadWhole(Path, F.Bytes, Why)) return true;
    Error = "settings file " + Path + ": " + Why;
    return false;
}

void WarnIfReadAsEmpty(const std::string& Path, const SettingsFile& F)
{
    // BadOffset counts from the first byte of the file, so a byte-order mark is included in it.
    const HostTextCheck C = HostCheckSettingsText(F.Bytes);
    if (C.WellFormed) return;
    const std::string Encoding = std::strcmp(C.Encoding, "UTF-8") == 0 ? "UTF-8"
                                 : std::strcmp(C.Encoding, "UTF-16LE") == 0
                                     ? "UTF-16 (little-endian by its byte-order mark)"
                                     : "UTF-16 (big-endian by its byte-order mark)";
    Warning("settings file " + Path + " is not well-formed " + Encoding + ": the first bad byte is at offset " +
            std::to_string(C.BadOffset) + "; the library reads the file as empty and runs on its defaults");
}

}  // namespace refhost
