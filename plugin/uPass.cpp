/*
 * Subtracts two day counts from one calendar routine, so their common origin cancels, then adds
 * the time of day as a fraction.
 */
#include "uPass.h"

#include <cstdint>

#include "../vecmath/uDbl3D.h"

// The library's fixed date and time.
static const int32_t kYear = 2026, kMonth = 12, kDay = 21;
static const int32_t kHour = 14, kMinute = 6, kSecond = 45, kMilli = 318;

// Whole days from 0001-01-01 to a date of the Gregorian calendar.
static int32_t GregorianDays(int32_t Year, int32_t Month, int32_t Day)
{
    static const int32_t Before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int32_t y = Year - 1;
    const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    // Leap days of completed years come from y; this year's own counts only after February.
    return y * 365 + y / 4 - y / 100 + y / 400 + Before[Month - 1] + (Leap && Month > 2 ? 1 : 0) + (Day - 1);
}

double TessoraDate()
{
    // 739970 - 693593 = 46377 days.
    const int32_t Days = GregorianDays(kYear, kMonth, kDay) - GregorianDays(1899, 12, 30);
    // The sum, 50805318 ms, fits 32 bits and gives about 0.588.
    const double Fraction =
        double(ext(kHour * 3600000 + kMinute * 60000 + kSecond * 1000 + kMilli) / 86400000);
    return double(ext(Days) + Fraction);
}
