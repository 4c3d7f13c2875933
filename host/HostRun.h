// The reference host's run: it refuses a command line that names one file
// twice, checks the settings file, loads the library, prints the
// registration record, sets up the sheet, runs the steps, writes back,
// prints the summary and replaces the outputs.
#pragma once

#include "HostOptions.h"

namespace refhost {

// The whole run; returns the exit status.
int Run(const Options& O);

}  // namespace refhost
