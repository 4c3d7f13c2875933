// One fuzz input through the settings reader and the settings load.
//
// Shared by the libFuzzer target and by the corpus regression test, so that
// every corpus file also runs under the sanitizer build's test executable.
// Returns false when an invariant breaks; the fuzz target traps on that.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/RegLoad.h"
#include "rtl/SettingsFile.h"
#include "rtl/TextConvert.h"
#include "rtl/TextItems.h"
#include "rtl/TextUtf.h"

// The checks below are the harness, not code under test: their own
// comparisons would only swamp the fuzzer's coverage feedback.
#if defined(__clang__)
#define FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_HARNESS
#endif

namespace fuzz_settings {

inline bool SameBits(double A, double B)
{
    uint64_t a, b;
    std::memcpy(&a, &A, 8);
    std::memcpy(&b, &B, 8);
    return a == b;
}

// The settings file that RegLoad reads, rewritten for every input and
// removed at exit.
struct TScratchFile {
    std::string Path = "/tmp/tessora-fuzz-XXXXXX";  // ASCII: handed over as UTF-16 below
    TScratchFile()
    {
        const int fd = mkstemp(Path.data());
        if (fd >= 0)
            close(fd);
        else
            Path.clear();
    }
    ~TScratchFile()
    {
        if (!Path.empty()) unlink(Path.c_str());
    }
};

inline const std::string& ScratchPath()
{
    static const TScratchFile scratch;
    return scratch.Path;
}

FUZZ_HARNESS inline bool WriteScratch(const uint8_t* Data, size_t Size)
{
    const int fd = open(ScratchPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < Size) {
        const ssize_t w = write(fd, Data + done, Size - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    close(fd);
    return done == Size;
}

// A plain decimal text ([blanks][sign]digits) by a slower, independent
// route: true when it has that form, with InRange and the value set.
FUZZ_HARNESS inline bool DecimalReference(std::string_view T, bool& InRange, int64_t& V)
{
    size_t i = 0;
    while (i < T.size() && T[i] == ' ') ++i;
    bool neg = false;
    if (i < T.size() && (T[i] == '+' || T[i] == '-')) neg = T[i++] == '-';
    if (i == T.size() || (T.size() - i >= 2 && T[i] == '0' && (T[i + 1] == 'x' || T[i + 1] == 'X'))) return false;
    int64_t v = 0;
    InRange = true;
    for (; i < T.size(); ++i) {
        if (T[i] < '0' || T[i] > '9') return false;
        if (v <= (int64_t(1) << 40)) v = v * 10 + (T[i] - '0');
    }
    if (neg) v = -v;
    InRange = v >= INT32_MIN && v <= INT32_MAX;
    V = v;
    return true;
}

// Every item that reads as an integer survives the trip through its text,
// and plain decimal items agree with the reference.
FUZZ_HARNESS inline bool ItemsRoundTrip(std::string_view Value, TItemList& L)
{
    ItemsSplit(Value, L);
    for (std::string_view item : L.Items) {
        int32_t v, back;
        const bool ok = TextToInteger(item, v);
        if (ok && (!TextToInteger(IntegerToText(v), back) || back != v)) return false;
        bool inRange;
        int64_t ref;
        if (DecimalReference(item, inRange, ref) && (ok != inRange || (ok && ref != v))) return false;
    }
    return true;
}

}  // namespace fuzz_settings

FUZZ_HARNESS inline bool FuzzSettingsOne(const uint8_t* Data, size_t Size)
{
    using namespace fuzz_settings;
    TSettingsFile F;
    SettingsParse(std::string(reinterpret_cast<const char*>(Data), Size), F);

    // The index stays inside the text, and lookups find what it holds.
    TItemList L;
    for (const TSettingsSection& s : F.Sections) {
        if (s.NameOffset + s.NameLength > F.Text.size() || s.FirstKey + s.KeyCount > F.Keys.size()) return false;
        for (size_t k = s.FirstKey; k < s.FirstKey + s.KeyCount; ++k) {
            const TSettingsKey& e = F.Keys[k];
            if (e.KeyOffset + e.KeyLength > F.Text.size() || e.ValueOffset + e.ValueLength > F.Text.size())
                return false;
            const std::string_view value(F.Text.data() + e.ValueOffset, e.ValueLength);
            if (!ItemsRoundTrip(value, L)) return false;
            // Accepted reals with digits agree with the C library's reading
            // (this process never changes its locale from "C").
            double d = 0;
            const std::string_view mantissa = value.substr(0, value.find_first_of("eE"));
            if (TextToReal(value, ".", d) && mantissa.find_first_of("0123456789") != std::string_view::npos) {
                const std::string copy(value);
                if (!SameBits(std::strtod(copy.c_str(), nullptr), d)) return false;
            }
            TextToReal(value, ",", d);
        }
    }
    if (!Utf8Valid(F.Text.data(), F.Text.size()) && !F.Sections.empty()) return false;

    // The load from a file gives what the reader gives from the same bytes.
    static TParamRec* P = static_cast<TParamRec*>(std::calloc(1, sizeof(TParamRec)));
    if (!P || ScratchPath().empty() || !WriteScratch(Data, Size)) return true;
    for (auto& row : P->SheetHeight)
        for (double& h : row) h = 7.0;
    std::u16string path;
    for (char c : ScratchPath()) path += char16_t(static_cast<unsigned char>(c));
    if (!RegLoad(path, *P)) return false;
    const char* S = "Setup";
    if (!SameBits(P->ClothK0, SettingsReadReal(F, S, "ClothK0", 0.15)) ||
        !SameBits(P->ClothK1, SettingsReadReal(F, S, "ClothK1", 0.25)) ||
        !SameBits(P->ClothC, SettingsReadReal(F, S, "ClothC", 5.0)) ||
        P->ClothT0 != SettingsReadInteger(F, S, "ClothT0", 2000) ||
        P->ClothMethod != SettingsReadInteger(F, S, "ClothMethod", 0) ||
        P->SheetType != SettingsReadInteger(F, S, "SheetType", 0) ||
        !SameBits(P->SheetScaleW, SettingsReadReal(F, S, "SheetScaleW", 1.0)) ||
        !SameBits(P->SheetScaleH, SettingsReadReal(F, S, "SheetScaleH", 1.0)) ||
        !SameBits(P->SheetOffsetX, SettingsReadReal(F, S, "SheetOffsetX", 0.0)) ||
        !SameBits(P->SheetOffsetY, SettingsReadReal(F, S, "SheetOffsetY", 0.0)) ||
        P->SheetTouchLock != (SettingsReadBool(F, S, "SheetTouchLock", true) ? 1 : 0))
        return false;
    // A row changes only when its line holds exactly 256 items.
    for (int y = 0; y < 256; ++y) {
        ItemsSplit(SettingsReadText(F, S, "Height" + IntegerToText(y)), L);
        bool changed = false;
        for (int x = 0; x < 256; ++x) changed |= !SameBits(P->SheetHeight[x][y], 7.0);
        if (changed && L.Items.size() != 256) return false;
        if (L.Items.size() == 256)
            for (int x = 0; x < 256; ++x)
                if (TextToIntegerDef(L.Items[x], 0) == 0 && P->SheetHeight[x][y] != -1.0) return false;
    }
    return true;
}
