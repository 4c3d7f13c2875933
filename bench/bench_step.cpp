// Time of one step through the loaded library, per particle-step, for the
// 33 x 33 and 65 x 17 sheets and each integration method, beside the same
// arithmetic as a straight loop over plain arrays (bench/StraightStep.h).
// Both run the example's fall from the same start; their final states are
// compared to the bit, so the two timings measure the same work.  Also
// counts the heap allocations made during the library's steps.
//
// Usage: bench_step [STEPS [RUNS]]   (defaults 400 and 5)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/AllocCount.h"
#include "bench/StraightStep.h"
#include "host/TessoraHost.h"


namespace {

using Clock = std::chrono::steady_clock;

std::string ReadText(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

std::string SetValue(std::string Text, const std::string& Key, const std::string& Value)
{
    const size_t At = Text.find("\n" + Key + "=");
    if (At == std::string::npos) return Text;
    const size_t End = Text.find('\n', At + 1);
    Text.replace(At + 1, End - At - 1, Key + "=" + Value);
    return Text;
}

struct Figures {
    double LibNs = 0, BaseNs = 0;  // best time per particle-step
    bool Same = false;
    long Allocations = 0;
    int Resting = 0;
};

Figures Measure(TessoraLib& Lib, const std::string& Settings, int Steps, int Runs)
{
    Figures F;
    TParamRec* P = HostNewParamRec();
    TCSRec* CS = HostNewCSRec();
    for (auto& Row : P->SheetHeight)
        for (double& h : Row) h = -1.0;
    P->SheetZ = 1.0;
    const std::u16string Path = HostUtf16(Settings);
    const char16_t* Slot = Path.c_str();
    Lib.PluginExecQV71(&Slot, CS, 0, P);

    double BestLib = 1e300, BestBase = 1e300;
    F.Same = true;
    for (int r = -1; r < Runs; ++r) {  // run -1 warms up
        HostParticles H;
        HostBuildSheet(*CS, H);
        StraightSheet S;
        StraightFromHost(S, H.Ar, H.Count, *P);

        auto t0 = Clock::now();
        double LibSeconds;
        {
            alloccount::Window W;
            for (int s = 0; s < Steps; ++s) Lib.PluginExecQV72(0, &H.Ar, P);
            LibSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (r >= 0) F.Allocations += W.Count();
        }

        t0 = Clock::now();
        for (int s = 0; s < Steps; ++s) StraightStep(S);
        const double Base = std::chrono::duration<double>(Clock::now() - t0).count();

        if (r >= 0) {
            BestLib = std::min(BestLib, LibSeconds);
            BestBase = std::min(BestBase, Base);
        }
        F.Resting = 0;
        for (int32_t k = 0; k < H.Count; ++k) {
            const TPDRec& R = H.Ar[k];
            const double Mine[6] = {S.px[k], S.py[k], S.pz[k], S.vx[k], S.vy[k], S.vz[k]};
            const double Theirs[6] = {R.Pos.x, R.Pos.y, R.Pos.z, R.Vel.x, R.Vel.y, R.Vel.z};
            F.Same = F.Same && std::memcmp(Mine, Theirs, sizeof Mine) == 0 && (R.Lock != 0) == (S.lock[k] != 0);
            F.Resting += R.Lock != 0;
        }
        if (r == Runs - 1) {
            const double PerStep = double(Steps) * H.Count;
            F.LibNs = BestLib / PerStep * 1e9;
            F.BaseNs = BestBase / PerStep * 1e9;
        }
    }
    HostFree(P);
    HostFree(CS);
    return F;
}

}  // namespace

int main(int argc, char** argv)
{
    const int Steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    TessoraLib Lib;
    std::string Error;
    if (!TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) {
        std::fprintf(stderr, "bench_step: %s\n", Error.c_str());
        return 1;
    }
    const std::string Example = ReadText(std::string(TESSORA_SOURCE_DIR) + "/examples/dome.ini");
    if (Example.empty()) {
        std::fprintf(stderr, "bench_step: cannot read examples/dome.ini\n");
        return 1;
    }
    char Dir[] = "/tmp/tessora-bench-step-XXXXXX";
    if (!mkdtemp(Dir)) return 1;
    const std::string Settings = std::string(Dir) + "/bench.ini";

    std::printf("One step of the example's fall from SheetZ 1, %d steps per run, best of %d runs.\n", Steps, Runs);
    std::printf("Baseline: the same arithmetic as one straight loop over plain arrays.\n\n");
    std::printf("%-7s %-24s %12s %12s %7s %8s %7s %7s\n", "sheet", "method", "library", "baseline", "ratio",
                "same", "allocs", "locked");
    std::printf("%-7s %-24s %12s %12s %7s %8s %7s %7s\n", "", "", "ns/pt-step", "ns/pt-step", "", "result", "", "");
    static const char* const Names[] = {"semi-implicit Euler", "Heun two-stage", "Runge-Kutta four-stage"};
    struct Sheet {
        const char* Label;
        const char* Type;
    } const Sheets[] = {{"33x33", "0"}, {"65x17", "1"}};
    bool AllSame = true;
    for (const Sheet& Sh : Sheets)
        for (int Method = 0; Method < 3; ++Method) {
            std::ofstream(Settings) << SetValue(SetValue(Example, "SheetType", Sh.Type), "ClothMethod",
                                                std::to_string(Method));
            const Figures F = Measure(Lib, Settings, Steps, Runs);
            AllSame = AllSame && F.Same;
            char Allocs[32];
#ifdef TESSORA_COUNTS_ALLOCATIONS
            std::snprintf(Allocs, sizeof Allocs, "%ld", F.Allocations);
#else
            std::snprintf(Allocs, sizeof Allocs, "n/a");
#endif
            std::printf("%-7s %-24s %12.1f %12.1f %7.3f %8s %7s %7d\n", Sh.Label, Names[Method], F.LibNs, F.BaseNs,
                        F.LibNs / F.BaseNs, F.Same ? "yes" : "NO", Allocs, F.Resting);
        }
    std::printf("\nratio = library / baseline (target: 1.15 or less); same result = final positions,\n"
                "velocities and locks equal to the bit; allocs = heap allocations in all timed library\n"
                "steps; locked = particles resting on the relief after the run.\n");
    std::remove(Settings.c_str());
    rmdir(Dir);
    TessoraClose(Lib);
    return AllSame ? 0 : 1;
}
