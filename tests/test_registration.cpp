// The two registration answers: fixed texts at fixed addresses, the six slot
// writes, the library's date, and no effect on any record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/Assertions.h"
#include "support/LibraryTest.h"
#include "support/RecordPatterns.h"

namespace {

std::u16string TextAt(const char16_t* P)
{
    std::u16string S;
    if (P)
        for (; *P; ++P) S += *P;
    return S;
}

// Six slots with guard words in front, between and behind, and the date slot
// at an address that is a multiple of 4 but not of 8.
struct Slots {
    uint32_t Words[16];
    const char16_t** Kind() { return reinterpret_cast<const char16_t**>(&Words[1]); }
    const char16_t** Ident() { return reinterpret_cast<const char16_t**>(&Words[3]); }
    const char16_t** Token() { return reinterpret_cast<const char16_t**>(&Words[5]); }
    const char16_t** Name() { return reinterpret_cast<const char16_t**>(&Words[7]); }
    int32_t* Zero() { return reinterpret_cast<int32_t*>(&Words[9]); }
    double* Date() { return reinterpret_cast<double*>(Words8()); }
    uint32_t* Words8() { return (reinterpret_cast<uintptr_t>(&Words[11]) % 8) ? &Words[11] : &Words[12]; }
};

using Registration = LibraryTest;

TEST_F(Registration, DisplayTextIsFixed)
{
    const char16_t* A = Lib.PluginNameQV7();
    const char16_t* B = Lib.PluginNameQV7();
    EXPECT_EQ(A, B);
    EXPECT_EQ(TextAt(A), u"\"Tessora\",53");
}

TEST_F(Registration, FillsTheSixSlotsAndReturnsFalse)
{
    Slots S;
    for (uint32_t& W : S.Words) W = 0xA5A5A5A5u;
    const Slots Before = S;
    const uint32_t Result = Lib.PluginRgstQV7(S.Kind(), S.Ident(), S.Token(), S.Name(), S.Zero(), S.Date());

    EXPECT_EQ(Result, 0u);
    EXPECT_EQ(TextAt(*S.Kind()), u"KD7");
    EXPECT_EQ(TextAt(*S.Ident()), u"-TSRA");
    EXPECT_EQ(TextAt(*S.Name()), u"PG_Tessora");
    const std::u16string Token = TextAt(*S.Token());
    EXPECT_EQ(Token.size(), 32u);
    for (char16_t C : Token)
        EXPECT_TRUE((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'))
            << "unit " << int(C);
    EXPECT_EQ(*S.Zero(), 0);

    // 2026-12-21 14:06:45.318: day 46377 since 1899-12-30, the time of day as
    // the fraction 50805318 / 86400000, each rounded to double once.
    double Date;
    std::memcpy(&Date, S.Date(), 8);
    EXPECT_EQ(Date, 0x1.6a532d118c90dp+15);
    EXPECT_EQ(std::floor(Date), 46377.0);
    EXPECT_EQ(std::lround((Date - 46377) * 86400000), 50805318);

    // Every word that is not one of the six slots still holds its guard.
    const uint32_t* DateWords = S.Words8();
    for (int k = 0; k < 16; ++k) {
        const uint32_t* W = &S.Words[k];
        if (k == 1 || k == 3 || k == 5 || k == 7 || k == 9 || W == DateWords || W == DateWords + 1) continue;
        EXPECT_EQ(S.Words[k], Before.Words[k]) << "word " << k;
    }

    // The same addresses on the next call.
    Slots Again;
    Lib.PluginRgstQV7(Again.Kind(), Again.Ident(), Again.Token(), Again.Name(), Again.Zero(), Again.Date());
    EXPECT_EQ(*Again.Kind(), *S.Kind());
    EXPECT_EQ(*Again.Ident(), *S.Ident());
    EXPECT_EQ(*Again.Token(), *S.Token());
    EXPECT_EQ(*Again.Name(), *S.Name());
}

// Slots written in order: one word given as all of the first five ends with
// the zero, the last store.
TEST_F(Registration, SharedSlotHoldsTheLaterStore)
{
    uint32_t Word = 0xFFFFFFFFu;
    double Date = 0;
    const char16_t** P = reinterpret_cast<const char16_t**>(&Word);
    EXPECT_EQ(Lib.PluginRgstQV7(P, P, P, P, reinterpret_cast<int32_t*>(&Word), &Date), 0u);
    EXPECT_EQ(Word, 0u);

    const char16_t* Ptr = nullptr;
    double Unused;
    int32_t Zero;
    Lib.PluginRgstQV7(&Ptr, &Ptr, &Ptr, &Ptr, &Zero, &Unused);
    EXPECT_EQ(TextAt(Ptr), u"PG_Tessora");
}

// Asked between set-up, a step and a write-back, the answers change nothing in
// the records.
TEST_F(Registration, AnswersLeaveTheRecordsAlone)
{
    const HostRecord<TParamRec> P = NewPatternParam(0x13);
    P->SheetZ = 0;
    const HostRecord<TCSRec> CS = NewPatternCS(0x14);
    HostSetUp(Lib, HostUtf16(::testing::TempDir() + "tessora_no_such_settings.ini"), *CS, *P, nullptr, 0xDEADBEEFu);
    HostParticles H;
    HostBuildSheet(*CS, H, 12);
    const std::vector<uint8_t> ParamBefore = Snapshot(P.get(), sizeof(TParamRec));
    const std::vector<uint8_t> CSBefore = Snapshot(CS.get(), sizeof(TCSRec));
    const std::vector<uint32_t> ArBefore = H.Block;

    Slots S;
    Lib.PluginNameQV7();
    Lib.PluginRgstQV7(S.Kind(), S.Ident(), S.Token(), S.Name(), S.Zero(), S.Date());

    EXPECT_TRUE(SameBytes(ParamBefore.data(), reinterpret_cast<const uint8_t*>(P.get()), sizeof(TParamRec)));
    EXPECT_TRUE(SameBytes(CSBefore.data(), reinterpret_cast<const uint8_t*>(CS.get()), sizeof(TCSRec)));
    EXPECT_EQ(H.Block, ArBefore);
}

}  // namespace
