/*
 * Validates UTF-8 in place and converts UTF-16 to UTF-8, stopping at the first malformed sequence.
 * Both UTF-16 entry points share one encoder and differ only in the function that fetches a unit,
 * so the pairing rules are the same for text in memory and raw bytes.
 */
#include "TextUtf.h"

#include <cstdint>
#include <cstring>

bool Utf8Valid(const char* Text, size_t Size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(Text);
    const unsigned char* const e = p + Size;
    while (p != e) {
        // Settings files are nearly all ASCII: skip it eight bytes at a time.
        while (e - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // Tests the top bit of eight bytes at once, whatever the byte order. On a hit p stays
            // put, and the code below takes one character before this loop tries again.
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == e) break;
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // Lead byte: number of continuation bytes and the allowed range of
        // the first one, which rules out overlong forms, surrogates and
        // code points above U+10FFFF.
        size_t n;
        unsigned lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out: they could only encode values below 0x80.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Must come before p[1] is read. E2 82 at the end leaves 2 bytes with n = 2, so it fails.
        if (size_t(e - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (size_t k = 2; k <= n; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += n + 1;
    }
    return true;
}

template <typename Fetch>
static bool Utf16Encode(size_t Units, Fetch Unit, std::string& Out)
{
    // Three bytes per unit is the worst case, as a surrogate pair makes four from two units.
    Out.reserve(Out.size() + Units * 3);
    for (size_t i = 0; i < Units; ++i) {
        uint32_t c = Unit(i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            // The end test keeps Unit(i + 1) in range.
            if (c >= 0xDC00 || i + 1 == Units) return false;
            const uint32_t t = Unit(i + 1);
            if (t < 0xDC00 || t > 0xDFFF) return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (t - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            Out.push_back(char(c));
        } else if (c < 0x800) {
            Out.push_back(char(0xC0 | (c >> 6)));
            Out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            Out.push_back(char(0xE0 | (c >> 12)));
            Out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            Out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            Out.push_back(char(0xF0 | (c >> 18)));
            Out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            Out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            Out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view Text, std::string& Out)
{
    return Utf16Encode(Text.size(), [&](size_t i) { return uint32_t(Text[i]); }, Out);
}

bool Utf16BytesToUtf8(const char* Bytes, size_t Units, bool BigEndian, std::string& Out)
{
    // Unsigned, so bytes from 0x80 up are not sign-extended over the other half of the unit.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(Bytes);
    if (BigEndian) return Utf16Encode(Units, [&](size_t i) { return uint32_t(b[2 * i] << 8 | b[2 * i + 1]); }, Out);
    return Utf16Encode(Units, [&](size_t i) { return uint32_t(b[2 * i + 1] << 8 | b[2 * i]); }, Out);
}
