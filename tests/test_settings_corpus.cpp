// Every file of the fuzz corpus through the fuzz entry: the reader and the
// set-up entry, under both decimal separators, keep their rules (and, in
// the sanitizer build, touch no memory they should not).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/FuzzSettings.h"

TEST(SettingsCorpus, EveryFileKeepsTheInvariants)
{
    const std::filesystem::path dir = std::filesystem::path(TESSORA_SOURCE_DIR) / "fuzz" / "corpus";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(FuzzSettingsOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0u) << "no corpus in " << dir;
}
