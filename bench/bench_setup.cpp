// Time of a full set-up through the loaded library on the example (eleven
// settings and 256 height lines of 256 items), of its parts, the settings
// load and the relief tables (SheetNCalc), and of two baselines: reading the
// file and converting every item with strtol, and the relief normals as one
// straight loop over plain arrays with the same formulas (compared to the
// bit).  The whole set-up is set beside both baselines together, and the
// relief tables beside their divider floor (bench/DividerFloor.h).
// Last, the settings load of a section of two million keys beside that of a
// file of the same size made of comment lines.
//
// Usage: bench_setup [SETTINGS.ini [RUNS]]   (defaults: examples/dome.ini, 50)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "bench/DividerFloor.h"
#include "host/TessoraHost.h"
#include "plugin/RegLoad.h"
#include "plugin/SheetLayout.h"
#include "plugin/SheetNCalc.h"
#include "support/BuiltLibrary.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double BestMicroseconds(int Runs, F Body)
{
    Body();  // warm-up
    double Best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        const auto t0 = Clock::now();
        Body();
        Best = std::min(Best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return Best;
}

// Reads the whole file, converts the eleven settings and every item of
// every height line; returns a checksum so that nothing is optimised away.
double ReadAndConvert(const char* Path, std::vector<char>& Buf, std::vector<long>& Items)
{
    const int fd = open(Path, O_RDONLY);
    if (fd < 0) return -1;
    size_t Got = 0;
    ssize_t r;
    while ((r = read(fd, Buf.data() + Got, Buf.size() - 1 - Got)) > 0) Got += size_t(r);
    close(fd);
    Buf[Got] = '\0';
    double Sum = 0;
    Items.clear();
    for (char* p = Buf.data(); *p;) {
        char* Eol = std::strchr(p, '\n');
        if (!Eol) Eol = p + std::strlen(p);
        const char Saved = *Eol;
        *Eol = '\0';
        if (*p != ';' && *p != '[') {
            if (char* Eq = std::strchr(p, '=')) {
                char* v = Eq + 1;
                if (std::strncmp(p, "Height", 6) == 0) {
                    while (*v) {
                        char* End;
                        Items.push_back(std::strtol(v, &End, 10));
                        if (End == v) break;
                        v = End;
                        while (*v == ',' || *v == ' ') ++v;
                    }
                } else {
                    Sum += std::strtod(v, nullptr);
                }
            }
        }
        *Eol = Saved;
        p = Saved ? Eol + 1 : Eol;
    }
    for (long v : Items) Sum += double(v);
    return Sum;
}

// The relief normals with SheetNCalc's formulas, on plain arrays.
void StraightNormals(const std::vector<double>& H, std::vector<TDbl3D>& N, std::vector<TQuat>& Q)
{
    double C[256];
    for (int k = 0; k < 256; ++k) C[k] = double(ext(k) / 255 * 2);
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x) {
            const TDbl3D P00 = {C[x], C[y], H[size_t(x) * 256 + y]};
            const TDbl3D P10 = {C[x + 1], C[y], H[size_t(x + 1) * 256 + y]};
            const TDbl3D P11 = {C[x + 1], C[y + 1], H[size_t(x + 1) * 256 + y + 1]};
            const TDbl3D P01 = {C[x], C[y + 1], H[size_t(x) * 256 + y + 1]};
            TDbl3D A, B;
            Dbl3DNormal(P00, P10, P01, A);
            Dbl3DNormal(P10, P11, P01, B);
            TDbl3D T = Dbl3DZero;
            Dbl3DAdd2(T, A);
            Dbl3DAdd2(T, B);
            Dbl3DNormalize(T, N[size_t(x) * 255 + y]);
        }
    std::fill(Q.begin(), Q.end(), TQuat{0.0, 0.0, 0.0, 0.0});
}

// What SheetNCalc puts through the divider: the 256 sample coordinates,
// then per cell the four triangle edges and the sum, each normalised with
// one root and three divisions.  Every length is positive for the finite
// heights a settings file gives.
DividerWork ReliefWork()
{
    const int64_t Cells = 255 * 255;
    return DividerWork{5 * Cells, 15 * Cells + 256};
}

// Settings loads of a section of two million keys and of a file of the
// same size made of comment lines, in a scratch directory.  Throws when the
// files cannot be written.
void ManyKeys(int Runs, double& Keys, double& Comments, long& Bytes)
{
    const TempDir Dir;
    std::string Text = "[Setup]\n";
    char Line[32];
    for (int i = 0; i < 2000000; ++i) Text.append(Line, size_t(std::snprintf(Line, sizeof Line, "K%07d=%d\n", i, i)));
    Bytes = long(Text.size());
    const std::string KeysPath = Dir.Write("keys.ini", Text);
    const size_t Size = Text.size();
    Text = "[Setup]\n";
    while (Text.size() + 12 <= Size) Text += ";comment...\n";
    Text.append(Size - Text.size(), ' ');
    const std::string CommentsPath = Dir.Write("comments.ini", Text);
    const HostRecord<TParamRec> P = HostNewParam();
    if (!P) throw std::bad_alloc();
    Keys = BestMicroseconds(Runs, [&] { RegLoad(HostUtf16(KeysPath), *P); });
    Comments = BestMicroseconds(Runs, [&] { RegLoad(HostUtf16(CommentsPath), *P); });
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string Path = argc > 1 ? std::string(argv[1]) : ExamplePath();
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    std::string Error;
    const TessoraLib& Lib = BuiltLibrary(&Error);
    if (!Lib.Handle) {
        std::fprintf(stderr, "bench_setup: %s\n", Error.c_str());
        return 1;
    }
    FILE* F = std::fopen(Path.c_str(), "rb");
    if (!F) {
        std::fprintf(stderr, "bench_setup: cannot read %s\n", Path.c_str());
        return 1;
    }
    std::fseek(F, 0, SEEK_END);
    const long Bytes = std::ftell(F);
    std::fclose(F);

    const HostRecord<TParamRec> P = HostNewParam(), Q = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface(), CS2 = HostNewSurface();
    if (!P || !Q || !CS || !CS2) {
        std::fprintf(stderr, "bench_setup: out of memory\n");
        return 1;
    }
    P->SheetZ = 1.0;
    const std::u16string Path16 = HostUtf16(Path);

    // No host fill: where the file has no line the heights stay zero in
    // both blocks, so the straight loop below starts from set-up's heights.
    const double Full = BestMicroseconds(Runs, [&] { HostSetUp(Lib, Path16, *CS, *P); });
    Q->SheetZ = 1.0;
    bool Loaded = true;
    // Set-up's other two parts, the settings load and the grid lay-out,
    // called directly in the order set-up calls them.
    const double Load = BestMicroseconds(Runs, [&] { Loaded &= RegLoad(Path16, *Q); });
    const double WithoutNormals = BestMicroseconds(Runs, [&] {
        Loaded &= RegLoad(Path16, *Q);
        SheetLayout(*CS2, *Q);
    });
    const double Normals = BestMicroseconds(Runs, [&] { SheetNCalc(*Q); });

    std::vector<char> Buf(size_t(Bytes) + 1);
    std::vector<long> Items;
    Items.reserve(65536 + 256);
    double Check = 0;
    const double Base = BestMicroseconds(Runs, [&] { Check = ReadAndConvert(Path.c_str(), Buf, Items); });

    std::vector<double> H(256 * 256);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) H[size_t(x) * 256 + y] = Q->SheetHeight[x][y];
    std::vector<TDbl3D> N(255 * 255);
    std::vector<TQuat> Quats(256 * 256);
    const double NormalsBase = BestMicroseconds(Runs, [&] { StraightNormals(H, N, Quats); });
    bool Same = true;
    for (int x = 0; x < 255; ++x)
        for (int y = 0; y < 255; ++y)
            Same = Same && std::memcmp(&N[size_t(x) * 255 + y], &P->SheetNormal[x][y], sizeof(TDbl3D)) == 0;

    const DividerWork Work = ReliefWork();
    const double Floor = DividerFloorSeconds(Work, Runs) * 1e6;
    const double Baselines = Base + NormalsBase;

    std::printf("Set-up of %s (%ld bytes, %zu height items), best of %d runs\n\n", Path.c_str(), Bytes,
                Items.size(), Runs);
    std::printf("full set-up (PluginExecQV71)          %10.1f us\n", Full);
    std::printf("  settings load alone (RegLoad)       %10.1f us%s\n", Load, Loaded ? "" : "  (load failed)");
    std::printf("  relief tables alone (SheetNCalc)    %10.1f us  (%.0f%% of the set-up)\n", Normals,
                100.0 * Normals / Full);
    std::printf("set-up without SheetNCalc             %10.1f us  (RegLoad + SheetLayout)\n", WithoutNormals);
    std::printf("baseline: read file + strtol          %10.1f us  (checksum %.0f)\n", Base, Check);
    std::printf("baseline: relief tables, straight loop %9.1f us  (normals equal to the bit: %s)\n", NormalsBase,
                Same ? "yes" : "NO");
    std::printf("baselines together                    %10.1f us\n", Baselines);
    std::printf("floor: divider alone, relief tables   %10.1f us  (%lld fsqrt + %lld fdiv)\n", Floor,
                static_cast<long long>(Work.Sqrts), static_cast<long long>(Work.Divs));
    std::printf("\nratio full set-up / baselines together           %6.2f\n", Full / Baselines);
    std::printf("ratio set-up without SheetNCalc / read + strtol  %6.2f  (target: 2 or less)\n",
                WithoutNormals / Base);
    std::printf("ratio settings load / read + strtol              %6.2f\n", Load / Base);
    std::printf("ratio SheetNCalc / straight loop                 %6.2f\n", Normals / NormalsBase);
    std::printf("ratio SheetNCalc / divider floor                 %6.2f\n", Normals / Floor);
    double Keys = 0, Comments = 0;
    long KeyBytes = 0;
    try {
        ManyKeys(std::max(1, Runs / 10), Keys, Comments, KeyBytes);
        std::printf("\nsettings load, 2,000,000 keys      %10.1f us  (one section, %ld bytes)\n", Keys, KeyBytes);
        std::printf("baseline: as many comment bytes     %10.1f us\n", Comments);
        std::printf("ratio many keys / comment lines               %6.2f\n", Keys / Comments);
    } catch (const std::exception& E) {
        std::printf("\nsettings load of many keys: %s\n", E.what());
    }
    return Same && Loaded ? 0 : 1;
}
