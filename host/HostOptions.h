// The reference host's command line: its options with their defaults, the
// usage text and the parser.
#pragma once

#include <string>

namespace refhost {

// The height of the sheet at set-up: that of item 255, the top of any
// relief whose items lie in 0 .. 255.
constexpr double kDefaultSheetZ = 1.0;
constexpr long kDefaultSteps = 600;
constexpr long kMaxSteps = 1000000000L;

struct Options {
    std::string Settings;
    bool HaveSettings = false;
    std::string Library;
    long Steps = kDefaultSteps;
    double SheetZ = kDefaultSheetZ;
    std::string Obj;
    std::string ReliefObj;
};

// Reads the command line into O.  Returns -1 to go on, otherwise the exit
// status: 0 after --help, which prints the usage, 2 after a mistake, which
// UsageError reports.
int ParseArgs(int argc, char** argv, Options& O);

// Prints the message and a pointer to --help on stderr; returns 2.
int UsageError(const std::string& Message);

}  // namespace refhost
