// The library of this build (TESSORA_LIBRARY_PATH), loaded through the host
// layer on first use and kept loaded until the program ends, so that every
// test and benchmark of a program drives the same loaded library.  When it
// cannot be loaded the entries are null and Error, if given, says why.
#pragma once

#include <string>

#include "host/TessoraHost.h"

inline const TessoraLib& BuiltLibrary(std::string* Error = nullptr)
{
    static std::string Why;
    static const TessoraLib Lib = [] {
        TessoraLib L;
        TessoraOpen(TESSORA_LIBRARY_PATH, L, Why);
        return L;
    }();
    if (Error) *Error = Why;
    return Lib;
}
