// The settings file reader: an INI-style file held in memory.
//
// The file is decoded once into UTF-8 (a byte-order mark picks UTF-8,
// UTF-16 LE or UTF-16 BE; anything else is UTF-8) and indexed by line:
// sections in file order, each with its key lines in file order, as offsets
// into the one text buffer.  Rules of the format:
// - Text that is not well-formed UTF-8 or UTF-16 makes the file empty.
// - A NUL ends the text; lines end at CR LF, LF or a lone CR; every line is
//   trimmed of U+0000 .. U+0020; empty lines and lines starting with ";"
//   are skipped.
// - "[name]" (nothing after the bracket) opens a section; lines before the
//   first one are ignored.  Other lines are "key = value", split at the
//   first "=" and trimmed; lines without "=" are never found.  Values are
//   taken as they stand (quotes and a ";" are part of them).
// - Lookups compare names ASCII case-insensitively and reach only the first
//   section of a name and the first line of a key in it.  Both are found
//   through a hash index built once with the file, so a lookup does not
//   grow with the number of sections or keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TSettingsKey {
    size_t KeyOffset, KeyLength;
    size_t ValueOffset, ValueLength;
};

struct TSettingsSection {
    size_t NameOffset, NameLength;
    size_t FirstKey, KeyCount;  // range in TSettingsFile::Keys
};

struct TSettingsSlot {
    uint32_t Hash;    // of the upper-cased name, so that most probes need not read it
    uint32_t Number;  // section or key number plus one; 0 marks a free slot
};

struct TSettingsFile {
    std::string Text;  // the decoded file; the index points into it
    std::vector<TSettingsSection> Sections;
    std::vector<TSettingsKey> Keys;
    // The name index: hash slots of the first section of each name and of
    // the first key of each name in such a section (SettingsNames.cpp).
    std::vector<TSettingsSlot> SectionSlots, KeySlots;
};

enum class TSettingsStatus {
    Loaded,       // read, or no file under the path: the file may have no sections
    CannotOpen,   // the file exists but cannot be opened or read
    Locked,       // another open file holds a write lock on it
    OutOfMemory,  // the file is too large to hold, or memory ran out
};

// Loads the file named by Path (UTF-16, handed to the system as UTF-8
// unchanged).  An empty path, a path that cannot be encoded, nothing under
// the path (no such name, a file where a directory should be, a dangling
// link or a loop, a name too long to resolve), a directory or anything else
// that is not a regular file loads as a file without sections; any other
// failure to look at the path cannot open it.  The file is read whole
// under shared locks (SettingsLock.h), leaving every lock of the host
// alone; its contents and times are left as they were.  F holds no
// sections unless Loaded.
TSettingsStatus SettingsLoad(const std::u16string& Path, TSettingsFile& F) noexcept;

// Decodes and indexes the file's bytes into F.  Throws std::bad_alloc.
void SettingsParse(std::string Bytes, TSettingsFile& F);

// Builds the name index over F's sections and keys.  Throws std::bad_alloc.
void SettingsIndexNames(TSettingsFile& F);

// The first key line named Key in the first section named Section, or null.
const TSettingsKey* SettingsFindKey(const TSettingsFile& F, std::string_view Section, std::string_view Key);

// The value under Key in the first section named Section; empty if missing.
std::string_view SettingsReadText(const TSettingsFile& F, std::string_view Section, std::string_view Key);

// Typed reads: a missing or empty value, or one not in the format, gives
// Default.  A Boolean is read as an integer (default 1 or 0), non-zero true.
// The real read may throw std::bad_alloc for an extremely long value.
int32_t SettingsReadInteger(const TSettingsFile& F, std::string_view Section, std::string_view Key,
                            int32_t Default);
double SettingsReadReal(const TSettingsFile& F, std::string_view Section, std::string_view Key, double Default);
bool SettingsReadBool(const TSettingsFile& F, std::string_view Section, std::string_view Key, bool Default);
