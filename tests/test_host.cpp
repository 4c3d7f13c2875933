// The host layer that every library-level test drives the entries through:
// the particle block's layout, the springs of a sheet and the path text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "host/TessoraHost.h"

namespace {

TEST(HostUtf16, DecodesWellFormedAndReplacesMalformedSequences)
{
    struct Case {
        const char* Name;
        std::string In;
        std::u16string Out;
    };
    const Case Cases[] = {
        {"ascii", "a/b.ini", u"a/b.ini"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes to a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"sequence cut by the end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"sequence cut by an ascii byte", "\xE2\x82z", u"\uFFFD\uFFFDz"},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead byte", "\xFF", u"\uFFFD"},
    };
    for (const Case& C : Cases) EXPECT_EQ(HostUtf16(C.In), C.Out) << C.Name;
}

TEST(HostParticles, BlockHasFrontBytesThenLengthWordThenRecords)
{
    struct Case {
        int32_t Count;
        size_t FrontBytes, FrontWords;
    };
    for (const Case C : {Case{3, 0, 0}, Case{3, 16, 4}, Case{2, 6, 2}, Case{0, 8, 2}, Case{-5, 0, 0}}) {
        SCOPED_TRACE("count " + std::to_string(C.Count) + ", front bytes " + std::to_string(C.FrontBytes));
        HostParticles H;
        HostAllocParticles(H, C.Count, C.FrontBytes);
        ASSERT_GT(H.Block.size(), C.FrontWords);
        EXPECT_EQ(int32_t(H.Block[C.FrontWords]), C.Count);
        if (C.Count <= 0) {
            EXPECT_EQ(H.Ar, nullptr);
            continue;
        }
        EXPECT_EQ(reinterpret_cast<uint32_t*>(H.Ar), &H.Block[C.FrontWords + 1]);
        EXPECT_EQ(PDArLength(H.Ar), C.Count);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(H.Ar) % 4, 0u);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(H.Block.data() + H.Block.size()),
                  reinterpret_cast<uint8_t*>(H.Ar) + C.Count * sizeof(TPDRec));
    }
}

TEST(HostParticles, SheetSpringsAreSymmetricWithTheInitialDistance)
{
    // An uneven 5 x 4 grid, so that a spring taken from the wrong vertex or
    // an index map with i and j swapped shows in the rest lengths.
    std::unique_ptr<TCSRec, void (*)(void*)> CS(HostNewCSRec(), HostFree);
    ASSERT_TRUE(CS);
    CS->Kind = 2;
    CS->CountI = 5;
    CS->CountJ = 4;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) CS->Vertex[i][j] = TDbl3D{0.1 * i * i, 0.07 * j, 0.01 * i * j};

    HostParticles H;
    HostBuildSheet(*CS, H, 8);
    ASSERT_EQ(H.Count, 20);
    EXPECT_EQ(int32_t(H.Block[2]), 20);

    std::map<std::pair<int32_t, int32_t>, double> Springs;
    size_t Listed = 0;
    for (int32_t k = 0; k < 20; ++k) {
        const TPDRec& R = H.Ar[k];
        const int i = k % 5, j = k / 5;
        EXPECT_EQ(std::memcmp(&R.Pos, &CS->Vertex[i][j], sizeof(TDbl3D)), 0) << "particle " << k;
        EXPECT_EQ(R.Lock, 0);
        EXPECT_EQ(R.Vel.x, 0.0);
        EXPECT_EQ(R.NewVel.z, 0.0);
        for (int32_t s = 0; s < R.LinkCount; ++s) {
            const TPDLink& Lk = R.Links[s];
            ASSERT_GE(Lk.Index, 0);
            ASSERT_LT(Lk.Index, 20);
            const int di = std::abs(Lk.Index % 5 - i), dj = std::abs(Lk.Index / 5 - j);
            const bool Kind = (di + dj == 1) || (di == 1 && dj == 1) || (di + dj == 2 && (di == 0 || dj == 0));
            EXPECT_TRUE(Kind) << "spring " << k << " -> " << Lk.Index << " is neither structural, shear nor bend";
            const TDbl3D& A = CS->Vertex[i][j];
            const TDbl3D& B = CS->Vertex[Lk.Index % 5][Lk.Index / 5];
            const double Dist = std::sqrt((B.x - A.x) * (B.x - A.x) + (B.y - A.y) * (B.y - A.y) +
                                          (B.z - A.z) * (B.z - A.z));
            EXPECT_NEAR(Lk.RestLen, Dist, 1e-15) << "spring " << k << " -> " << Lk.Index;
            EXPECT_TRUE(Springs.emplace(std::make_pair(k, Lk.Index), Lk.RestLen).second) << "listed twice";
            ++Listed;
        }
    }
    // Undirected springs of a 5 x 4 grid: structural 4*4 + 5*3, shear
    // 2*4*3, bend 3*4 + 5*2; each is listed at both ends.
    EXPECT_EQ(Listed, size_t(2 * (31 + 24 + 22)));
    for (const auto& S : Springs) {
        const auto Back = Springs.find({S.first.second, S.first.first});
        ASSERT_NE(Back, Springs.end()) << S.first.first << " -> " << S.first.second << " has no twin";
        EXPECT_EQ(Back->second, S.second) << "the two ends disagree on the rest length";
    }
}

}  // namespace
