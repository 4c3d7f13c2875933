#include "RegionSettings.h"
#include "SettingsFile.h"
#include "TextConvert.h"

static inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

static bool SameName(const char* A, size_t ALength, std::string_view B)
{
    if (ALength != B.size()) return false;
    for (size_t i = 0; i < ALength; ++i)
        if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
    return true;
}

std::string_view SettingsReadText(const TSettingsFile& F, std::string_view Section, std::string_view Key)
{
    const char* const t = F.Text.data();
    for (const TSettingsSection& s : F.Sections) {
        if (!SameName(t + s.NameOffset, s.NameLength, Section)) continue;
        // Only the first section of a name is reached.
        for (size_t k = s.FirstKey; k < s.FirstKey + s.KeyCount; ++k) {
            const TSettingsKey& e = F.Keys[k];
            if (SameName(t + e.KeyOffset, e.KeyLength, Key)) return std::string_view(t + e.ValueOffset, e.ValueLength);
        }
        break;
    }
    return std::string_view();
}

int32_t SettingsReadInteger(const TSettingsFile& F, std::string_view Section, std::string_view Key, int32_t Default)
{
    return TextToIntegerDef(SettingsReadText(F, Section, Key), Default);
}

double SettingsReadReal(const TSettingsFile& F, std::string_view Section, std::string_view Key, double Default)
{
    const std::string_view v = SettingsReadText(F, Section, Key);
    double d;
    if (v.empty() || !TextToReal(v, RegionDecimalSeparator(), d)) return Default;
    return d;
}

bool SettingsReadBool(const TSettingsFile& F, std::string_view Section, std::string_view Key, bool Default)
{
    return SettingsReadInteger(F, Section, Key, Default ? 1 : 0) != 0;
}
