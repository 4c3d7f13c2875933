// The reference host's checks of the settings file before the run.  The
// library takes a file that is missing, unreadable or not well-formed text
// for "all defaults" without a word, which hides a typo; the host insists
// that the file is there and readable, and warns when the library will read
// it as empty.
#pragma once

#include <string>

namespace refhost {

struct SettingsFile {
    std::u16string Path16;  // the path as the set-up entry takes it
    std::string Bytes;      // the whole file
};

// Converts the path without loss (a path that is not valid UTF-8 could not
// reach the library) and reads the regular file it names.  False with the
// reason.
bool ReadSettingsFile(const std::string& Path, SettingsFile& F, std::string& Error);

// A warning that names the first bad byte when the library will read the
// file as empty and run on its defaults: one Latin-1 byte in a comment does
// that.
void WarnIfReadAsEmpty(const std::string& Path, const SettingsFile& F);

}  // namespace refhost
