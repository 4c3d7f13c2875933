// A GoogleTest fixture for tests that drive the library of this build
// through its entries: the test fails when the library cannot be loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/BuiltLibrary.h"

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string Error;
        ASSERT_NE(BuiltLibrary(&Error).Handle, nullptr) << Error;
    }

    const TessoraLib& Lib = BuiltLibrary();
};
