// A GoogleTest check for the settings tests written with the decimal point.
#pragma once

#include <gtest/gtest.h>

#include "rtl/RegionSettings.h"

// Cases written with the decimal point need a region that uses it; the
// comma region has its own tests in child processes.
inline ::testing::AssertionResult PointRegion()
{
    if (RegionDecimalSeparator() == ".") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the environment names a locale whose decimal separator is \""
                                         << RegionDecimalSeparator() << "\"; run these tests with LC_ALL=C";
}
