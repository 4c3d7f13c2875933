// The reference host's run and its report: it refuses a command line that
// names one file twice, checks the settings file, loads the library,
// prints the registration record, sets up the sheet, runs the steps with a
// progress bar, writes back, prints the summary and replaces the outputs.
#pragma once

#include <string>

#include "HostOptions.h"

namespace refhost {

// The whole run; returns the exit status.
int Run(const Options& O);

// Prints the message on stderr; returns 1.
int Failure(const std::string& Message);

// Everything printed so far reached standard output; false with the reason.
bool StdoutWritten(std::string& Error);

}  // namespace refhost
