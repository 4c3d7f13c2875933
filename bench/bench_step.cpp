// Time of one step through the loaded library, per particle-step, for the
// 33 x 33 and 65 x 17 sheets and each integration method, beside the same
// arithmetic as a straight loop over plain arrays (support/StraightStep.h) and
// beside the divider floor: the x87 divider alone doing the square roots and
// divisions of the same run (bench/DividerFloor.h).  Library and straight
// loop run the example's fall from the same start; their final states are
// compared to the bit, so the timings measure the same work.  Also counts
// the heap allocations made during the library's steps.
//
// Usage: bench_step [STEPS [RUNS]]   (defaults 400 and 5)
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
#include "support/AllocCount.h"
#include "support/BuiltLibrary.h"
#include "support/SettingsText.h"
#include "support/StraightStep.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double LibNs = 0, BaseNs = 0, FloorNs = 0;  // best time per particle-step
    DividerWork Work;                           // of the whole run
    bool Same = false;
    long Allocations = 0;
    int Resting = 0;
};

// The square roots and divisions that Steps steps from Start put through the
// divider.  Per acceleration (one stage of a free particle): per spring one
// root for the length and three divisions by it; one root for the limit
// test, three divisions by the mass, three more where the limit scales.  The
// four-stage method divides its six sums by 6; the two-stage method's halves
// are exact products.  The stages per free particle are 1, 2 or 4.
DividerWork FloorWork(const StraightSheet& Start, int Steps)
{
    StraightSheet S = Start;
    S.Limited = 0;
    const int64_t Stages = S.Method == 1 ? 2 : S.Method == 2 ? 4 : 1;
    DividerWork W;
    for (int s = 0; s < Steps; ++s) {
        StraightStep(S);
        // A particle's lock after the step is the one its integration saw.
        for (int32_t i = 0; i < S.N; ++i) {
            if (S.lock[i]) continue;
            const int64_t Springs = S.First[i + 1] - S.First[i];
            W.Sqrts += Stages * (Springs + 1);
            W.Divs += Stages * (3 * Springs + 3) + (S.Method == 2 ? 6 : 0);
        }
    }
    W.Divs += 3 * S.Limited;
    return W;
}

Figures Measure(const TessoraLib& Lib, const std::string& Settings, int Steps, int Runs)
{
    Figures F;
    const HostRecord<TParamRec> P = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface();
    if (!P || !CS) throw std::bad_alloc();
    const HostFill Fill = {1.0, -1.0};
    HostSetUp(Lib, HostUtf16(Settings), *CS, *P, &Fill);

    double BestLib = 1e300, BestBase = 1e300, BestFloor = 1e300;
    F.Same = true;
    for (int r = -1; r < Runs; ++r) {  // run -1 warms up
        HostParticles H;
        HostBuildSheet(*CS, H);
        StraightSheet S;
        StraightFromHost(S, H.Ar, H.Count, *P);
        if (r < 0) F.Work = FloorWork(S, Steps);
        // The floor is timed in every run beside the library and the
        // straight loop, so that all three see the same machine.
        const double Floor = DividerSeconds(F.Work);

        auto t0 = Clock::now();
        double LibSeconds;
        {
            alloccount::Window W;
            for (int s = 0; s < Steps; ++s) Lib.PluginExecQV72(0, &H.Ar, P.get());
            LibSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (r >= 0) F.Allocations += W.Count();
        }

        t0 = Clock::now();
        for (int s = 0; s < Steps; ++s) StraightStep(S);
        const double Base = std::chrono::duration<double>(Clock::now() - t0).count();

        if (r >= 0) {
            BestLib = std::min(BestLib, LibSeconds);
            BestBase = std::min(BestBase, Base);
            BestFloor = std::min(BestFloor, Floor);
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
            F.FloorNs = BestFloor / PerStep * 1e9;
        }
    }
    return F;
}

// The whole benchmark; false when a result differs.  Throws when a file
// cannot be read or written.
bool Bench(const TessoraLib& Lib, int Steps, int Runs)
{
    const std::string Example = ReadFile(ExamplePath());
    const TempDir Dir;
    const std::string Settings = Dir.File("bench.ini");

    std::printf("One step of the example's fall from SheetZ 1, %d steps per run, best of %d runs.\n", Steps, Runs);
    std::printf("Baseline: the same arithmetic as one straight loop over plain arrays.\n");
    std::printf("Floor: the x87 divider alone doing the run's square roots and divisions.\n\n");
    std::printf("%-7s %-24s %10s %10s %10s %8s %9s %6s %6s %6s\n", "sheet", "method", "library", "baseline",
                "floor", "lib/base", "lib/floor", "same", "allocs", "locked");
    std::printf("%-7s %-24s %10s %10s %10s %8s %9s %6s %6s %6s\n", "", "", "ns/pt-step", "ns/pt-step",
                "ns/pt-step", "", "", "result", "", "");
    static const char* const Names[] = {"semi-implicit Euler", "Heun two-stage", "Runge-Kutta four-stage"};
    struct Sheet {
        const char* Label;
        const char* Type;
    } const Sheets[] = {{"33x33", "0"}, {"65x17", "1"}};
    bool AllSame = true;
    std::string Work;
    for (const Sheet& Sh : Sheets)
        for (int Method = 0; Method < 3; ++Method) {
            WriteFile(Settings, WithValues(Example, {{"SheetType", Sh.Type}, {"ClothMethod", std::to_string(Method)}}));
            const Figures F = Measure(Lib, Settings, Steps, Runs);
            AllSame = AllSame && F.Same;
            char Allocs[32];
#ifdef TESSORA_COUNTS_ALLOCATIONS
            std::snprintf(Allocs, sizeof Allocs, "%ld", F.Allocations);
#else
            std::snprintf(Allocs, sizeof Allocs, "n/a");
#endif
            std::printf("%-7s %-24s %10.1f %10.1f %10.1f %8.3f %9.3f %6s %6s %6d\n", Sh.Label, Names[Method],
                        F.LibNs, F.BaseNs, F.FloorNs, F.LibNs / F.BaseNs, F.LibNs / F.FloorNs, F.Same ? "yes" : "NO",
                        Allocs, F.Resting);
            char Line[160];
            std::snprintf(Line, sizeof Line, "%-7s %-24s %12.0f %12.0f\n", Sh.Label, Names[Method],
                          double(F.Work.Sqrts) / Steps, double(F.Work.Divs) / Steps);
            Work += Line;
        }
    std::printf("\nlib/base = library / baseline (target: 1.15 or less); lib/floor = library / floor\n"
                "(target: 2.0 or less, aim 1.5); same result = final positions, velocities and locks\n"
                "equal to the bit; allocs = heap allocations in all timed library steps; locked =\n"
                "particles resting on the relief after the run.\n");
    std::printf("\nThe floor's work, per step on average: per acceleration, one root and three divisions\n"
                "per spring, one root and three divisions of its own and three more where the limit\n"
                "scales; six divisions per four-stage particle.\n\n");
    std::printf("%-7s %-24s %12s %12s\n%s", "sheet", "method", "fsqrt", "fdiv", Work.c_str());
    return AllSame;
}

}  // namespace

int main(int argc, char** argv)
{
    const int Steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string Error;
    const TessoraLib& Lib = BuiltLibrary(&Error);
    if (!Lib.Handle) {
        std::fprintf(stderr, "bench_step: %s\n", Error.c_str());
        return 1;
    }
    try {
        return Bench(Lib, Steps, Runs) ? 0 : 1;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_step: %s\n", E.what());
        return 1;
    }
}
