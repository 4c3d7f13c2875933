/*
 * Turns the command line into an Options record, working through the arguments from left to right.
 * Each option name is separated from a value attached with '=' and checked against the known
 * names; a value still lacking then comes from the next argument. The first mistake ends the parse
 * through UsageError, and whatever was stored before it remains in the record. An option given
 * twice keeps its last value.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace refhost {

namespace {

const char kUsage[] =
    "usage: tessora-host [--settings FILE] [--library PATH] [--steps N] [--sheet-z Z]\n"
    "                    [--obj OUT.obj] [--relief-obj OUT.obj]\n"
    "\n"
    "Loads the Tessora library, sets up a cloth sheet from a settings file, runs\n"
    "N steps of 0.005 time units and reports where the sheet came to rest.\n"
    "\n"
    "  --settings FILE     settings file (INI, section [Setup]); without it the\n"
    "                      library's defaults apply and the relief is flat\n"
    "  --library PATH      the library to load (default: libtessora.so in the\n"
    "                      directory of this program); a name without '/' is\n"
    "                      looked up on the system loader's path\n"
    "  --steps N           number of steps, 0 or more (default 600)\n"
    "  --sheet-z Z         height at which set-up lays the sheet (default 1)\n"
    "  --obj OUT.obj       write the sheet after the last step as an OBJ mesh\n"
    "  --relief-obj OUT.obj\n"
    "                      write the relief (256 x 256 height samples) as an OBJ mesh\n"
    "  --help              show this text\n"
    "\n"
    "Height rows that the settings file does not supply are filled with -1.\n"
    "An output file is replaced only when the whole run succeeds.\n"
    "Exit status: 0 success, 1 failure (library, settings, memory, output),\n"
    "2 bad usage, 128 + signal number when interrupted.\n";

// strtol stops at the first character it cannot use, so End must have reached the terminator:
// "12x" fails. An empty text needs its own test, since End is then on the terminator as well.
// errno is cleared first because strtol sets it on overflow but does not reset it on success. Out
// is untouched on failure.
bool ParseSteps(const char* Text, long& Out)
{
    errno = 0;
    char* End = nullptr;
    const long V = std::strtol(Text, &End, 10);
    if (*Text == '\0' || *End != '\0' || errno != 0 || V < 0 || V > kMaxSteps) return false;
    Out = V;
    return true;
}

// strtod also accepts "inf" and "nan", which isfinite turns away. The errno test refuses overflow
// such as 1e999.
bool ParseReal(const char* Text, double& Out)
{
    errno = 0;
    char* End = nullptr;
    const double V = std::strtod(Text, &End);
    if (*Text == '\0' || *End != '\0' || errno != 0 || !std::isfinite(V)) return false;
    Out = V;
    return true;
}

}  // namespace

int UsageError(const std::string& Message)
{
    std::fprintf(stderr, "tessora-host: %s\n", Message.c_str());
    std::fprintf(stderr, "Try 'tessora-host --help'.\n");
    return 2;
}

int ParseArgs(int argc, char** argv, Options& O)
{
    for (int a = 1; a < argc; ++a) {
        std::string Arg = argv[a];
        if (Arg == "--help" || Arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string Value;
        bool HaveValue = false;
        const size_t Eq = Arg.find('=');
        // The split is at the first '=', so "--obj=a=b.obj" gives the value "a=b.obj". HaveValue
        // is kept apart from Value so that "--obj=" counts as given but empty and does not swallow
        // the next argument.
        if (Arg.compare(0, 2, "--") == 0 && Eq != std::string::npos) {
            Value = Arg.substr(Eq + 1);
            Arg.resize(Eq);
            HaveValue = true;
        }
        const bool Known = Arg == "--settings" || Arg == "--library" || Arg == "--steps" || Arg == "--sheet-z" ||
                           Arg == "--obj" || Arg == "--relief-obj";
        if (!Known) return UsageError("unknown argument '" + std::string(argv[a]) + "'");
        if (!HaveValue) {
            if (a + 1 >= argc) return UsageError("option " + Arg + " needs a value");
            // The next argument is taken whatever it looks like, which lets "--sheet-z -1" supply
            // a negative height.
            Value = argv[++a];
        }
        if (Arg == "--settings") {
            if (Value.empty()) return UsageError("--settings needs a file name");
            O.Settings = Value;
            O.HaveSettings = true;
        } else if (Arg == "--library") {
            if (Value.empty()) return UsageError("--library needs a path");
            O.Library = Value;
        } else if (Arg == "--steps") {
            if (!ParseSteps(Value.c_str(), O.Steps))
                return UsageError("--steps needs a whole number from 0 to " + std::to_string(kMaxSteps) + ", not '" +
                                  Value + "'");
        } else if (Arg == "--sheet-z") {
            if (!ParseReal(Value.c_str(), O.SheetZ))
                return UsageError("--sheet-z needs a finite number, not '" + Value + "'");
        } else if (Arg == "--obj") {
            if (Value.empty()) return UsageError("--obj needs a file name");
            O.Obj = Value;
        } else {
            if (Value.empty()) return UsageError("--relief-obj needs a file name");
            O.ReliefObj = Value;
        }
    }
    return -1;
}

}  // namespace refhost
