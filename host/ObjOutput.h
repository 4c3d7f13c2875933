// The reference host's output files and the two meshes it writes into them.
//
// A regular file is replaced whole: the mesh goes to a temporary file beside
// it, which is renamed over it only when the whole run has succeeded and is
// removed on every other path, so an earlier file survives every failed
// run.  A character device or a FIFO (/dev/null, /dev/stdout on a terminal
// or a pipe) cannot be replaced (renaming over a device node would remove
// it) and is written in place at the end of a successful run.  Anything
// else is refused.
#pragma once

#include <sys/types.h>

#include <string>

#include <tessora.h>

namespace refhost {

// What makes two paths one file: device and inode for a file that exists
// (links followed), the directory's device and inode and the final name
// for one that does not exist yet.  Known is false when neither can be told.
struct FileId {
    bool Known = false;
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::string Name;
};

FileId IdentifyFile(const std::string& Path);
// The file open as Fd, when it is a regular file.
FileId IdentifyFd(int Fd);
bool SameFile(const FileId& A, const FileId& B);

struct OutputFile {
    std::string Path;    // as the user gave it
    std::string Target;  // the file that is replaced, links followed
    std::string Temp;    // the temporary file beside Target; empty when written in place
    int Fd = -1;         // open until the mesh is written

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file and removes the temporary one; the target is untouched.
    ~OutputFile();
};

// Makes sure that Path can be written: opens a device or FIFO in place, or
// creates the temporary file that is to replace a regular file (or become
// a new one) with the mode that the file has or a plain open would give.
// On failure nothing is left behind and Error says why.
bool OutputOpen(OutputFile& F, const std::string& Path, std::string& Error);

// Each writes its mesh into the open file, makes a temporary file durable
// and closes the file.  On failure the temporary file is gone.
bool WriteSheetObj(OutputFile& F, const TCSRec& CS, long Steps, std::string& Error);
bool WriteReliefObj(OutputFile& F, const TParamRec& P, std::string& Error);

// Puts a written temporary file in place of the target.
bool OutputReplace(OutputFile& F, std::string& Error);

}  // namespace refhost
