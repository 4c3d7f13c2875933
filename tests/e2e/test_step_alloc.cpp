// A step allocates nothing.  This program counts every allocation of the
// loaded library through support/AllocCount.h; it is a program of its own so
// that the counting wrappers sit under no other test.  The sanitizer build
// supplies its own allocator, so there the count is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/TessoraHost.h"
#include "support/AllocCount.h"
#include "support/BuiltLibrary.h"
#include "support/SettingsText.h"

using alloccount::Window;

TEST(StepAllocation, CountingSeesAnAllocation)
{
#ifdef TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting wrappers";
#endif
    long Seen;
    {
        Window W;
        void* volatile P = std::malloc(24);
        std::free(P);
        Seen = W.Count();
    }
    EXPECT_EQ(Seen, 1) << "the wrappers do not see allocations, so a zero below would prove nothing";
}

// Every method, through the fall and through contacts with the relief.
TEST(StepAllocation, StepsAllocateNothing)
{
#ifdef TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting wrappers";
#endif
    std::string Error;
    const TessoraLib& Lib = BuiltLibrary(&Error);
    ASSERT_NE(Lib.Handle, nullptr) << Error;
    const HostRecord<TParamRec> P = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface();
    const HostFill Fill = {1.0, -1.0};
    HostSetUp(Lib, HostUtf16(ExamplePath()), *CS, *P, &Fill);
    ASSERT_EQ(CS->Kind, CS_PLANE);
    for (int Method = 0; Method < 3; ++Method) {
        SCOPED_TRACE("ClothMethod " + std::to_string(Method));
        HostParticles H;
        HostBuildSheet(*CS, H);
        P->ClothMethod = Method;
        long Seen;
        int Locked = 0;
        {
            Window W;
            for (int s = 0; s < 360; ++s) Lib.PluginExecQV72(0, &H.Ar, P.get());
            Lib.PluginExecQV73(CS.get(), &H.Ar);
            Seen = W.Count();
        }
        for (int32_t k = 0; k < H.Count; ++k) Locked += H.Ar[k].Lock != 0;
        EXPECT_EQ(Seen, 0) << "allocations in 360 steps and a write-back";
        EXPECT_GT(Locked, 0) << "the steps reached the relief, so the contact pass ran too";
    }
}
