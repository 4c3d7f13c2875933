// The reference host's report and messages: the registration record, the
// settings as the library read them, the sheet, a progress bar while the
// steps run, the summary of where the particles came to rest, the files
// written; and errors and warnings on stderr.
#pragma once

#include <chrono>
#include <cmath>
#include <string>

#include "HostOptions.h"
#include "TessoraHost.h"

namespace refhost {

// Prints the message on stderr; returns 1.
int Failure(const std::string& Message);

void Warning(const std::string& Message);

// Everything printed so far reached standard output; false with the reason.
bool StdoutWritten(std::string& Error);

void PrintRegistration(const std::string& LibPath, const TessoraLib& Lib);

// The settings after set-up and what the host filled in before it.
void PrintSettings(const Options& O, const TParamRec& P, const HostFill& Fill);

void PrintSheet(const TCSRec& CS, const HostParticles& H);

// Progress bar on stderr, for runs long enough to need one.
struct Progress {
    bool Enabled = false;
    bool Shown = false;
    long Total = 0;
    std::chrono::steady_clock::time_point Start, Last;
};

void ProgressBegin(Progress& B, long N);
void ProgressUpdate(Progress& B, long Done);
void ProgressEnd(const Progress& B);

// Where the particles are after the run.  A particle rests on the relief
// when the contact pass, with its own cell mapping, finds it in a cell and
// not above the cell's height (a NaN counts, as it does for the contact).
struct Summary {
    int Resting = 0;
    int Locked = 0;
    int NonFinite = 0;  // particles with a coordinate that is infinite or NaN
    double Lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double Hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};  // of the finite particles
};

Summary Summarise(const HostParticles& H, const TParamRec& P);
void PrintSummary(const Summary& S, const TParamRec& P, const HostParticles& H, long Steps, double Seconds);

// The outputs that are in place, with a warning for a sheet mesh that
// holds vertices which many programs cannot read.
void PrintWritten(const Options& O, const TCSRec& CS, const Summary& S);

}  // namespace refhost
