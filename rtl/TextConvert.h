// Conversions between texts and numbers in the settings file's formats.
//
// Integer: blanks (U+0020) may precede an optional sign; then decimal digits
// within the 32-bit range, or a hexadecimal marker ("$", "x", "X", "0x",
// "0X") and at most eight significant hexadecimal digits, whose 32 bits are
// taken as a signed value (a sign in front negates it).  Nothing may follow.
//
// Real: an optional sign, digits, optionally the decimal separator and more
// digits, optionally "E" or "e" with an optional sign and digits.  Each run
// of digits may be empty, but a digit or the separator must come before the
// exponent.  The value is the nearest double; a value beyond the range of a
// double is no number, one below it is zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// False when the text is no integer; V is then unchanged.
bool TextToInteger(std::string_view S, int32_t& V);

// The integer, or Default when the text is no integer.
int32_t TextToIntegerDef(std::string_view S, int32_t Default);

// False when the text is no real number with the given decimal separator;
// V is then unchanged.  May throw std::bad_alloc for very long texts.
bool TextToReal(std::string_view S, std::string_view Separator, double& V);

// Decimal digits with a leading "-" for negative values, no padding.
std::string IntegerToText(int32_t V);
