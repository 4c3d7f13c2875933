#include "HostRun.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "HostInterrupts.h"
#include "HostReport.h"
#include "HostSettingsFile.h"
#include "ObjOutput.h"
#include "TessoraHost.h"

namespace refhost {

namespace {

// What the host puts into every height row before set-up: rows that the
// settings file supplies are overwritten, the others stay a flat floor at
// the lowest height an item can describe (item 0).
constexpr double kHostHeight = -1.0;

// Says where the run stopped; returns 128 + the signal number.
int InterruptExit(long Done, long Total)
{
    const int Signal = Interrupted();
    std::fprintf(stderr, "tessora-host: interrupted by %s after %ld of %ld steps; no output written, "
                 "existing files left as they were\n", Signal == SIGINT ? "SIGINT" : "SIGTERM", Done, Total);
    return 128 + Signal;
}

// A failure, or the interrupt that caused it.
int FailureOrInterrupt(const std::string& Error, long Done, long Total)
{
    return Interrupted() ? InterruptExit(Done, Total) : Failure(Error);
}

// The settings file, the two outputs and the files that the report and the
// messages go to are never one file.  Returns false with the reason.
bool CheckDistinctFiles(const Options& O, std::string& Error)
{
    struct Named {
        const char* Option;
        const std::string& Path;
    };
    const FileId Settings = O.HaveSettings ? IdentifyFile(O.Settings) : FileId();
    const FileId Out = IdentifyFd(STDOUT_FILENO), Err = IdentifyFd(STDERR_FILENO);
    FileId Seen;
    std::string SeenWhich;
    for (const Named& N : {Named{"--obj", O.Obj}, Named{"--relief-obj", O.ReliefObj}}) {
        if (N.Path.empty()) continue;
        const FileId Id = IdentifyFile(N.Path);
        const std::string Which = std::string(N.Option) + " " + N.Path;
        if (SameFile(Id, Settings)) {
            Error = Which + " is the settings file; an output never replaces it";
            return false;
        }
        if (!SeenWhich.empty() && SameFile(Id, Seen)) {
            Error = SeenWhich + " and " + Which + " name the same file";
            return false;
        }
        if (SameFile(Id, Out) || SameFile(Id, Err)) {
            Error = Which + " is the file that " + (SameFile(Id, Out) ? "standard output" : "standard error") +
                    " goes to";
            return false;
        }
        Seen = Id;
        SeenWhich = Which;
    }
    return true;
}

// libtessora.so in the directory that holds this program.
std::string DefaultLibraryPath()
{
    char Buf[PATH_MAX];
    const ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
    if (N <= 0) return "libtessora.so";
    std::string Exe(Buf, size_t(N));
    const size_t Slash = Exe.rfind('/');
    return (Slash == std::string::npos ? std::string(".") : Exe.substr(0, Slash)) + "/libtessora.so";
}

// Runs up to Steps steps, fewer when interrupted, and returns how many ran;
// the time spent in the step entry goes to Seconds.
long RunSteps(const TessoraLib& Lib, HostParticles& H, TParamRec& P, long Steps, double& Seconds)
{
    Progress Bar;
    ProgressBegin(Bar, Steps);
    std::chrono::steady_clock::duration StepTime{};
    long Done = 0;
    for (; Done < Steps && !Interrupted(); ++Done) {
        const auto T0 = std::chrono::steady_clock::now();
        Lib.PluginExecQV72(0, &H.Ar, &P);
        StepTime += std::chrono::steady_clock::now() - T0;
        ProgressUpdate(Bar, Done + 1);
    }
    ProgressEnd(Bar);
    Seconds = std::chrono::duration<double>(StepTime).count();
    return Done;
}

}  // namespace

int Run(const Options& O)
{
    CatchInterrupts();
    std::string Error;
    // Refused before anything runs.
    if (!CheckDistinctFiles(O, Error)) return UsageError(Error);

    SettingsFile Settings;
    if (O.HaveSettings && !ReadSettingsFile(O.Settings, Settings, Error)) return Failure(Error);

    const std::string LibPath = O.Library.empty() ? DefaultLibraryPath() : O.Library;
    TessoraLib Lib;
    if (!TessoraOpen(LibPath, Lib, Error)) return Failure(Error);
    struct Closer {
        TessoraLib& L;
        ~Closer() { TessoraClose(L); }
    } CloseLib{Lib};

    if (O.HaveSettings) WarnIfReadAsEmpty(O.Settings, Settings);

    // Each output is checked (and its temporary file made) before the run,
    // so a bad path costs no simulation.
    OutputFile ObjFile, ReliefFile;
    if (!O.Obj.empty() && !OutputOpen(ObjFile, O.Obj, Error)) return FailureOrInterrupt(Error, 0, O.Steps);
    if (!O.ReliefObj.empty() && !OutputOpen(ReliefFile, O.ReliefObj, Error))
        return FailureOrInterrupt(Error, 0, O.Steps);

    PrintRegistration(LibPath, Lib);

    const HostRecord<TParamRec> PRec = HostNewParam();
    const HostRecord<TCSRec> CSRec = HostNewSurface();
    if (!PRec || !CSRec) return Failure("out of memory for the parameter block and the surface object");
    TParamRec& P = *PRec;
    TCSRec& CS = *CSRec;
    const HostFill Fill = {O.SheetZ, kHostHeight};
    HostSetUp(Lib, Settings.Path16, CS, P, &Fill);
    if (Interrupted()) return InterruptExit(0, O.Steps);
    // The surface object came zero-filled: left so, it means that set-up
    // stopped.
    if (CS.Kind != CS_PLANE || CS.CountI < 1 || CS.CountI > 257 || CS.CountJ < 1 || CS.CountJ > 257)
        return Failure("set-up laid out no sheet" +
                       (O.HaveSettings ? " (is " + O.Settings + " locked by another program, or did memory run out?)"
                                       : std::string(" (did memory run out?)")));
    PrintSettings(O, P, Fill);

    HostParticles H;
    HostBuildSheet(CS, H);
    PrintSheet(CS, H);
    // A report that cannot be written fails the run before it costs anything.
    if (!StdoutWritten(Error)) return FailureOrInterrupt(Error, 0, O.Steps);

    double Seconds = 0;
    const long Done = RunSteps(Lib, H, P, O.Steps, Seconds);
    if (Interrupted()) return InterruptExit(Done, O.Steps);
    Lib.PluginExecQV73(&CS, &H.Ar);
    const Summary S = Summarise(H, P);
    PrintSummary(S, P, H, O.Steps, Seconds);

    // Write both meshes, then check everything once more, then replace.
    if (ObjFile.Fd >= 0 && !WriteSheetObj(ObjFile, CS, O.Steps, Error))
        return FailureOrInterrupt(Error, Done, O.Steps);
    if (ReliefFile.Fd >= 0 && !WriteReliefObj(ReliefFile, P, Error)) return FailureOrInterrupt(Error, Done, O.Steps);
    if (!StdoutWritten(Error)) return FailureOrInterrupt(Error, Done, O.Steps);
    if (Interrupted()) return InterruptExit(Done, O.Steps);
    if (!OutputReplace(ObjFile, Error) || !OutputReplace(ReliefFile, Error)) return Failure(Error);
    ReleaseInterrupts();

    PrintWritten(O, CS, S);
    if (!StdoutWritten(Error)) return Failure(Error);
    return 0;
}

}  // namespace refhost
