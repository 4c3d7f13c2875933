// The settings reader on bytes in memory: decoding, lines, sections, keys,
// lookups, value formats and item splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/TessoraHost.h"
#include "rtl/RegionSettings.h"
#include "rtl/SettingsFile.h"
#include "rtl/TextConvert.h"
#include "rtl/TextItems.h"
#include "support/PointRegion.h"
#include "support/SettingsText.h"

namespace {

TSettingsFile Parse(const std::string& Bytes)
{
    // Sections and keys refer to F.Text by offset and length, not by pointer, so the result can be
    // returned by value.
    TSettingsFile F;
    SettingsParse(Bytes, F);
    return F;
}

struct TLookupCase {
    const char* Name;
    // A std::string built with an explicit length can hold NUL bytes, which a plain literal would
    // cut off.
    std::string File;
    const char* Section;
    const char* Key;
    const char* Expected;  // the text read; "" also when missing
};
// Cases show by name in test listings.
void PrintTo(const TLookupCase& C, std::ostream* Os) { *Os << C.Name; }

class SettingsLookup : public testing::TestWithParam<TLookupCase> {};

TEST_P(SettingsLookup, ReadsTheTextTheRulesSelect)
{
    const TLookupCase& c = GetParam();
    // SettingsReadText gives "" both for an empty value and for a missing key, so a case that
    // expects "" shows only that no other text was picked.
    EXPECT_EQ(SettingsReadText(Parse(c.File), c.Section, c.Key), c.Expected);
}

// ControlCharactersTrimmed shows where trimming stops: the last \x0b goes, but \x7f is no blank
// and protects the \x0b before it. A header followed by a comment is an ordinary line, so in
// LinesStayInEarlierSection K still belongs to [Setup], while in HeaderWithCommentIsNoHeader it
// stands above every header and cannot be found. In LfCrIsTwoLineEnds the pair makes an empty
// line, which does no harm.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsLookup,
    testing::Values(
        TLookupCase{"Plain", "[Setup]\nK=v\n", "Setup", "K", "v"},
        TLookupCase{"BlanksTabsAndIndent", "  [ Setup ]\t\n\t K \t=\t v w \t\n", "Setup", "K", "v w"},
        TLookupCase{"OtherLetterCase", "[sEtUp]\nclothk0=0.2\n", "Setup", "ClothK0", "0.2"},
        TLookupCase{"ControlCharactersTrimmed", "[Setup]\n\x01\x1f K=v\x0b\x7f\x0b\n", "Setup", "K", "v\x0b\x7f"},
        TLookupCase{"QuotesKept", "[Setup]\nK=\"0.2\"\n", "Setup", "K", "\"0.2\""},
        TLookupCase{"SemicolonAfterValueKept", "[Setup]\nK=0.2 ; note\n", "Setup", "K", "0.2 ; note"},
        TLookupCase{"FurtherEqualsInValue", "[Setup]\nK = a=b\n", "Setup", "K", "a=b"},
        TLookupCase{"NonAsciiValue", "[Setup]\nK=\xC3\xA9\xF0\x9F\x98\x80\n", "Setup", "K", "\xC3\xA9\xF0\x9F\x98\x80"},
        TLookupCase{"CommentLine", "[Setup]\n;K=v\n", "Setup", "K", ""},
        TLookupCase{"IndentedCommentLine", "[Setup]\n  ; K=v\n", "Setup", "K", ""},
        TLookupCase{"HashIsNoComment", "[Setup]\n#K=v\n", "Setup", "#K", "v"},
        TLookupCase{"FirstKeyWinsEvenEmpty", "[Setup]\nK=\nK=v\n", "Setup", "K", ""},
        TLookupCase{"FirstKeyWins", "[Setup]\nK=1\nk=2\n", "Setup", "K", "1"},
        TLookupCase{"FirstSectionWins", "[Setup]\nK=1\n[SETUP]\nK=2\n", "Setup", "K", "1"},
        TLookupCase{"SecondSectionOfNameUnreached", "[Setup]\nA=1\n[Other]\n[setup]\nK=v\n", "Setup", "K", ""},
        TLookupCase{"KeyAboveFirstHeader", "K=v\n[Setup]\n", "Setup", "K", ""},
        TLookupCase{"HeaderWithCommentIsNoHeader", "[Setup] ; c\nK=v\n", "Setup", "K", ""},
        TLookupCase{"LinesStayInEarlierSection", "[Setup]\nA=1\n[Other] ; c\nK=v\n", "Setup", "K", "v"},
        TLookupCase{"OtherSectionNotSearched", "[Other]\nK=v\n", "Setup", "K", ""},
        TLookupCase{"LineWithoutEqualsNeverFound", "[Setup]\nK\nK=v\n", "Setup", "K", "v"},
        TLookupCase{"NulEndsText", std::string("[Setup]\nA=1\nK=v\0\nL=w\n", 19), "Setup", "L", ""},
        TLookupCase{"NulInsideLine", std::string("[Setup]\nK=v\0w\n", 14), "Setup", "K", "v"},
        TLookupCase{"LoneCrEndsLines", "[Setup]\rA=1\rK=v", "Setup", "K", "v"},
        TLookupCase{"LfCrIsTwoLineEnds", "[Setup]\n\rK=v\n\r", "Setup", "K", "v"},
        TLookupCase{"CrLf", "[Setup]\r\nK=v\r\n", "Setup", "K", "v"}),
    [](const testing::TestParamInfo<TLookupCase>& I) { return std::string(I.param.Name); });

// Everything a lookup can see, for comparing two loads.
std::vector<std::string> Dump(const TSettingsFile& F)
{
    // One entry for each section and key in file order, so two dumps are equal only if names,
    // values, order and repeats agree.
    std::vector<std::string> out;
    for (const TSettingsSection& s : F.Sections) {
        out.push_back("[" + F.Text.substr(s.NameOffset, s.NameLength) + "]");
        // The keys of all sections share one array; a section owns the KeyCount entries that start
        // at FirstKey.
        for (size_t k = s.FirstKey; k < s.FirstKey + s.KeyCount; ++k)
            out.push_back(F.Text.substr(F.Keys[k].KeyOffset, F.Keys[k].KeyLength) + "=" +
                          F.Text.substr(F.Keys[k].ValueOffset, F.Keys[k].ValueLength));
    }
    return out;
}

TEST(SettingsEncoding, AllMarksAndLineEndsGiveOneResult)
{
    // The text has sequences of two, three and four bytes; the last becomes a surrogate pair in
    // UTF-16, so both decoders meet their longer forms.
    const std::string lf = "; \xC3\xA4 comment\n[Setup]\nClothK0 = 0.2\nName=\xE2\x82\xAC \xF0\x9F\x98\x80\n[Two]\nA=\n";
    const std::vector<std::string> expected = {"[Setup]", "ClothK0=0.2", "Name=\xE2\x82\xAC \xF0\x9F\x98\x80", "[Two]",
                                               "A="};
    // The plain form is checked first. If it fails, comparing the variants would say nothing.
    ASSERT_EQ(Dump(Parse(lf)), expected);

    for (const char* eol : {"\n", "\r\n", "\r"}) {
        std::string text;
        // Every \n is replaced by the line end under test, so the three texts differ in nothing
        // else.
        for (char c : lf) text += c == '\n' ? std::string(eol) : std::string(1, c);
        const std::u16string u16 = HostUtf16(text);
        // The trace adds the line end to any failure below, printed with escapes so that \r and \n
        // can be read.
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        EXPECT_EQ(Dump(Parse(text)), expected) << "UTF-8";
        EXPECT_EQ(Dump(Parse("\xEF\xBB\xBF" + text)), expected) << "UTF-8 with mark";
        // UTF-16 needs its mark to be recognised; the same bytes without one are among the
        // malformed cases of the next test.
        EXPECT_EQ(Dump(Parse(Utf16Bytes(u16, false))), expected) << "UTF-16 LE";
        EXPECT_EQ(Dump(Parse(Utf16Bytes(u16, true))), expected) << "UTF-16 BE";
    }
}

TEST(SettingsEncoding, MalformedTextLoadsWithoutSections)
{
    // Parsed alone this text gives K the value "v". Finding no section therefore proves that the
    // bad bytes discarded the whole text and not just the line they stand in.
    const std::string good = "[Setup]\nK=v\n";
    const std::u16string u16 = HostUtf16(good);
    const struct {
        // The UTF-8 cases cover overlong forms, surrogates, values above U+10FFFF and cut-off
        // sequences. The byte after the NUL shows that text behind the end is checked as well. The
        // last two cases are not malformed, but they have no section either.
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"code page byte in comment", "; caf\xE9\n" + good},
        {"code page byte in value", "[Setup]\nK=caf\xE9\n"},
        {"code page byte after mark", "\xEF\xBB\xBF" + good + "\xE9"},
        {"stray continuation byte", good + "\x80"},
        {"overlong two bytes", good + "\xC0\xAF"},
        {"overlong three bytes", good + "\xE0\x80\xAF"},
        {"overlong four bytes", good + "\xF0\x80\x80\xAF"},
        {"surrogate in UTF-8", good + "\xED\xA0\x80"},
        {"above U+10FFFF", good + "\xF4\x90\x80\x80"},
        {"lead byte F5", good + "\xF5\x80\x80\x80"},
        {"truncated last sequence", good + "\xE2\x82"},
        {"bad byte after a NUL", good + std::string(1, '\0') + "\xFF"},
        {"UTF-16 without mark", Utf16Bytes(u16, false, false)},
        {"UTF-16 BE without mark", Utf16Bytes(u16, true, false)},
        {"UTF-16 odd byte count", Utf16Bytes(u16, false) + "A"},
        {"UTF-16 unpaired high surrogate", Utf16Bytes(u16 + u"\xD800" + u"x", false)},
        {"UTF-16 high surrogate at end", Utf16Bytes(u16 + u"\xDBFF", true)},
        {"UTF-16 unpaired low surrogate", Utf16Bytes(u"\xDC00" + u16, false)},
        {"empty", ""},
        {"only a mark", "\xFF\xFE"},
    };
    for (const auto& c : cases) {
        const TSettingsFile F = Parse(c.Bytes);
        EXPECT_TRUE(F.Sections.empty()) << c.Name;
        EXPECT_EQ(SettingsReadText(F, "Setup", "K"), "") << c.Name;
    }
}

TEST(SettingsEncoding, LongestValidSequencesAreAccepted)
{
    // Each sequence lies right at a limit: the highest code point, the highest of three bytes, the
    // last one below the surrogates and the lowest of two bytes. A range check that is off by one
    // would refuse one of them.
    const std::string v = "\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xED\x9F\xBF\xC2\x80";  // U+10FFFF U+FFFF U+D7FF U+0080
    EXPECT_EQ(SettingsReadText(Parse("[Setup]\nK=" + v), "Setup", "K"), v);
    // In UTF-16 the first code point becomes the pair DBFF DFFF, and reading must turn it back
    // into the same four bytes.
    EXPECT_EQ(SettingsReadText(Parse(Utf16Bytes(HostUtf16("[Setup]\nK=" + v), true)), "Setup", "K"), v);
}

TEST(SettingsTypedRead, DefaultsAndConversions)
{
    ASSERT_TRUE(PointRegion());
    // The defaults passed below, 7.0 and 9, match no value in this text, so a returned default
    // cannot be taken for a value that was read.
    const TSettingsFile F = Parse(
        "[Setup]\nReal=0.2\nRealQuoted=\"0.2\"\nRealComment=0.2 ; x\nEmpty=\nInt=0x2\nIntBig=2147483648\n"
        "IntMin=-2147483648\nB0=0\nB2=2\nBm1=-1\nBWord=false\nWord=two\n");
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Real", 7.0), 0.2);
    // Quotes and trailing comments stay part of the value, so the text is no longer a number and
    // the default is returned.
    EXPECT_EQ(SettingsReadReal(F, "Setup", "RealQuoted", 7.0), 7.0);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "RealComment", 7.0), 7.0);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Empty", 7.0), 7.0);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Missing", 7.0), 7.0);
    EXPECT_EQ(SettingsReadReal(F, "Nowhere", "Real", 7.0), 7.0);
    EXPECT_EQ(SettingsReadInteger(F, "Setup", "Int", 9), 2);
    // One above INT32_MAX is refused and not wrapped; IntMin, the lowest value, still fits.
    EXPECT_EQ(SettingsReadInteger(F, "Setup", "IntBig", 9), 9);
    EXPECT_EQ(SettingsReadInteger(F, "Setup", "IntMin", 9), INT32_MIN);
    EXPECT_EQ(SettingsReadInteger(F, "Setup", "Empty", 9), 9);
    EXPECT_EQ(SettingsReadInteger(F, "Setup", "Word", 9), 9);
    // Trying both defaults separates a value that was read from a default handed back. A boolean
    // is an integer where anything but 0 is true, so the word "false" is no value and gives the
    // default, even when that is true.
    for (bool d : {false, true}) {
        EXPECT_FALSE(SettingsReadBool(F, "Setup", "B0", d));
        EXPECT_TRUE(SettingsReadBool(F, "Setup", "B2", d));
        EXPECT_TRUE(SettingsReadBool(F, "Setup", "Bm1", d));
        EXPECT_EQ(SettingsReadBool(F, "Setup", "BWord", d), d);
        EXPECT_EQ(SettingsReadBool(F, "Setup", "Empty", d), d);
        EXPECT_EQ(SettingsReadBool(F, "Setup", "Missing", d), d);
    }
}

struct TIntCase {
    const char* Text;
    bool Ok;
    // Not looked at when Ok is false.
    int32_t Value;
};

TEST(TextToInteger, Format)
{
    // Decimal numbers must fit a signed 32-bit integer, while hex digits may fill all 32 bits and
    // wrap: $FFFFFFFF is -1 and -$FFFFFFFF is 1. Leading zeros do not count towards the size, so
    // $000000001 is 1, but $100000000 needs 33 bits and is refused. Spaces may stand in front of
    // the sign, but not a tab, and nothing may follow the digits.
    const TIntCase cases[] = {
        {"2", true, 2}, {"+2", true, 2}, {"-2", true, -2}, {"0", true, 0}, {"-0", true, 0},
        {"0x2", true, 2}, {"0X2", true, 2}, {"$2", true, 2}, {"x2", true, 2}, {"X2", true, 2},
        {"$fF", true, 255}, {"-$FF", true, -255}, {"+0xff", true, 255}, {"$FFFFFFFF", true, -1},
        {"$7FFFFFFF", true, INT32_MAX}, {"$80000000", true, INT32_MIN}, {"-$80000000", true, INT32_MIN},
        {"-$FFFFFFFF", true, 1}, {"$000000001", true, 1}, {"0x0000000000", true, 0}, {"$100000000", false, 0},
        {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0}, {"00000000002147483647", true, INT32_MAX}, {"99999999999999999999", false, 0},
        {"   7", true, 7}, {"  -7", true, -7}, {" $A", true, 10},
        {"\t7", false, 0}, {"7 ", false, 0}, {"- 7", false, 0}, {"", false, 0}, {" ", false, 0},
        {"+", false, 0}, {"-", false, 0}, {"$", false, 0}, {"0x", false, 0}, {"-x", false, 0},
        {"2.0", false, 0}, {"1e3", false, 0}, {"two", false, 0}, {"0x-1", false, 0}, {"++1", false, 0},
        {"$g", false, 0}, {"0x0x1", false, 0}, {"\"12\"", false, 0}, {"12,", false, 0}, {"$ 1", false, 0},
    };
    for (const TIntCase& c : cases) {
        // No case yields 12345, so finding it afterwards proves that a refused text leaves the
        // output as it was.
        int32_t v = 12345;
        EXPECT_EQ(TextToInteger(c.Text, v), c.Ok) << '"' << c.Text << '"';
        EXPECT_EQ(v, c.Ok ? c.Value : 12345) << '"' << c.Text << '"';
        EXPECT_EQ(TextToIntegerDef(c.Text, 77), c.Ok ? c.Value : 77) << '"' << c.Text << '"';
    }
}

TEST(IntegerToText, DigitsAndSign)
{
    EXPECT_EQ(IntegerToText(0), "0");
    EXPECT_EQ(IntegerToText(7), "7");
    EXPECT_EQ(IntegerToText(255), "255");
    EXPECT_EQ(IntegerToText(-1), "-1");
    EXPECT_EQ(IntegerToText(INT32_MAX), "2147483647");
    // The magnitude of INT32_MIN does not fit in an int32_t, so a conversion that simply negates
    // the number first would overflow.
    EXPECT_EQ(IntegerToText(INT32_MIN), "-2147483648");
}

struct TRealCase {
    const char* Text;
    // A string and not a character, because a separator may take several bytes in UTF-8, as
    // \xD9\xAB does.
    const char* Separator;
    bool Ok;
    double Value;
};

TEST(TextToReal, Format)
{
    // The smallest positive double, to check that values below the normal range are read and not
    // flushed to zero.
    const double dmin = 4.9406564584124654e-324;
    // Digits may be missing on either side of the separator and after the E, so "." is 0 and "1E"
    // is 1, but "E5" has no mantissa and is refused. The range applies to the whole number:
    // 0.00001e309 is 1e304 and fits, 1e400 does not, and 1e-400 becomes 0. 9007199254740993 lies
    // halfway between two doubles and goes to the even one, 9007199254740992.
    const TRealCase cases[] = {
        {"0.2", ".", true, 0.2}, {"+0.2", ".", true, 0.2}, {"-0.2", ".", true, -0.2}, {"5.", ".", true, 5.0},
        {".5", ".", true, 0.5}, {"-.5", ".", true, -0.5}, {"1E", ".", true, 1.0}, {"1e+", ".", true, 1.0},
        {"1E5", ".", true, 1e5}, {"1e-5", ".", true, 1e-5}, {"2.5E+2", ".", true, 250.0}, {".", ".", true, 0.0},
        {"007", ".", true, 7.0}, {"1e0000000000000000000005", ".", true, 1e5},
        {"0.00001e309", ".", true, 1e304}, {"1.7976931348623157e308", ".", true, DBL_MAX},
        {"4.9406564584124654e-324", ".", true, dmin}, {"2.2250738585072011e-308", ".", true, 2.2250738585072011e-308},
        {"9007199254740993", ".", true, 9007199254740992.0}, {"1e-400", ".", true, 0.0},
        {"0e99999999999999999999", ".", true, 0.0},
        {"E5", ".", false, 0}, {"e", ".", false, 0}, {"-", ".", false, 0}, {"+", ".", false, 0}, {"", ".", false, 0},
        {"1,5", ".", false, 0}, {" 0.2", ".", false, 0}, {"0.2 ", ".", false, 0}, {"1.5.2", ".", false, 0},
        {"1e5.0", ".", false, 0}, {"1e5e5", ".", false, 0}, {"0x10", ".", false, 0}, {"inf", ".", false, 0},
        {"nan", ".", false, 0}, {"1e400", ".", false, 0}, {"-1e400", ".", false, 0}, {"1.8e308", ".", false, 0},
        {"1e99999999999999999999", ".", false, 0}, {"\"0.2\"", ".", false, 0}, {"1 000", ".", false, 0},
        {"1,5", ",", true, 1.5}, {",5", ",", true, 0.5}, {"5,", ",", true, 5.0}, {"-1,5e2", ",", true, -150.0},
        {"1.5", ",", false, 0}, {"1,000.5", ",", false, 0},
        {"1\xD9\xAB" "5", "\xD9\xAB", true, 1.5}, {"1.5", "\xD9\xAB", false, 0}, {"1\xD9", "\xD9\xAB", false, 0},
    };
    for (const TRealCase& c : cases) {
        double v = 123.0;
        EXPECT_EQ(TextToReal(c.Text, c.Separator, v), c.Ok) << '"' << c.Text << "\" with " << c.Separator;
        const double want = c.Ok ? c.Value : 123.0;
        // The bytes are compared, so the result must be the exact nearest double; for a refused
        // text this checks that 123.0 is still there.
        EXPECT_EQ(std::memcmp(&v, &want, sizeof v), 0) << '"' << c.Text << "\" gave " << v;
    }
    // The sign of a zero is kept, also below the range of a double.
    for (const char* t : {"-0", "-.", "-1e-400", "-0e5"}) {
        double v = 1.0;
        ASSERT_TRUE(TextToReal(t, ".", v)) << t;
        // -0.0 == 0.0 is true, so only signbit can show that the minus sign was kept.
        EXPECT_TRUE(v == 0.0 && std::signbit(v)) << t;
    }
}

struct TSplitCase {
    const char* Text;
    std::vector<std::string> Items;
};

TEST(ItemsSplit, Steps)
{
    // Blanks around a comma belong to that one separator, so "1 ,2" has two items, but two commas
    // enclose an empty one. A comma adds an empty last item only as the very last character.
    // Quotes count only at the start of an item: there a doubled quote stands for one, a missing
    // closing quote takes the rest of the text, and text right after the closing quote starts a
    // new item.
    const TSplitCase cases[] = {
        {"", {}},
        {" \t ", {}},
        {"1,2", {"1", "2"}},
        {"1, 2", {"1", "2"}},
        {"1 2", {"1", "2"}},
        {"1 ,2", {"1", "2"}},
        {"1\t\t2", {"1", "2"}},
        {"  1  ", {"1"}},
        {",1", {"", "1"}},
        {"1,", {"1", ""}},
        {"1,,2", {"1", "", "2"}},
        {",", {"", ""}},
        {",,", {"", "", ""}},
        {"1, ", {"1"}},  // the comma is not the last character
        {"\"1,2\"", {"1,2"}},
        {"\"1, 2\",3", {"1, 2", "3"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"ab", {"ab"}},
        {"\"a\"\"", {"a\""}},
        {"\"a\"b", {"a", "b"}},
        {"\"a\" b", {"a", "b"}},
        {"\"\"", {""}},
        {"\"\",\"\"", {"", ""}},
        {"a\"b", {"a\"b"}},
        {"1,\"2\"", {"1", "2"}},
        {"\" 12\"", {" 12"}},
    };
    // One list serves all cases, so items left over from the case before would show up as a
    // mismatch.
    TItemList L;
    for (const TSplitCase& c : cases) {
        ItemsSplit(c.Text, L);
        std::vector<std::string> got(L.Items.begin(), L.Items.end());
        EXPECT_EQ(got, c.Items) << '"' << c.Text << '"';
    }
}

TEST(ItemsSplit, CommaAtEitherEndOf256Numbers)
{
    std::string line;
    // The numbers 0 to 255 without blanks, in the form of a full height line.
    for (int i = 0; i < 256; ++i) line += (i ? "," : "") + std::to_string(i);
    TItemList L;
    ItemsSplit(line, L);
    ASSERT_EQ(L.Items.size(), 256u);
    EXPECT_EQ(L.Items[255], "255");
    // Either comma adds one empty item and makes 257. The height lines depend on this count, as
    // only exactly 256 items write a row.
    const std::string trailing = line + ",", leading = "," + line;
    ItemsSplit(trailing, L);
    ASSERT_EQ(L.Items.size(), 257u);
    EXPECT_EQ(L.Items[256], "");
    ItemsSplit(leading, L);
    ASSERT_EQ(L.Items.size(), 257u);
    EXPECT_EQ(L.Items[0], "");
    EXPECT_EQ(L.Items[1], "0");
    // The list is refilled, not appended to.
    ItemsSplit("\"x\"\"y\", 2", L);
    // After 257 items the list must shrink to these two; the doubled quote inside the first gives
    // a single one.
    ASSERT_EQ(L.Items.size(), 2u);
    EXPECT_EQ(L.Items[0], "x\"y");
}

// Many sections and keys, with later ones of the same names in other letter
// cases: every lookup still reaches only the first section of a name and
// the first key of a name in it.
TEST(SettingsNameIndex, FirstSectionAndKeyAmongMany)
{
    // Large enough for an index by name to hold many entries, with names that differ only in their
    // digits or letter case.
    const int n = 20000;
    std::string t = "[Setup]\n";
    for (int i = 0; i < n; ++i) t += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    // Every second key of [Setup] comes again in capitals with another value. An index in which
    // later entries replace earlier ones would answer "again".
    for (int i = 0; i < n; i += 2) t += "KEY" + std::to_string(i) + "=again\n";
    for (int j = 0; j < n; ++j) t += "[S" + std::to_string(j) + "]\nK=" + std::to_string(j) + "\nk=again\n";
    // A second [Setup] in capitals: its Late must not be found, and its Key1 must not replace the
    // first one.
    t += "[SETUP]\nLate=1\nKey1=late\n";
    for (int j = 0; j < n; ++j) t += "[s" + std::to_string(j) + "]\nK=second\nOnlyHere=second\n";
    const TSettingsFile F = Parse(t);
    // One [Setup], n sections S, one [SETUP] and n sections s make 2n + 2, or 40002. Sections with
    // a repeated name are kept in the list even though no lookup reaches them.
    ASSERT_EQ(F.Sections.size(), size_t(2 * n + 2));
    // Steps of 7 are odd, so i takes even values, whose keys are repeated, as well as odd ones,
    // whose keys are not.
    for (int i = 0; i < n; i += 7) {
        const std::string v = std::to_string(i);
        EXPECT_EQ(SettingsReadText(F, "setup", "kEY" + v), v);
        EXPECT_EQ(SettingsReadText(F, "S" + v, "K"), v);
        // OnlyHere exists only in the second section of each name. A lookup must not go on to it
        // when the first section lacks the key.
        EXPECT_EQ(SettingsReadText(F, "s" + v, "OnlyHere"), "");
        // This key exists in [Setup] only, so an index that left the section out of account would
        // find it here.
        EXPECT_EQ(SettingsReadText(F, "S" + v, "Key" + v), "");
    }
    EXPECT_EQ(SettingsReadText(F, "Setup", "Late"), "");
    // The numbers end at n - 1, so this key and the section below are just past the last ones.
    EXPECT_EQ(SettingsReadText(F, "Setup", "Key" + std::to_string(n)), "");
    EXPECT_EQ(SettingsReadText(F, "S" + std::to_string(n), "K"), "");
}

// A section of two million keys loads within a few times the time of a file
// of the same size made of comment lines.  A scan of the section per lookup
// took twenty times as long; the bound is generous, and both are timed in
// turn, best of several runs, so that a slow or busy machine slows both.
TEST(SettingsNameIndex, ManyKeysLoadInTimeProportionalToSize)
{
    const int n = 2000000;
    std::string keys = "[Setup]\n";
    // The longest line, such as K1999999=1999999 with its line end, takes 17 bytes, so the text
    // can grow without being moved.
    keys.reserve(size_t(n) * 17);
    char line[32];
    for (int i = 0; i < n; ++i) keys.append(line, size_t(std::snprintf(line, sizeof line, "K%07d=%d\n", i, i)));
    std::string comments = "[Setup]\n";
    while (comments.size() + 12 <= keys.size()) comments += ";comment...\n";
    // The loop stops when no further line of 12 bytes fits, and blanks fill the rest. Both texts
    // then have the same number of bytes, so the times compare like with like.
    comments.append(keys.size() - comments.size(), ' ');

    // The reads of a set-up: eleven settings and 256 height lines, none there.
    auto load = [](const std::string& Bytes) {
        TSettingsFile F;
        SettingsParse(Bytes, F);
        // The very last key: 7 characters in the text of keys and none in the comments. The sum
        // returned thus shows that the lookups worked and keeps their results in use.
        size_t found = SettingsReadText(F, "Setup", "K1999999").size();
        for (const char* k : {"ClothK0", "ClothK1", "ClothC", "ClothT0", "ClothMethod", "SheetType", "SheetScaleW",
                              "SheetScaleH", "SheetOffsetX", "SheetOffsetY", "SheetTouchLock"})
            found += SettingsReadText(F, "Setup", k).size();
        // None of the 267 names, 11 settings and 256 heights, is in the text. A scan would have to
        // pass all two million keys for each of them, which is the cost this test is there to
        // catch.
        for (int y = 0; y < 256; ++y) found += SettingsReadText(F, "Setup", "Height" + std::to_string(y)).size();
        return found;
    };
    // Index 0 is the text of keys and index 1 the comments; 1e300 lies above any measured time, so
    // the first run replaces it.
    double best[2] = {1e300, 1e300};
    for (int run = 0; run < 3; ++run)
        for (int which = 0; which < 2; ++which) {
            const auto t0 = std::chrono::steady_clock::now();
            const size_t found = load(which ? comments : keys);
            // The time covers parsing, the lookups and the release of the parsed file, which is
            // local to load.
            best[which] = std::min(best[which], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            ASSERT_EQ(found, which ? 0u : 7u);
        }
    RecordProperty("many_keys_seconds", std::to_string(best[0]));
    RecordProperty("comments_seconds", std::to_string(best[1]));
    // The bound is a ratio and not a number of seconds, so it does not depend on how fast the
    // machine is.
    EXPECT_LT(best[0], 10 * best[1]) << "two million keys took " << best[0] << " s, the same size of comments " << best[1]
                                    << " s";
}

}  // namespace
