// The settings load: defaults, the eleven settings, the height field and the
// release of the parameter block's text slot.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "host/TessoraHost.h"
#include "plugin/RegLoad.h"
#include "rtl/ParamText.h"
#include "rtl/RegionSettings.h"
#include "support/Bits.h"
#include "support/BuiltLibrary.h"
#include "support/Locks.h"
#include "support/PointRegion.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

namespace {

// Each cell gets a value of its own, from 1000 at (0, 0) to 66535 at (255, 255); Pattern(2, 5) is
// 2282. Height numbers from 0 to 255 become samples between -1 and 1, so a sample stored from them
// cannot be mistaken for an untouched cell.
double Pattern(int x, int y) { return 1000.0 + x + 256.0 * y; }

// A parameter block as a host might hand it over: every setting off its
// default and a recognisable pattern in the height field.
HostRecord<TParamRec> NewParams()
{
    HostRecord<TParamRec> P = HostNewParam();
    // -9 is neither a default nor a value in any of the test files, so a setting that the load
    // fails to write shows up in SettingsAre.
    P->ClothK0 = P->ClothK1 = P->ClothC = -9.0;
    P->ClothT0 = P->ClothMethod = P->SheetType = -9;
    P->SheetScaleW = P->SheetScaleH = P->SheetOffsetX = P->SheetOffsetY = -9.0;
    // 7 is neither 0 nor 1, the two values the tests expect here, so a field left alone differs
    // from a stored one either way.
    P->SheetTouchLock = 7;
    // x is the first index and y the second, and y is the number in a Height key: Height5 fills
    // SheetHeight[x][5] for x from 0 to 255.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = Pattern(x, y);
    return P;
}

// A block whose settings are the defaults (on the heap, as every block of
// about 4 MB must be).
HostRecord<TParamRec> Defaults()
{
    // The expected values come from ParamDefault itself; the ParamDefault test below is what ties
    // them to literal numbers.
    HostRecord<TParamRec> P = HostNewParam();
    ParamDefault(*P);
    return P;
}

// The eleven settings, bit for bit.
testing::AssertionResult SettingsAre(const TParamRec& P, const TParamRec& W)
{
    // The reals go through a table so that a failure can name its field. They are compared by
    // their bits because == takes 0.0 and -0.0 as equal.
    const struct {
        const char* Name;
        double Got, Want;
    } reals[] = {{"ClothK0", P.ClothK0, W.ClothK0},           {"ClothK1", P.ClothK1, W.ClothK1},
                 {"ClothC", P.ClothC, W.ClothC},              {"SheetScaleW", P.SheetScaleW, W.SheetScaleW},
                 {"SheetScaleH", P.SheetScaleH, W.SheetScaleH}, {"SheetOffsetX", P.SheetOffsetX, W.SheetOffsetX},
                 {"SheetOffsetY", P.SheetOffsetY, W.SheetOffsetY}};
    for (const auto& r : reals)
        if (!SameBits(r.Got, r.Want))
            return testing::AssertionFailure() << r.Name << " is " << r.Got << ", want " << r.Want;
    if (P.ClothT0 != W.ClothT0) return testing::AssertionFailure() << "ClothT0 is " << P.ClothT0;
    if (P.ClothMethod != W.ClothMethod) return testing::AssertionFailure() << "ClothMethod is " << P.ClothMethod;
    if (P.SheetType != W.SheetType) return testing::AssertionFailure() << "SheetType is " << P.SheetType;
    // The cast makes the message show a number even if the field has a character type.
    if (P.SheetTouchLock != W.SheetTouchLock)
        return testing::AssertionFailure() << "SheetTouchLock is " << int(P.SheetTouchLock);
    return testing::AssertionSuccess();
}

// The rows of the height field that differ from the pattern.
std::vector<int> RowsWritten(const TParamRec& P)
{
    std::vector<int> rows;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (!SameBits(P.SheetHeight[x][y], Pattern(x, y))) {
                // One differing cell is enough: the break lists a row once, and the outer loop
                // over y keeps the list ascending, which the literal lists in the tests rely on.
                rows.push_back(y);
                break;
            }
    return rows;
}

// The nearest double to (2v - 255) / 255: 2v - 255 is exact in a double.
double Sample(int64_t v) { return (2.0 * double(v) - 255.0) / 255.0; }

// Count numbers that go up by one and wrap after 255, with Sep only between them: Numbers(257,
// ",") ends in "255,0" and holds 256 commas.
std::string Numbers(int Count, const std::string& Sep, int Start = 0)
{
    std::string s;
    for (int i = 0; i < Count; ++i) s += (i ? Sep : "") + std::to_string((Start + i) % 256);
    return s;
}

TEST(ParamDefault, WritesTheDefaultsAndEmptiesTheText)
{
    // Starting from a block with every setting off its default means that each equality below
    // proves a write, not a value that was there already.
    HostRecord<TParamRec> P = NewParams();
    ParamDefault(*P);
    EXPECT_EQ(P->ClothK0, 0.15);
    EXPECT_EQ(P->ClothK1, 0.25);
    EXPECT_EQ(P->ClothC, 5.0);
    EXPECT_EQ(P->ClothT0, 2000);
    EXPECT_EQ(P->ClothMethod, 0);
    EXPECT_EQ(P->SheetType, 0);
    EXPECT_EQ(P->SheetScaleW, 1.0);
    EXPECT_EQ(P->SheetScaleH, 1.0);
    // EXPECT_EQ would let -0.0 pass here, so the two offsets are compared by their bits.
    EXPECT_TRUE(SameBits(P->SheetOffsetX, 0.0));
    EXPECT_TRUE(SameBits(P->SheetOffsetY, 0.0));
    EXPECT_EQ(P->SheetTouchLock, 1);
    EXPECT_EQ(P->ParamText, nullptr);
    // Setting the defaults leaves the height field alone. The load depends on this: rows that the
    // file does not supply keep the host's heights.
    EXPECT_TRUE(RowsWritten(*P).empty());
}

// File holds the raw bytes of the settings file, so a case may be UTF-16 with NUL bytes in it. An
// empty Want means that the load must end with plain defaults.
struct TLoadCase {
    const char* Name;
    std::string File;
    std::function<void(TParamRec&)> Want;  // applied to the defaults
};
// Cases show by name in test listings.
void PrintTo(const TLoadCase& C, std::ostream* Os) { *Os << C.Name; }

class RegLoadSettings : public testing::TestWithParam<TLoadCase> {
protected:
    // The cases write reals with a point and expect "1,5" to be refused, which holds only under a
    // point as decimal separator. A failed assertion in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(PointRegion()); }
};

TEST_P(RegLoadSettings, StoresWhatTheFileSupplies)
{
    const TLoadCase& c = GetParam();
    TempDir dir;
    HostRecord<TParamRec> P = NewParams();
    // The load reports success for every case, even when the text is malformed or a value is
    // refused; such input only means defaults.
    ASSERT_TRUE(RegLoad(HostUtf16(dir.Write("s.ini", c.File)), *P));
    const HostRecord<TParamRec> want = Defaults();
    // Calling an empty std::function throws, so the cases given nullptr skip this step and compare
    // with the bare defaults.
    if (c.Want) c.Want(*want);
    EXPECT_TRUE(SettingsAre(*P, *want));
    // No case has a Height line, so any changed row would be a stray write.
    EXPECT_TRUE(RowsWritten(*P).empty());
}

// The eleven values are all different and none equals the default of its field, so a swapped or
// skipped setting shows. The text ends inside [Setup], which lets other tests append Height lines
// to it.
const std::string kAll =
    "[Setup]\nClothK0=0.5\nClothK1=0.75\nClothC=2.5\nClothT0=-3\nClothMethod=2\nSheetType=1\n"
    "SheetScaleW=1.5\nSheetScaleH=-2\nSheetOffsetX=0.125\nSheetOffsetY=-0.25e1\nSheetTouchLock=0\n";

// The values of kAll written out by hand, so that the comparison does not rest on a second parse;
// -0.25e1, for example, must arrive as -2.5.
void WantAll(TParamRec& W)
{
    W.ClothK0 = 0.5;
    W.ClothK1 = 0.75;
    W.ClothC = 2.5;
    W.ClothT0 = -3;
    W.ClothMethod = 2;
    W.SheetType = 1;
    W.SheetScaleW = 1.5;
    W.SheetScaleH = -2.0;
    W.SheetOffsetX = 0.125;
    W.SheetOffsetY = -2.5;
    W.SheetTouchLock = 0;
}

// With nullptr the setting in the file must have no effect. CodePageByteInComment shows that one
// byte that is not UTF-8, even in a comment, discards all of kAll; its literal is split because
// the e would otherwise be read as part of the hex escape. TypeTooLarge is one above INT32_MAX and
// TypeMin is exactly INT32_MIN. TouchLockTwo and TouchLockMinusOne expect the default 1, so the
// number itself must not be stored.
INSTANTIATE_TEST_SUITE_P(
    Files, RegLoadSettings,
    testing::Values(
        TLoadCase{"Empty", "", nullptr},
        TLoadCase{"NoSetupSection", "[Other]\nClothK0=0.2\n", nullptr},
        TLoadCase{"EverySettingToItsField", kAll, WantAll},
        TLoadCase{"EverySettingUtf16", Utf16Bytes(HostUtf16(kAll), true), WantAll},
        TLoadCase{"CodePageByteInComment", "; gr\xFC\xDF" "e\n" + kAll, nullptr},
        TLoadCase{"BlanksAroundEquals", "[Setup]\nClothK0 = 0.2\n", [](TParamRec& W) { W.ClothK0 = 0.2; }},
        TLoadCase{"LowerCaseAndIndented", "  [setup]\n\tclothk0=0.2\n", [](TParamRec& W) { W.ClothK0 = 0.2; }},
        TLoadCase{"TrailingComment", "[Setup]\nClothK0=0.2 ; soft\n", nullptr},
        TLoadCase{"Quoted", "[Setup]\nClothK0=\"0.2\"\n", nullptr},
        TLoadCase{"CommentedOut", "[Setup]\n;ClothK0=0.2\n", nullptr},
        TLoadCase{"FirstOfTwiceGivenEvenEmpty", "[Setup]\nClothK0=\nClothK0=0.2\n", nullptr},
        TLoadCase{"FirstOfTwiceGiven", "[Setup]\nClothC=1\nClothC=2\n", [](TParamRec& W) { W.ClothC = 1.0; }},
        TLoadCase{"OnlyInSecondSetup", "[Setup]\nClothC=1\n[Setup]\nClothK0=0.2\n",
                  [](TParamRec& W) { W.ClothC = 1.0; }},
        TLoadCase{"AboveFirstHeader", "ClothK0=0.2\n[Setup]\n", nullptr},
        TLoadCase{"HeaderWithComment", "[Setup] ; main\nClothK0=0.2\n", nullptr},
        TLoadCase{"MethodHexZeroX", "[Setup]\nClothMethod=0x2\n", [](TParamRec& W) { W.ClothMethod = 2; }},
        TLoadCase{"MethodHexDollar", "[Setup]\nClothMethod=$2\n", [](TParamRec& W) { W.ClothMethod = 2; }},
        TLoadCase{"MethodHexX", "[Setup]\nClothMethod=x2\n", [](TParamRec& W) { W.ClothMethod = 2; }},
        TLoadCase{"MethodPlus", "[Setup]\nClothMethod=+2\n", [](TParamRec& W) { W.ClothMethod = 2; }},
        TLoadCase{"MethodFraction", "[Setup]\nClothMethod=2.0\n", nullptr},
        TLoadCase{"MethodWord", "[Setup]\nClothMethod=two\n", nullptr},
        TLoadCase{"TypeTooLarge", "[Setup]\nSheetType=2147483648\n", nullptr},
        TLoadCase{"TypeMin", "[Setup]\nSheetType=-2147483648\n", [](TParamRec& W) { W.SheetType = INT32_MIN; }},
        TLoadCase{"TouchLockZero", "[Setup]\nSheetTouchLock=0\n", [](TParamRec& W) { W.SheetTouchLock = 0; }},
        TLoadCase{"TouchLockTwo", "[Setup]\nSheetTouchLock=2\n", nullptr},
        TLoadCase{"TouchLockMinusOne", "[Setup]\nSheetTouchLock=-1\n", nullptr},
        TLoadCase{"TouchLockWord", "[Setup]\nSheetTouchLock=false\n", nullptr},
        TLoadCase{"TouchLockEmpty", "[Setup]\nSheetTouchLock=\n", nullptr},
        TLoadCase{"ScaleWithPoint", "[Setup]\nSheetScaleW=1.5\n", [](TParamRec& W) { W.SheetScaleW = 1.5; }},
        TLoadCase{"ScaleWithComma", "[Setup]\nSheetScaleW=1,5\n", nullptr},
        TLoadCase{"RealBeyondDouble", "[Setup]\nClothK1=1e999\n", nullptr}),
    [](const testing::TestParamInfo<TLoadCase>& I) { return std::string(I.param.Name); });

TEST(RegLoad, NoFileGivesDefaultsAndKeepsTheHostsHeights)
{
    TempDir dir;
    // An empty path, a missing file and a directory all count as no file, which is a successful
    // load and not an error.
    for (const std::string& path : {std::string(), dir.File("missing.ini"), dir.Path}) {
        HostRecord<TParamRec> P = NewParams();
        EXPECT_TRUE(RegLoad(HostUtf16(path), *P)) << path;
        EXPECT_TRUE(SettingsAre(*P, *Defaults())) << path;
        EXPECT_TRUE(RowsWritten(*P).empty()) << path;
    }
    // Looking for the file must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.ini")));
}

TEST(RegLoad, FullFieldIsReadInXYOrder)
{
    // Line y, item x holds (7x + 13y) mod 256.
    std::string text = "[Setup]\n";
    // The factors 7 and 13 differ, so a load that swapped the axes would put 13 where 7 belongs,
    // at [1][0].
    for (int y = 0; y < 256; ++y) {
        text += "Height" + std::to_string(y) + "=";
        for (int x = 0; x < 256; ++x) text += (x ? ", " : "") + std::to_string((7 * x + 13 * y) % 256);
        text += "\n";
    }
    TempDir dir;
    HostRecord<TParamRec> P = NewParams();
    ASSERT_TRUE(RegLoad(HostUtf16(dir.Write("full.ini", text)), *P));
    // Mismatches are counted over all 65536 cells, so a broken load gives one failure and not
    // thousands; the three single cells below then help to tell what went wrong.
    int wrong = 0;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) wrong += !SameBits(P->SheetHeight[x][y], Sample((7 * x + 13 * y) % 256));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(P->SheetHeight[0][0], -1.0);
    EXPECT_TRUE(SameBits(P->SheetHeight[1][0], Sample(7)));
    EXPECT_TRUE(SameBits(P->SheetHeight[0][1], Sample(13)));
}

TEST(RegLoad, HeightItemsToSamples)
{
    // Item x of Height5 as listed, the rest 0.
    const struct {
        // Items that are no integer, such as "word", "1.5", an empty one or 2147483648, count as 0
        // and give -1. Integers are not clipped to 0..255: 300 gives 345 / 255, and $FFFFFFFF
        // reads as -1 and gives -257 / 255.
        const char* Item;
        double Want;
    } items[] = {
        {"0", -1.0},           {"255", 1.0},           {"128", Sample(128)},   {"127", -Sample(128)},
        {"$FF", 1.0},          {"0xFF", 1.0},          {"word", -1.0},         {"1.5", -1.0},
        {"", -1.0},            {"\"12\"", Sample(12)}, {"12", Sample(12)},     {"300", Sample(300)},
        {"-5", Sample(-5)},    {"2147483647", Sample(INT32_MAX)},           {"-2147483648", Sample(INT32_MIN)},
        {"2147483648", -1.0},  {"$FFFFFFFF", Sample(-1)}, {"\"1,2\"", -1.0}, {"\" 7\"", Sample(7)},
    };
    std::string line;
    // The line is filled up with zeros to 256 items, since a line of any other length writes
    // nothing. The quoted "1,2" counts as one item, so its comma does not upset the count.
    for (int x = 0; x < 256; ++x) line += (x ? "," : "") + std::string(x < int(std::size(items)) ? items[x].Item : "0");
    TempDir dir;
    HostRecord<TParamRec> P = NewParams();
    ASSERT_TRUE(RegLoad(HostUtf16(dir.Write("s.ini", "[Setup]\nHeight5=" + line + "\n")), *P));
    ASSERT_EQ(RowsWritten(*P), std::vector<int>{5});
    for (size_t x = 0; x < std::size(items); ++x)
        EXPECT_TRUE(SameBits(P->SheetHeight[x][5], items[x].Want))
            << "item " << items[x].Item << " gave " << P->SheetHeight[x][5];
    for (int x = int(std::size(items)); x < 256; ++x) EXPECT_EQ(P->SheetHeight[x][5], -1.0);

    // 128 is where plain double arithmetic goes wrong, by 16 units in the last place.
    const double naive = 128.0 / 255.0 * 2.0 - 1.0;
    // 128.0 / 255.0 * 2.0 lies just above 1, so subtracting 1 cancels the leading bits and leaves
    // the earlier rounding error in plain view. Sample rounds only once, in its division.
    EXPECT_FALSE(SameBits(naive, Sample(128)));
    EXPECT_TRUE(SameBits(P->SheetHeight[2][5], Sample(128)));
}

TEST(RegLoad, OnlyLinesOfExactly256ItemsWriteTheirRow)
{
    // The numbers 0 to 255 joined by bare commas: a value that is accepted as it stands, so each
    // variant below fails only through what is added to it.
    const std::string n = Numbers(256, ",");
    const struct {
        // Rows 1 to 4 differ only in their separators. A comma at either end adds an empty item
        // and makes 257, quotes around the whole value make it a single item, and a trailing
        // comment counts as further items.
        int Row;
        std::string Value;
        bool Writes;
    } lines[] = {
        {1, Numbers(256, ", "), true},   {2, Numbers(256, " "), true},  {3, Numbers(256, "\t"), true},
        {4, Numbers(256, " , "), true},  {10, Numbers(255, ","), false}, {11, Numbers(257, ","), false},
        {12, n + ",", false},            {13, "," + n, false},          {14, "", false},
        {15, "\"" + n + "\"", false},    {16, n + " ; trailing", false},
    };
    std::string text = "[Setup]\n";
    for (const auto& l : lines) text += "Height" + std::to_string(l.Row) + "=" + l.Value + "\n";
    // Keys with leading zeros or in another section are not height lines;
    // the letter case of the key does not matter.
    text += "Height020=" + n + "\nhEIGHT30=" + n + "\n[Setup]\nHeight40=" + n + "\n[Other]\nHeight50=" + n + "\n";
    TempDir dir;
    HostRecord<TParamRec> P = NewParams();
    ASSERT_TRUE(RegLoad(HostUtf16(dir.Write("s.ini", text)), *P));
    // Row 30 comes from hEIGHT30; the second [Setup] is not reached, so row 40 stays. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(RowsWritten(*P), (std::vector<int>{1, 2, 3, 4, 30}));
    for (int y : {1, 2, 3, 4, 30})
        for (int x = 0; x < 256; ++x) ASSERT_TRUE(SameBits(P->SheetHeight[x][y], Sample(x))) << x << "," << y;
}

TEST(RegLoad, CodePageFileWritesNoRow)
{
    TempDir dir;
    HostRecord<TParamRec> P = NewParams();
    // The byte that is not UTF-8 comes after a valid setting and a valid height line, so the text
    // must be checked as a whole before anything is stored.
    const std::string text = "[Setup]\nClothK0=0.2\nHeight0=" + Numbers(256, ",") + "\n; K\xF6ln\n";
    ASSERT_TRUE(RegLoad(HostUtf16(dir.Write("s.ini", text)), *P));
    EXPECT_TRUE(SettingsAre(*P, *Defaults()));
    EXPECT_TRUE(RowsWritten(*P).empty());
}

// A text block as the host builds it: header, units, zero unit.
char16_t* NewRefText(int32_t Count, const std::u16string& S)
{
    // The returned pointer is to the first unit, behind the header, so whoever frees the block
    // must step back by the size of the header. The extra unit is for the closing zero, which the
    // length in the header leaves out.
    char* block = static_cast<char*>(std::malloc(sizeof(TRefTextHeader) + 2 * (S.size() + 1)));
    TRefTextHeader h = {1200, 2, Count, int32_t(S.size())};
    std::memcpy(block, &h, sizeof h);
    char16_t* t = reinterpret_cast<char16_t*>(block + sizeof h);
    std::memcpy(t, S.c_str(), 2 * (S.size() + 1));
    return t;
}

int32_t CountOf(const char16_t* T)
{
    // The header lies directly in front of the text. Call this only while the block is still
    // allocated.
    TRefTextHeader h;
    std::memcpy(&h, reinterpret_cast<const char*>(T) - sizeof h, sizeof h);
    return h.RefCount;
}

TEST(ParamText, ReleasedByEveryLoad)
{
    TempDir dir;
    // A missing file is enough here: the text slot must be emptied whether or not there is
    // anything to read.
    const std::u16string path = HostUtf16(dir.File("missing.ini"));
    HostRecord<TParamRec> P = NewParams();

    P->ParamText = nullptr;
    RegLoad(path, *P);
    EXPECT_EQ(P->ParamText, nullptr);

    // The last reference: freed (the leak checker of the sanitizer build
    // catches a block left behind, and a double free).
    P->ParamText = NewRefText(1, u"last");
    RegLoad(path, *P);
    EXPECT_EQ(P->ParamText, nullptr);

    // With two references the load may drop only one: the count goes to 1, the text stays
    // readable, and the test frees the block at the end.
    char16_t* shared = NewRefText(2, u"shared");
    P->ParamText = shared;
    RegLoad(path, *P);
    EXPECT_EQ(P->ParamText, nullptr);
    EXPECT_EQ(CountOf(shared), 1);
    EXPECT_EQ(std::u16string(shared), u"shared");

    // A count of zero or below marks a block that is not counted. The slot is still cleared, but
    // the count and text must stay as they are; taking one from INT32_MIN would overflow.
    for (int32_t constant : {0, -1, INT32_MIN}) {
        char16_t* t = NewRefText(constant, u"constant");
        P->ParamText = t;
        RegLoad(path, *P);
        EXPECT_EQ(P->ParamText, nullptr);
        EXPECT_EQ(CountOf(t), constant);
        EXPECT_EQ(std::u16string(t), u"constant");
        std::free(reinterpret_cast<char*>(t) - sizeof(TRefTextHeader));
    }
    std::free(reinterpret_cast<char*>(shared) - sizeof(TRefTextHeader));
}

TEST(RegLoad, UnreadableFileStopsWithDefaultsAndNoRow)
{
    TempDir dir;
    // The file holds good settings and a good height line, so anything stored in spite of the
    // failure would show.
    const std::string path = dir.Write("s.ini", kAll + "Height0=" + Numbers(256, ",") + "\n");
    HostRecord<TParamRec> P = NewParams();
    P->ParamText = NewRefText(1, u"held");
    {
        // A record lock does not conflict with other opens in the process that holds it, so
        // another process has to hold this one.
        TLockedInChild lock(path, TLockKind::Lockf);
        ASSERT_TRUE(lock.Locked);
        EXPECT_FALSE(RegLoad(HostUtf16(path), *P));
    }
    // A failed load still sets the defaults and releases the text; only its result tells it from a
    // load without a file.
    EXPECT_TRUE(SettingsAre(*P, *Defaults()));
    EXPECT_TRUE(RowsWritten(*P).empty());
    EXPECT_EQ(P->ParamText, nullptr);

    // Too large to hold (sparse, so it takes no room).
    ASSERT_EQ(truncate(path.c_str(), off_t(1) << 33), 0);
    // The first half left defaults in the block, so a fresh one is needed to prove that this load
    // writes them too.
    P = NewParams();
    EXPECT_FALSE(RegLoad(HostUtf16(path), *P));
    EXPECT_TRUE(SettingsAre(*P, *Defaults()));
    EXPECT_TRUE(RowsWritten(*P).empty());
}

TEST(RegLoad, ThroughTheSetUpEntry)
{
    ASSERT_TRUE(PointRegion());
    std::string error;
    const TessoraLib& lib = BuiltLibrary(&error);
    ASSERT_NE(lib.Handle, nullptr) << error;
    TempDir dir;
    // The Height9 line follows kAll directly and so belongs to [Setup]. The UTF-8 mark in front
    // must not hide the section header.
    const std::string path = dir.Write("entry.ini", "\xEF\xBB\xBF" + kAll + "Height9=" + Numbers(256, ", ") + "\n");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    HostRecord<TParamRec> P = NewParams();
    P->ParamText = NewRefText(1, u"host");
    const HostRecord<TCSRec> cs = HostNewSurface();
    HostSetUp(lib, HostUtf16(path), *cs, *P);

    const HostRecord<TParamRec> want = Defaults();
    WantAll(*want);
    EXPECT_TRUE(SettingsAre(*P, *want));
    EXPECT_EQ(P->ParamText, nullptr);
    for (int x = 0; x < 256; ++x) ASSERT_TRUE(SameBits(P->SheetHeight[x][9], Sample(x))) << x;
    // One column is enough to show that the other 255 rows kept the host's heights.
    for (int y = 0; y < 256; ++y)
        if (y != 9) {
            ASSERT_TRUE(SameBits(P->SheetHeight[17][y], Pattern(17, y))) << y;
        }
    // The size and the modification time show that setting up through the library did not write to
    // the file.
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
}

}  // namespace
