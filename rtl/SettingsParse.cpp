/*
 * Turns the raw bytes of a settings file into UTF-8 text plus lists of sections and keys.
 * SettingsParse settles the encoding first, SettingsIndex then cuts the text into lines, and
 * SettingsIndexNames builds the hash tables last, since it reads both lists. Names and values are
 * stored as offsets into F.Text, so that text must not change afterwards.
 */
#include <cstring>

#include "SettingsFile.h"
#include "TextUtf.h"

static inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Builds the index over F.Text[Begin, End).
static void SettingsIndex(TSettingsFile& F, size_t Begin, size_t End)
{
    const char* const t = F.Text.data();
    size_t i = Begin;
    while (i < End) {
        size_t b = i;
        while (i < End && t[i] != '\n' && t[i] != '\r') ++i;
        size_t e = i;
        if (i < End) i += (t[i] == '\r' && i + 1 < End && t[i + 1] == '\n') ? 2 : 1;

        while (b < e && IsTrimmed(t[b])) ++b;
        while (e > b && IsTrimmed(t[e - 1])) --e;
        if (b == e || t[b] == ';') continue;

        if (t[b] == '[' && t[e - 1] == ']' && e - b >= 2) {
            size_t nb = b + 1, ne = e - 1;
            while (nb < ne && IsTrimmed(t[nb])) ++nb;
            while (ne > nb && IsTrimmed(t[ne - 1])) --ne;
            // A section's keys are the run starting at the current end of F.Keys; its count grows
            // as key lines follow.
            F.Sections.push_back({nb, ne - nb, F.Keys.size(), 0});
            continue;
        }
        if (F.Sections.empty()) continue;

        // The first '=' splits the line: "a = b=c" gives key "a" with value "b=c".
        const char* eq = static_cast<const char*>(std::memchr(t + b, '=', e - b));
        if (!eq) continue;
        size_t kb = b, ke = size_t(eq - t);
        size_t vb = ke + 1, ve = e;
        while (ke > kb && IsTrimmed(t[ke - 1])) --ke;
        while (vb < ve && IsTrimmed(t[vb])) ++vb;
        F.Keys.push_back({kb, ke - kb, vb, ve - vb});
        ++F.Sections.back().KeyCount;
    }
}

void SettingsParse(std::string Bytes, TSettingsFile& F)
{
    // Cleared before any check, so a refused encoding leaves F empty.
    F.Sections.clear();
    F.Keys.clear();
    F.SectionSlots.clear();
    F.KeySlots.clear();
    F.Text.clear();

    const unsigned char* b = reinterpret_cast<const unsigned char*>(Bytes.data());
    const size_t n = Bytes.size();
    size_t begin = 0;
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        // UTF-16: an odd byte count or an unpaired surrogate makes it empty.
        if ((n - 2) % 2 != 0) return;
        std::string out;
        if (!Utf16BytesToUtf8(Bytes.data() + 2, (n - 2) / 2, b[0] == 0xFE, out)) return;
        F.Text = std::move(out);
    } else {
        // The mark stays in F.Text and is only stepped over, as offsets count from the start of
        // the text.
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) begin = 3;
        if (!Utf8Valid(Bytes.data() + begin, n - begin)) return;
        F.Text = std::move(Bytes);
    }
    // A NUL ends the text.
    size_t end = F.Text.size();
    if (const void* z = std::memchr(F.Text.data() + begin, 0, end - begin))
        end = size_t(static_cast<const char*>(z) - F.Text.data());
    SettingsIndex(F, begin, end);
    SettingsIndexNames(F);
}
