// Helpers for tests that drive the loaded library with host-allocated records:
// owning pointers, byte patterns, snapshots, temporary settings files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/TessoraHost.h"

namespace recfix {

struct HostFreeDeleter {
    void operator()(void* P) const { HostFree(P); }
};
using ParamPtr = std::unique_ptr<TParamRec, HostFreeDeleter>;
using CSPtr = std::unique_ptr<TCSRec, HostFreeDeleter>;

// A byte pattern that repeats only every 251 bytes, so a write that lands a
// few bytes off still changes what is there.
inline void FillPattern(void* P, size_t N, uint8_t Seed)
{
    uint8_t* B = static_cast<uint8_t*>(P);
    for (size_t k = 0; k < N; ++k) B[k] = uint8_t(Seed + k % 251);
}

inline std::vector<uint8_t> Snapshot(const void* P, size_t N)
{
    const uint8_t* B = static_cast<const uint8_t*>(P);
    return std::vector<uint8_t>(B, B + N);
}

inline uint64_t Bits(double D)
{
    uint64_t U;
    std::memcpy(&U, &D, sizeof U);
    return U;
}

inline double FromBits(uint64_t U)
{
    double D;
    std::memcpy(&D, &U, sizeof D);
    return D;
}

// A parameter block filled with a pattern, with the text slot null as the
// host must leave it.
inline ParamPtr NewPatternParam(uint8_t Seed)
{
    ParamPtr P(HostNewParamRec());
    FillPattern(P.get(), kParamRecSize, Seed);
    P->ParamText = nullptr;
    return P;
}

inline CSPtr NewPatternCS(uint8_t Seed)
{
    CSPtr C(HostNewCSRec());
    FillPattern(C.get(), kCSRecSize, Seed);
    return C;
}

inline ::testing::AssertionResult SameBytes(const uint8_t* Want, const uint8_t* Got, size_t N)
{
    for (size_t k = 0; k < N; ++k)
        if (Want[k] != Got[k])
            return ::testing::AssertionFailure() << "first difference at byte offset " << k << ": had "
                                                 << int(Want[k]) << ", now " << int(Got[k]);
    return ::testing::AssertionSuccess();
}

// The surface object equals Before except for Kind, the counts and the
// rectangle CI x CJ of Vertex, FlagA and FlagB.
inline ::testing::AssertionResult OnlyRectangleChanged(const std::vector<uint8_t>& Before, const TCSRec& After,
                                                       int32_t CI, int32_t CJ)
{
    std::vector<uint8_t> Masked = Snapshot(&After, kCSRecSize);
    auto Restore = [&](size_t Offset, size_t Size) {
        std::memcpy(&Masked[Offset], &Before[Offset], Size);
    };
    Restore(offsetof(TCSRec, Kind), 1);
    Restore(offsetof(TCSRec, CountI), 8);
    for (int32_t i = 0; i < CI; ++i)
        for (int32_t j = 0; j < CJ; ++j) {
            Restore(offsetof(TCSRec, Vertex) + (size_t(i) * 257 + j) * sizeof(TDbl3D), sizeof(TDbl3D));
            Restore(offsetof(TCSRec, FlagA) + size_t(i) * 257 + j, 1);
            Restore(offsetof(TCSRec, FlagB) + size_t(i) * 257 + j, 1);
        }
    return SameBytes(Before.data(), Masked.data(), kCSRecSize);
}

// A settings file in the test's temporary directory, removed again.
class TempIni {
public:
    explicit TempIni(const std::string& Text)
    {
        std::string Templ = ::testing::TempDir() + "tessora_XXXXXX.ini";
        std::vector<char> Buf(Templ.begin(), Templ.end());
        Buf.push_back('\0');
        const int Fd = mkstemps(Buf.data(), 4);
        if (Fd < 0) {
            ADD_FAILURE() << "cannot create " << Templ;
            return;
        }
        Path = Buf.data();
        const ssize_t W = write(Fd, Text.data(), Text.size());
        if (W != ssize_t(Text.size())) ADD_FAILURE() << "cannot write " << Path;
        close(Fd);
    }
    ~TempIni()
    {
        if (!Path.empty()) std::remove(Path.c_str());
    }
    TempIni(const TempIni&) = delete;
    TempIni& operator=(const TempIni&) = delete;

    std::string Path;
};

// Loads the library for each test.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string Error;
        ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
    }
    void TearDown() override { TessoraClose(Lib); }

    // Set-up with the given path; the unused third argument holds garbage.
    void SetUpSheet(const std::string& Path, TCSRec& CS, TParamRec& P)
    {
        const std::u16string Text = HostUtf16(Path);
        const char16_t* Slot = Text.c_str();
        Lib.PluginExecQV71(&Slot, &CS, 0xDEADBEEFu, &P);
    }

    TessoraLib Lib;
};

}  // namespace recfix
