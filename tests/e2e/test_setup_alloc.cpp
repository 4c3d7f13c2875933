// Set-up when memory runs out: each allocation of one set-up through the
// loaded library fails in turn.  Whatever fails, set-up either completes
// exactly as without the failure or stops with the records as the host had
// them (the settings reset to their defaults at most): never a height field
// half old and half new.  A program of its own, since the failing wrappers
// of bench/AllocCount.h would otherwise sit under every other test; the
// sanitizer build supplies its own allocator, so there it is skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/AllocCount.h"
#include "host/TessoraHost.h"
#include "plugin/RegLoad.h"
#include "tests/RecordFixture.h"
#include "tests/test_settings_util.h"

namespace {

using namespace recfix;

// Heights of every row; from row 100 on the lines hold quoted items, one
// more on each row, so that splitting them needs more room row by row (the
// first grows a buffer at row 100).  Line 50 holds 300 items, which need
// room that no full line does; the settings are off their defaults.
std::string SettingsText()
{
    std::string t = "[Setup]\nSheetType=1\nClothK0=0.5\nSheetScaleW=0.75\n";
    for (int y = 0; y < 256; ++y) {
        t += "Height" + std::to_string(y) + "=";
        for (int x = 0; x < (y == 50 ? 300 : 256); ++x) {
            const std::string v = std::to_string((x + 3 * y) % 256);
            t += (x ? ", " : "") + (y >= 100 && x < y - 99 ? "\"" + v + "\"" : v);
        }
        t += "\n";
    }
    return t;
}

bool SameRange(const void* A, const void* B, size_t From, size_t To)
{
    return std::memcmp(static_cast<const char*>(A) + From, static_cast<const char*>(B) + From, To - From) == 0;
}

TEST(SetupAllocation, EveryFailedAllocationLeavesAllOrNothing)
{
#ifdef TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator replaces the failing wrappers";
#endif
    TessoraLib Lib;
    std::string Error;
    ASSERT_TRUE(TessoraOpen(TESSORA_LIBRARY_PATH, Lib, Error)) << Error;
    TempIni File(SettingsText());
    const std::u16string Path = HostUtf16(File.Path);
    const char16_t* Slot = Path.c_str();

    const ParamPtr HostP = NewPatternParam(0x31);
    const CSPtr HostCS = NewPatternCS(0x32);
    ParamPtr Defaults = NewPatternParam(0x31);
    ParamDefault(*Defaults);

    ParamPtr WantP = NewPatternParam(0x31);
    CSPtr WantCS = NewPatternCS(0x32);
    long Allocations;
    {
        alloccount::Window W;
        Lib.PluginExecQV71(&Slot, WantCS.get(), 0, WantP.get());
        Allocations = W.Count();
    }
    ASSERT_EQ(WantCS->CountI, 65) << "the settings were not read";
    ASSERT_GT(Allocations, 0) << "the wrappers see no allocation, so nothing below would fail";

    const size_t Heights = offsetof(TParamRec, SheetHeight);
    ParamPtr P = NewPatternParam(0x31);
    CSPtr CS = NewPatternCS(0x32);
    int Stopped = 0;
    for (long Fail = 1; Fail <= Allocations; ++Fail) {
        SCOPED_TRACE("allocation " + std::to_string(Fail) + " of " + std::to_string(Allocations) + " failed");
        std::memcpy(P.get(), HostP.get(), kParamRecSize);
        std::memcpy(CS.get(), HostCS.get(), kCSRecSize);
        {
            alloccount::Window W(Fail);
            Lib.PluginExecQV71(&Slot, CS.get(), 0, P.get());
        }
        if (SameRange(CS.get(), WantCS.get(), 0, kCSRecSize)) {
            // Completed: a failure it could do without.
            ASSERT_TRUE(SameRange(P.get(), WantP.get(), 0, kParamRecSize));
            continue;
        }
        ++Stopped;
        ASSERT_TRUE(SameRange(CS.get(), HostCS.get(), 0, kCSRecSize)) << "surface written by a set-up that stopped";
        ASSERT_TRUE(SameRange(P.get(), HostP.get(), Heights, kParamRecSize))
            << "height field or relief tables written by a set-up that stopped";
        ASSERT_TRUE(SameRange(P.get(), Defaults.get(), 0, Heights) || SameRange(P.get(), HostP.get(), 0, Heights))
            << "settings neither the defaults nor the host's";
    }
    EXPECT_GT(Stopped, 0) << "no failed allocation stopped set-up";
    TessoraClose(Lib);
}

}  // namespace
