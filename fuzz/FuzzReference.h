// Independent rules that the fuzz harness checks the set-up against: what
// the settings text can support, worked out by a slower, simpler route than
// the library's (the C library's conversions, no sections, no first-key
// rule).  They are loose on purpose: a value found anywhere in the text
// under the setting's key supports it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/Bits.h"

#if defined(__clang__)
#define FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_HARNESS
#endif

namespace fuzz_settings {

// The text as ASCII: a file with a UTF-16 mark unit by unit, anything else
// byte by byte; what is not ASCII becomes 0x80, which no rule accepts.
FUZZ_HARNESS inline std::string AsciiView(const uint8_t* Data, size_t Size)
{
    std::string out;
    const bool le = Size >= 2 && Data[0] == 0xFF && Data[1] == 0xFE, be = Size >= 2 && Data[0] == 0xFE && Data[1] == 0xFF;
    if (le || be) {
        for (size_t i = 2; i + 1 < Size; i += 2) {
            const unsigned u = le ? Data[i] | Data[i + 1] << 8 : Data[i] << 8 | Data[i + 1];
            out += u < 0x80 ? char(u) : char(0x80);
        }
        return out;
    }
    out.reserve(Size);
    for (size_t i = 0; i < Size; ++i) out += Data[i] < 0x80 ? char(Data[i]) : char(0x80);
    return out;
}

inline std::string_view Trimmed(std::string_view S)
{
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= 0x20) S.remove_prefix(1);
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= 0x20) S.remove_suffix(1);
    return S;
}

inline bool SameAscii(std::string_view A, std::string_view B)
{
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const char a = A[i] >= 'a' && A[i] <= 'z' ? char(A[i] - 32) : A[i];
        const char b = B[i] >= 'a' && B[i] <= 'z' ? char(B[i] - 32) : B[i];
        if (a != b) return false;
    }
    return true;
}

// The eleven settings in the order of TParamRec.
inline const char* const kSettingKeys[11] = {"ClothK0",     "ClothK1",     "ClothC",       "ClothT0",
                                             "ClothMethod", "SheetType",   "SheetScaleW",  "SheetScaleH",
                                             "SheetOffsetX", "SheetOffsetY", "SheetTouchLock"};

// Every value written anywhere under each setting's key, and which height
// lines appear at all ("Height" and the row in digits without leading zeros).
struct TSupport {
    std::vector<std::string_view> Values[11];
    bool HeightLine[256] = {};
};

FUZZ_HARNESS inline void FindSupport(std::string_view Text, TSupport& S)
{
    // A NUL ends the text: what follows it supports nothing.
    Text = Text.substr(0, Text.find('\0'));
    size_t b = 0;
    while (b < Text.size()) {
        size_t e = Text.find_first_of("\r\n", b);
        if (e == std::string_view::npos) e = Text.size();
        const std::string_view line = Text.substr(b, e - b);
        b = e + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trimmed(line.substr(0, eq)), value = Trimmed(line.substr(eq + 1));
        for (int k = 0; k < 11; ++k)
            if (SameAscii(key, kSettingKeys[k])) S.Values[k].push_back(value);
        if (key.size() < 7 || key.size() > 9 || !SameAscii(key.substr(0, 6), "Height")) continue;
        const std::string_view digits = key.substr(6);
        if (digits.size() > 1 && digits[0] == '0') continue;
        int y = 0;
        for (char c : digits) y = c >= '0' && c <= '9' ? y * 10 + (c - '0') : 1000;
        if (y < 256) S.HeightLine[y] = true;
    }
}

// The integer format by the C library: blanks, a sign, then decimal digits
// in the 32-bit range, or a marker and at most eight significant hex digits.
FUZZ_HARNESS inline bool IntegerReference(std::string_view T, int32_t& V)
{
    std::string s(T);
    size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    size_t digits = i;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0)
        digits = i + 2;
    else if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X'))
        digits = i + 1;
    const bool hex = digits != i;
    const std::string d = s.substr(digits);
    if (d.empty() || d.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) return false;
    if (hex) {
        const size_t lead = d.find_first_not_of('0');
        if (lead != std::string::npos && d.size() - lead > 8) return false;
        const uint32_t u = uint32_t(std::strtoull(d.c_str(), nullptr, 16));
        V = int32_t(neg ? 0u - u : u);
        return true;
    }
    const size_t lead = d.find_first_not_of('0');
    if (lead != std::string::npos && d.size() - lead > 10) return false;
    const long long v = neg ? -std::strtoll(d.c_str(), nullptr, 10) : std::strtoll(d.c_str(), nullptr, 10);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    V = int32_t(v);
    return true;
}

FUZZ_HARNESS inline bool IntegerSupported(int32_t Got, int32_t Default, const std::vector<std::string_view>& Values)
{
    if (Got == Default) return true;
    int32_t v;
    for (std::string_view c : Values)
        if (IntegerReference(c, v) && v == Got) return true;
    return false;
}

// A Boolean is stored as 0 or 1; 0 needs a value that reads as 0.
FUZZ_HARNESS inline bool BoolSupported(uint8_t Got, const std::vector<std::string_view>& Values)
{
    if (Got == 1) return true;
    if (Got != 0) return false;
    int32_t v;
    for (std::string_view c : Values)
        if (IntegerReference(c, v) && v == 0) return true;
    return false;
}

// A real: some value that, with the region's separator and no other decimal
// character, the C library reads as the same double (zeros of either sign
// count as one; this process never leaves the "C" locale).
FUZZ_HARNESS inline bool RealSupported(double Got, double Default, const std::vector<std::string_view>& Values,
                                       std::string_view Separator)
{
    if (SameBits(Got, Default)) return true;
    const char other = Separator == "," ? '.' : ',';
    for (std::string_view c : Values) {
        std::string s(c);
        if (s.find(other) != std::string::npos) continue;
        if (Separator == ",")
            for (char& ch : s)
                if (ch == ',') ch = '.';
        const double d = std::strtod(s.c_str(), nullptr);
        if (SameBits(d, Got) || (d == 0 && Got == 0)) return true;
    }
    return false;
}

// A height sample is (2v - 255) / 255 for some 32-bit v, one division of
// an exact double.
FUZZ_HARNESS inline bool IsSample(double H)
{
    const double v = (H * 255.0 + 255.0) / 2.0;
    if (!(v >= -2147483649.0 && v <= 2147483648.0)) return false;
    const long long n = std::llround(v);
    for (long long c = n - 1; c <= n + 1; ++c)
        if (c >= INT32_MIN && c <= INT32_MAX && SameBits(double(2 * c - 255) / 255.0, H)) return true;
    return false;
}

}  // namespace fuzz_settings
