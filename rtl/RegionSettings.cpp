#include "RegionSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace {

// Room for any separator a locale defines (a few UTF-8 bytes at most).
char Separator[8] = ".";

const char* EnvLocaleName(const char* Var)
{
    const char* v = std::getenv(Var);
    return v && *v ? v : nullptr;
}

// Runs when the library is loaded, before any entry point can be called.
__attribute__((constructor)) void RegionSettingsCapture()
{
    const char* name = EnvLocaleName("LC_ALL");
    if (!name) name = EnvLocaleName("LC_NUMERIC");
    if (!name) name = EnvLocaleName("LANG");
    if (!name) return;
    locale_t loc = newlocale(LC_NUMERIC_MASK, name, locale_t(0));
    if (!loc) return;
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    if (radix && *radix && std::strlen(radix) < sizeof Separator) std::strcpy(Separator, radix);
    freelocale(loc);
}

}  // namespace

std::string_view RegionDecimalSeparator() { return Separator; }

void RegionDecimalSeparatorOverride(std::string_view S)
{
    if (S.empty() || S.size() >= sizeof Separator) return;
    std::memcpy(Separator, S.data(), S.size());
    Separator[S.size()] = '\0';
}
