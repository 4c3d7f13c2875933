// Set-up when memory runs out: each allocation of one set-up through the
// loaded library fails in turn.  Whatever fails, set-up either completes
// exactly as without the failure or stops with the records as the host had
// them (the settings reset to their defaults at most): never a height field
// half old and half new.  A program of its own, since the failing wrappers
// of support/AllocCount.h would otherwise sit under every other test; the
// sanitizer build supplies its own allocator, so there it is skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/TessoraHost.h"
#include "plugin/RegLoad.h"
#include "support/AllocCount.h"
#include "support/LibraryTest.h"
#include "support/RecordPatterns.h"
#include "support/TempDir.h"

namespace {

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

using SetupAllocation = LibraryTest;

TEST_F(SetupAllocation, EveryFailedAllocationLeavesAllOrNothing)
{
#ifdef TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator replaces the failing wrappers";
#endif
    const TempDir Dir;
    const std::u16string Path = HostUtf16(Dir.Write("s.ini", SettingsText()));

    const HostRecord<TParamRec> HostP = NewPatternParam(0x31);
    const HostRecord<TCSRec> HostCS = NewPatternCS(0x32);
    const HostRecord<TParamRec> Defaults = NewPatternParam(0x31);
    ParamDefault(*Defaults);

    const HostRecord<TParamRec> WantP = NewPatternParam(0x31);
    const HostRecord<TCSRec> WantCS = NewPatternCS(0x32);
    long Allocations;
    {
        alloccount::Window W;
        HostSetUp(Lib, Path, *WantCS, *WantP);
        Allocations = W.Count();
    }
    ASSERT_EQ(WantCS->CountI, 65) << "the settings were not read";
    ASSERT_GT(Allocations, 0) << "the wrappers see no allocation, so nothing below would fail";

    const size_t Heights = offsetof(TParamRec, SheetHeight);
    const HostRecord<TParamRec> P = NewPatternParam(0x31);
    const HostRecord<TCSRec> CS = NewPatternCS(0x32);
    int Stopped = 0;
    for (long Fail = 1; Fail <= Allocations; ++Fail) {
        SCOPED_TRACE("allocation " + std::to_string(Fail) + " of " + std::to_string(Allocations) + " failed");
        std::memcpy(P.get(), HostP.get(), sizeof(TParamRec));
        std::memcpy(CS.get(), HostCS.get(), sizeof(TCSRec));
        {
            alloccount::Window W(Fail);
            HostSetUp(Lib, Path, *CS, *P);
        }
        if (SameRange(CS.get(), WantCS.get(), 0, sizeof(TCSRec))) {
            // Completed: a failure it could do without.
            ASSERT_TRUE(SameRange(P.get(), WantP.get(), 0, sizeof(TParamRec)));
            continue;
        }
        ++Stopped;
        ASSERT_TRUE(SameRange(CS.get(), HostCS.get(), 0, sizeof(TCSRec))) << "surface written by a set-up that stopped";
        ASSERT_TRUE(SameRange(P.get(), HostP.get(), Heights, sizeof(TParamRec)))
            << "height field or relief tables written by a set-up that stopped";
        ASSERT_TRUE(SameRange(P.get(), Defaults.get(), 0, Heights) || SameRange(P.get(), HostP.get(), 0, Heights))
            << "settings neither the defaults nor the host's";
    }
    EXPECT_GT(Stopped, 0) << "no failed allocation stopped set-up";
}

}  // namespace
