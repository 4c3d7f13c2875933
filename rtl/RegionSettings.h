// The user's region settings, as far as the library uses them: the decimal
// separator of real values.
//
// It is read once, when the library is loaded, from the locale that the
// environment names for numbers (LC_ALL, else LC_NUMERIC, else LANG; an
// empty variable counts as unset), and kept while the library stays
// loaded.  A locale that is not installed, or none named, gives the point.
// The process's own locale is neither read nor changed.
#pragma once

#include <string_view>

// The separator captured at load, as UTF-8 (usually "." or ",").
std::string_view RegionDecimalSeparator();

// Replaces the captured separator (1 to 7 bytes; anything else is ignored).
// Only the tests and the fuzz harness call it, to run both regions in one
// process; nothing exports it.
void RegionDecimalSeparatorOverride(std::string_view Separator);
