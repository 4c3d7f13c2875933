// The host layer that every library-level test drives the entries through:
// the particle block's layout, the springs of a sheet, the path text, the
// check of a settings file's text and the relief cell of a coordinate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "host/TessoraHost.h"
#include "plugin/PDStep.h"
#include "rtl/SettingsFile.h"
#include "support/SettingsText.h"

namespace {

// The lenient conversion replaces what the strict one refuses; on
// well-formed text both give the same units.
TEST(HostUtf16, DecodesWellFormedAndReplacesOrRefusesMalformedSequences)
{
    struct Case {
        const char* Name;
        std::string In;
        std::u16string Out;
        bool WellFormed;
    };
    const Case Cases[] = {
        {"ascii", "a/b.ini", u"a/b.ini", true},
        {"two bytes", "\xC3\xA9", u"\u00E9", true},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
        {"four bytes to a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {"a replacement character itself", "\xEF\xBF\xBD", u"\uFFFD", true},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz", false},
        {"latin-1 byte", "caf\xE9.ini", u"caf\uFFFD.ini", false},
        {"sequence cut by the end", "a\xE2\x82", u"a\uFFFD\uFFFD", false},
        {"sequence cut by an ascii byte", "\xE2\x82z", u"\uFFFD\uFFFDz", false},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"invalid lead byte", "\xFF", u"\uFFFD", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(HostUtf16(C.In), C.Out);
        std::u16string Strict = u"left over";
        EXPECT_EQ(HostUtf16Strict(C.In, Strict), C.WellFormed);
        if (C.WellFormed) {
            EXPECT_EQ(Strict, C.Out);
        }
    }
}

// The check names the first byte that makes the library's reader take a
// file as empty, and it agrees with that reader on every case: each text
// holds a key that the reader finds whenever it takes the file.
TEST(HostSettingsText, FindsTheFirstBadByteWhereTheReaderReadsTheFileAsEmpty)
{
    const std::string Body = "[Setup]\nClothK0=0.2\n";
    const std::u16string Body16 = u"[Setup]\nClothK0=0.2\n";
    const std::string Le = Utf16Bytes(Body16, false), Be = Utf16Bytes(Body16, true);
    struct Case {
        const char* Name;
        std::string Bytes;
        bool WellFormed;
        size_t BadOffset;
        const char* Encoding;
    };
    const Case Cases[] = {
        {"plain UTF-8", Body + "; caf\xC3\xA9\n", true, 0, "UTF-8"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + Body, true, 0, "UTF-8"},
        {"latin-1 byte in a comment", Body + "; caf\xE9\n", false, Body.size() + 5, "UTF-8"},
        {"latin-1 byte behind the mark", "\xEF\xBB\xBF; \xE9\n" + Body, false, 5, "UTF-8"},
        {"a mark cut short is text", "\xEF\xBB" + Body, false, 0, "UTF-8"},
        {"sequence cut by the end", Body + "\xE2\x82", false, Body.size(), "UTF-8"},
        {"overlong slash", Body + "\xC0\xAF\n", false, Body.size(), "UTF-8"},
        {"encoded surrogate", Body + "\xED\xB0\x80\n", false, Body.size(), "UTF-8"},
        {"bad byte after a NUL", Body + std::string(1, '\0') + "\xFF", false, Body.size() + 1, "UTF-8"},
        {"UTF-16 little-endian", Le, true, 0, "UTF-16LE"},
        {"UTF-16 big-endian with a pair", Be + Utf16Bytes(u"\U0001F600", true, false), true, 0, "UTF-16BE"},
        {"UTF-16 with an odd byte count", Le + "x", false, Le.size(), "UTF-16LE"},
        {"UTF-16 with a lone high surrogate", Le + Utf16Bytes(u"\xD800;", false, false), false, Le.size(),
         "UTF-16LE"},
        {"UTF-16 ending in a high surrogate", Be + Utf16Bytes(u"\xD83D", true, false), false, Be.size(), "UTF-16BE"},
        {"UTF-16 with a lone low surrogate", Be + Utf16Bytes(u"\xDC00", true, false) + "x", false, Be.size(),
         "UTF-16BE"},
        {"a surrogate comes before the odd byte", Utf16Bytes(u"\xDC00", false) + Le.substr(2) + "x", false, 2,
         "UTF-16LE"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const HostTextCheck Got = HostCheckSettingsText(C.Bytes);
        EXPECT_EQ(Got.WellFormed, C.WellFormed);
        EXPECT_EQ(Got.BadOffset, C.BadOffset);
        EXPECT_STREQ(Got.Encoding, C.Encoding);
        TSettingsFile F;
        SettingsParse(C.Bytes, F);
        EXPECT_EQ(SettingsReadText(F, "Setup", "ClothK0") == "0.2", C.WellFormed) << "the reader disagrees";
    }
}

// The host's cell mapping against the contact pass itself: a particle far
// below every height is set onto the height of the cell that the pass maps
// it to, and every cell has a height of its own.
TEST(HostReliefCell, MapsEveryCoordinateToTheCellOfTheContactPass)
{
    const HostRecord<TParamRec> P = HostNewParam();
    ASSERT_TRUE(P);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = x * 256 + y;
    P->SheetTouchLock = 1;
    const double Big = std::ldexp(1.0, 25);
    const double Coordinates[] = {0.0, -0.0, 0.5, -0.99, -1.0, -1.0 + 0x1p-52, -126.0 / 128, -126.0 / 128 - 0x1p-50,
                                  129.0 / 128, 129.0 / 128 - 0x1p-45, 1.0, -2.0, 200.0, Big, Big + 0.5 / 128,
                                  -Big, Big * 2 + 100.0 / 128, std::ldexp(1.0, 55), std::ldexp(1.0, 56) - 1024,
                                  std::ldexp(1.0, 56), -std::ldexp(1.0, 56), 1e300, -1e300, HUGE_VAL, -HUGE_VAL,
                                  std::nan(""), 1e-300, -127.0 / 128, -127.0 / 128 - 0x1p-40};
    HostParticles H;
    HostAllocParticles(H, 2);
    for (double v : Coordinates) {
        SCOPED_TRACE(v);
        H.Ar[0] = TPDRec{};
        H.Ar[0].Pos = TDbl3D{v, 0.25, -1e300};  // y in cell 159
        H.Ar[1] = TPDRec{};
        H.Ar[1].Pos = TDbl3D{0.25, v, -1e300};
        PDSheet(H.Ar, *P);
        const int32_t Cell = HostReliefCell(v);
        if (Cell < 0) {
            EXPECT_EQ(H.Ar[0].Pos.z, -1e300) << "the contact pass found it on the relief";
            EXPECT_EQ(H.Ar[1].Pos.z, -1e300) << "the contact pass found it on the relief";
        } else {
            EXPECT_EQ(H.Ar[0].Pos.z, Cell * 256 + 159);
            EXPECT_EQ(H.Ar[1].Pos.z, 159 * 256 + Cell);
        }
    }
    EXPECT_EQ(HostReliefCell(Big), 127) << "2^25 wraps round into the middle of the relief";
    EXPECT_EQ(HostReliefCell(std::nan("")), 0);
    EXPECT_EQ(HostReliefCell(-1.0), -1);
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

// A block whose size does not fit the address space is refused before
// anything is allocated, instead of wrapping round to a small block that
// the records would overrun.
TEST(HostParticles, BlockTooLargeForTheAddressSpaceIsRefused)
{
    struct Case {
        int32_t Count;
        size_t FrontBytes;
    };
    for (const Case C : {Case{INT32_MAX, 0}, Case{160000000, 0}, Case{1, SIZE_MAX}, Case{1, SIZE_MAX - 2},
                         Case{0, SIZE_MAX / 4 * 4}}) {
        SCOPED_TRACE("count " + std::to_string(C.Count) + ", front bytes " + std::to_string(C.FrontBytes));
        HostParticles H;
        HostAllocParticles(H, 3);
        EXPECT_THROW(HostAllocParticles(H, C.Count, C.FrontBytes), std::length_error);
        EXPECT_EQ(H.Count, 3) << "the earlier block is left as it was";
        EXPECT_EQ(PDArLength(H.Ar), 3);
    }
}

TEST(HostParticles, SheetSpringsAreSymmetricWithTheInitialDistance)
{
    // An uneven 5 x 4 grid, so that a spring taken from the wrong vertex or
    // an index map with i and j swapped shows in the rest lengths.
    const HostRecord<TCSRec> CS = HostNewSurface();
    ASSERT_TRUE(CS);
    CS->Kind = CS_PLANE;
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
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i) {
            const int32_t k = IJ_PLANE(i, j, 5);
            const TPDRec& R = H.Ar[k];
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
