// Scratch files: a private directory under $TMPDIR (or /tmp) that goes with
// everything in it when the object goes, and whole files read and written.
// Each throws std::runtime_error when the system refuses.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

inline std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error("cannot read " + Path);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

inline void WriteFile(const std::string& Path, const std::string& Bytes)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Bytes;
    if (!Out) throw std::runtime_error("cannot write " + Path);
}

struct TempDir {
    std::string Path;

    TempDir()
    {
        const char* Base = std::getenv("TMPDIR");
        std::string Template = std::string(Base && *Base ? Base : "/tmp") + "/tessora-XXXXXX";
        if (!mkdtemp(Template.data())) throw std::runtime_error("cannot create a directory from " + Template);
        Path = Template;
    }
    ~TempDir()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(Path, Ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& Name) const { return Path + "/" + Name; }

    // Writes Bytes to the file Name in the directory; returns its path.
    std::string Write(const std::string& Name, const std::string& Bytes) const
    {
        const std::string P = File(Name);
        WriteFile(P, Bytes);
        return P;
    }
};
