/*
 * Opens and closes the library at the build's path, then tries a path that cannot exist, where the
 * error text must name that path.
 */
#include <gtest/gtest.h>

#include "host/TessoraHost.h"

TEST(Library, LoadsAndResolvesAllEntries)
{
    TessoraLib Lib;
    std::string Error;
    ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
    TessoraClose(Lib);
}

TEST(Library, MissingLibraryGivesReadableError)
{
    TessoraLib Lib;
    std::string Error;
    EXPECT_FALSE(TessoraOpen("/nonexistent/libtessora.so", Lib, Error));
    EXPECT_NE(Error.find("/nonexistent/libtessora.so"), std::string::npos);
}
