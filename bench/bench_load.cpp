// Time of a full settings load (eleven settings and 256 height lines of 256
// items) through RegLoad, beside a baseline that only reads the same file
// and converts every item with strtol.  Prints both and their ratio.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/TessoraHost.h"
#include "plugin/RegLoad.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeFile()
{
    // The fixed seed gives the same text in every run of the program, so times from separate runs
    // compare like with like.
    std::mt19937 rng(12345);
    std::string text =
        "[Setup]\nClothK0=0.15\nClothK1=0.25\nClothC=5.0\nClothT0=2000\nClothMethod=0\nSheetType=0\n"
        "SheetScaleW=1.0\nSheetScaleH=1.0\nSheetOffsetX=0.0\nSheetOffsetY=0.0\nSheetTouchLock=1\n";
    for (int y = 0; y < 256; ++y) {
        text += "Height" + std::to_string(y) + "=";
        for (int x = 0; x < 256; ++x) text += (x ? ", " : "") + std::to_string(rng() % 256);
        text += "\n";
    }
    return text;
}

// Reads the whole file and converts every item of every height line.
long Baseline(const char* Path, std::vector<char>& Buf)
{
    // Buf must hold the file plus one byte: the read loop leaves the last byte free for the NUL
    // that strstr and strtol rely on.
    const int fd = open(Path, O_RDONLY);
    if (fd < 0) return -1;
    size_t got = 0;
    ssize_t r;
    while ((r = read(fd, Buf.data() + got, Buf.size() - 1 - got)) > 0) got += size_t(r);
    close(fd);
    Buf[got] = '\0';
    long sum = 0;
    // The newline in the pattern ties the match to a line start. The inner loop stops on the
    // newline that ends a height line, so the next search finds the following line from there.
    for (char* p = Buf.data(); (p = std::strstr(p, "\nHeight"));) {
        p = std::strchr(p, '=') + 1;
        while (*p && *p != '\n') {
            char* end;
            sum += std::strtol(p, &end, 10);
            // Without a number strtol leaves end at p, and the loop would never advance.
            if (end == p) break;
            p = end;
            while (*p == ',' || *p == ' ') ++p;
        }
    }
    return sum;
}

template <typename F>
double BestMicroseconds(int Runs, F Body)
{
    // The start value exceeds any real time, so the first run replaces it. The minimum leaves out
    // runs slowed by other activity on the machine.
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        const auto t0 = Clock::now();
        Body();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main()
{
    // A writable array, because mkstemp puts the final name in place of the Xs.
    char path[] = "/tmp/tessora-bench-load-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    const std::string text = MakeFile();
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return 1;
    close(fd);

    TParamRec* P = HostNewParamRec();
    const std::u16string path16 = HostUtf16(path);
    std::vector<char> buf(text.size() + 1);
    const int runs = 200;
    bool ok = true;
    long sum = 0;
    // One failed load keeps ok false through later runs and makes the exit code 1.
    const double load = BestMicroseconds(runs, [&] { ok &= RegLoad(path16, *P); });
    const double base = BestMicroseconds(runs, [&] { sum += Baseline(path, buf); });
    // Both timed bodies open the file by its path, so it can go only now.
    unlink(path);

    std::printf("settings file: %zu bytes, 65536 height items (best of %d runs)\n", text.size(), runs);
    std::printf("RegLoad:             %9.1f us%s\n", load, ok ? "" : "  (load failed)");
    // Each run adds the same sum, so dividing by runs gives one pass's checksum, or -1 if the file
    // could not be opened. Printing it keeps the conversions from being optimised away.
    std::printf("read + strtol:       %9.1f us  (checksum %ld)\n", base, sum / runs);
    std::printf("ratio RegLoad/base:  %9.2f\n", load / base);
    HostFree(P);
    return ok ? 0 : 1;
}
