/*
 * Converts between text and numbers without touching the output until a conversion has succeeded.
 * TextToInteger accumulates in unsigned arithmetic and applies the sign last, while TextToReal
 * checks the grammar itself and hands a normalised copy to std::from_chars.
 */
#include "TextConvert.h"

#include <charconv>

// Returns 16 for anything that is no hex digit. Setting bit 0x20 folds the case: 'F' becomes 'f',
// giving 5 + 10 = 15.
static inline unsigned HexDigit(unsigned char c)
{
    if (unsigned(c - '0') < 10u) return c - '0';
    const unsigned l = (c | 0x20u) - 'a';
    return l < 6u ? l + 10 : 16;
}

bool TextToInteger(std::string_view S, int32_t& V)
{
    const char* p = S.data();
    const char* const e = p + S.size();
    while (p != e && *p == ' ') ++p;
    bool neg = false;
    if (p != e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (p == e) return false;

    bool hex = false;
    if (*p == '$' || *p == 'x' || *p == 'X') {
        hex = true;
        p += 1;
    } else if (*p == '0' && e - p >= 2 && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    if (p == e) return false;

    uint32_t u = 0;
    if (hex) {
        // Leading zeros are not significant; the ninth significant digit is.
        while (p != e && *p == '0') ++p;
        if (e - p > 8) return false;
        for (; p != e; ++p) {
            const unsigned d = HexDigit(*p);
            if (d > 15) return false;
            u = u << 4 | d;
        }
    } else {
        // The negative range reaches one further. With u = 214748364, a last digit 8 passes only
        // after a minus: (2147483648 - 8) / 10 is 214748364, but (2147483647 - 8) / 10 is
        // 214748363.
        const uint32_t limit = neg ? 0x80000000u : 0x7FFFFFFFu;
        for (; p != e; ++p) {
            const unsigned d = unsigned(*p) - '0';
            if (d > 9) return false;
            // Tested before multiplying, so u never wraps.
            if (u > (limit - d) / 10) return false;
            u = u * 10 + d;
        }
    }
    // Unsigned negation is defined for every value: "-2147483648" keeps its bits 0x80000000, and
    // "-$FFFFFFFF" gives 1.
    if (neg) u = 0u - u;
    V = int32_t(u);
    return true;
}

int32_t TextToIntegerDef(std::string_view S, int32_t Default)
{
    int32_t v;
    return TextToInteger(S, v) ? v : Default;
}

static inline bool IsDigit(char c) { return unsigned(c) - '0' < 10u; }

bool TextToReal(std::string_view S, std::string_view Separator, double& V)
{
    // An empty separator would match at every position and let a text without digits pass as a
    // number.
    if (Separator.empty()) Separator = ".";
    size_t i = 0;
    const size_t n = S.size();
    bool neg = false;
    if (i < n && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
    const size_t intBegin = i;
    while (i < n && IsDigit(S[i])) ++i;
    const size_t intEnd = i;
    bool hasSep = false;
    size_t fracBegin = i, fracEnd = i;
    if (S.compare(i, Separator.size(), Separator) == 0) {
        hasSep = true;
        i += Separator.size();
        fracBegin = i;
        while (i < n && IsDigit(S[i])) ++i;
        fracEnd = i;
    }
    const bool hasMantissa = hasSep || intEnd > intBegin;
    if (!hasMantissa) return false;
    bool expNeg = false;
    size_t expBegin = i, expEnd = i;
    if (i < n && (S[i] == 'E' || S[i] == 'e')) {
        ++i;
        if (i < n && (S[i] == '+' || S[i] == '-')) expNeg = S[i++] == '-';
        expBegin = i;
        while (i < n && IsDigit(S[i])) ++i;
        expEnd = i;
    }
    if (i != n) return false;

    if (intEnd == intBegin && fracEnd == fracBegin) {
        // The separator alone: a number without digits is zero.
        V = neg ? -0.0 : 0.0;
        return true;
    }

    // A copy in the form that from_chars reads, whatever the separator.
    std::string t;
    t.reserve(n + 2);
    // A plus sign is left out because from_chars does not accept one.
    if (neg) t += '-';
    t.append(S, intBegin, intEnd - intBegin);
    if (fracEnd > fracBegin) {
        t += '.';
        t.append(S, fracBegin, fracEnd - fracBegin);
    }
    // An exponent mark without digits is dropped, so "2E" reads as 2.
    if (expEnd > expBegin) {
        t += expNeg ? "e-" : "e";
        t.append(S, expBegin, expEnd - expBegin);
    }

    double d;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
        V = d;
        return true;
    }
    if (r.ec != std::errc::result_out_of_range) return false;

    // Out of range: the decimal exponent of the leading digit tells an
    // overflow (no number) from an underflow (zero of the sign written).
    int64_t lead;
    size_t k = intBegin;
    while (k < intEnd && S[k] == '0') ++k;
    if (k < intEnd) {
        // With leading zeros skipped, "123" has its leading digit at exponent 2, while "0.001"
        // gives -2 - 1 = -3.
        lead = int64_t(intEnd - k) - 1;
    } else {
        size_t f = fracBegin;
        while (f < fracEnd && S[f] == '0') ++f;
        lead = -int64_t(f - fracBegin) - 1;
    }
    int64_t ex = 0;
    // Stopping once ex reaches 1000000000 keeps a long exponent from overflowing the 64-bit sum.
    for (size_t q = expBegin; q < expEnd && ex < 1000000000; ++q) ex = ex * 10 + (S[q] - '0');
    if (expNeg) ex = -ex;
    // "1e400" gives 0 + 400 and is refused; "0.001e-400" gives -3 - 400 and becomes zero.
    if (lead + ex > 0) return false;
    V = neg ? -0.0 : 0.0;
    return true;
}

std::string IntegerToText(int32_t V)
{
    // The longest result, "-2147483648", takes 11 characters, so to_chars cannot run out of room.
    char buf[12];
    const auto r = std::to_chars(buf, buf + sizeof buf, V);
    return std::string(buf, r.ptr);
}
