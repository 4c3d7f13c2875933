/*
 * Typed reads from a loaded settings file: SettingsReadText finds the value, and the other readers
 * convert that text, falling back to Default.
 */
#include "RegionSettings.h"
#include "SettingsFile.h"
#include "TextConvert.h"

std::string_view SettingsReadText(const TSettingsFile& F, std::string_view Section, std::string_view Key)
{
    const TSettingsKey* k = SettingsFindKey(F, Section, Key);
    // A missing key and an empty value look the same here. The view points into F.Text and lives
    // only as long as that text.
    return k ? std::string_view(F.Text.data() + k->ValueOffset, k->ValueLength) : std::string_view();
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
    // Any nonzero integer is true; a word such as "true" is no integer and gives Default.
    return SettingsReadInteger(F, Section, Key, Default ? 1 : 0) != 0;
}
