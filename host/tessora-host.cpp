// tessora-host: the reference host.  It loads the library, asks for its
// display name and registration record, sets up a sheet from a settings
// file, runs the cloth for a number of steps, writes the particles back
// into the surface grid and saves the sheet (and, on request, the relief)
// as Wavefront OBJ meshes.  Its parts: HostOptions (the command line),
// HostSettingsFile (the checks of the settings file), HostRun (the run),
// HostReport (the report and the messages), ObjOutput (the output files and
// the meshes) and HostInterrupts (SIGINT and SIGTERM).
//
// Exit status: 0 on success, 1 when the library, the settings file, the
// set-up, memory or an output fails, 2 for a bad command line, 128 + the
// signal number after SIGINT or SIGTERM.
#include <exception>
#include <new>
#include <string>

#include "HostOptions.h"
#include "HostReport.h"
#include "HostRun.h"

int main(int argc, char** argv)
{
    using namespace refhost;
    // Running out of memory anywhere ends the run with a message; the
    // destructors on the way out remove every temporary file.
    try {
        Options O;
        const int Status = ParseArgs(argc, argv, O);
        if (Status >= 0) {
            std::string Error;
            return StdoutWritten(Error) ? Status : Failure(Error);
        }
        return Run(O);
    } catch (const std::bad_alloc&) {
        return Failure("out of memory");
    } catch (const std::exception& E) {
        return Failure(std::string("internal error: ") + E.what());
    } catch (...) {
        return Failure("internal error");
    }
}
