// Strict conversions between UTF-16 and UTF-8.
//
// Settings files and paths are taken only when they are well formed: an
// unpaired surrogate, an overlong form, a surrogate written in UTF-8, a code
// point above U+10FFFF or a sequence cut short makes the whole text invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when the bytes are valid UTF-8 from first to last.
bool Utf8Valid(const char* Text, size_t Size);

// UTF-16 code units to UTF-8, appended to Out.  False (Out then holds an
// unspecified prefix) when the text holds an unpaired surrogate.  Throws
// std::bad_alloc when Out cannot grow.
bool Utf16ToUtf8(std::u16string_view Text, std::string& Out);

// The same for raw bytes holding Units code units in the given byte order.
bool Utf16BytesToUtf8(const char* Bytes, size_t Units, bool BigEndian, std::string& Out);
