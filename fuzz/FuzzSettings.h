// One fuzz input through the settings reader and through the set-up entry,
// under both decimal separators.
//
// Shared by the libFuzzer target and by the corpus regression test, so that
// every corpus file also runs under the sanitizer build's test executable.
// Returns false when a rule breaks; the fuzz target traps on that.  The
// rules checked on every set-up:
// - nothing is written outside the records, which are allocated at exactly
//   their least sizes between guard bytes, and inside them only the fields
//   that set-up may write;
// - every setting holds its default or a value that the text supports
//   (FuzzReference.h), and the same value as the reader gives;
// - the height field is all or nothing: a row is either the host's or
//   wholly written, with samples of the items of a line of 256 items;
// - the relief tables are derived and the grid is laid out for SheetType.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzReference.h"
#include "plugin/RegLoad.h"
#include "plugin/uCSType.h"
#include "rtl/RegionSettings.h"
#include "rtl/SettingsFile.h"
#include "rtl/TextConvert.h"
#include "rtl/TextItems.h"
#include "rtl/TextUtf.h"

// The set-up entry itself, compiled into the harness.
extern "C" void TESSORA_STDCALL PluginExecQV71(const char16_t* const* SettingsPath, TCSRec* CS, uint32_t Unused,
                                               TParamRec* P) noexcept;

namespace fuzz_settings {

// The settings file that set-up reads, rewritten for every input and
// removed at exit.
struct TScratchFile {
    std::string Path = "/tmp/tessora-fuzz-XXXXXX";  // ASCII: handed over as UTF-16 below
    TScratchFile()
    {
        const int fd = mkstemp(Path.data());
        if (fd >= 0)
            close(fd);
        else
            Path.clear();
    }
    ~TScratchFile()
    {
        if (!Path.empty()) unlink(Path.c_str());
    }
};

inline const std::string& ScratchPath()
{
    static const TScratchFile scratch;
    return scratch.Path;
}

FUZZ_HARNESS inline bool WriteScratch(const uint8_t* Data, size_t Size)
{
    const int fd = open(ScratchPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < Size) {
        const ssize_t w = write(fd, Data + done, Size - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    close(fd);
    return done == Size;
}

// A plain decimal text ([blanks][sign]digits) by a slower, independent
// route: true when it has that form, with InRange and the value set.
FUZZ_HARNESS inline bool DecimalReference(std::string_view T, bool& InRange, int64_t& V)
{
    size_t i = 0;
    while (i < T.size() && T[i] == ' ') ++i;
    bool neg = false;
    if (i < T.size() && (T[i] == '+' || T[i] == '-')) neg = T[i++] == '-';
    if (i == T.size() || (T.size() - i >= 2 && T[i] == '0' && (T[i + 1] == 'x' || T[i + 1] == 'X'))) return false;
    int64_t v = 0;
    InRange = true;
    for (; i < T.size(); ++i) {
        if (T[i] < '0' || T[i] > '9') return false;
        if (v <= (int64_t(1) << 40)) v = v * 10 + (T[i] - '0');
    }
    if (neg) v = -v;
    InRange = v >= INT32_MIN && v <= INT32_MAX;
    V = v;
    return true;
}

// Every item that reads as an integer survives the trip through its text,
// and plain decimal items agree with the reference.
FUZZ_HARNESS inline bool ItemsRoundTrip(std::string_view Value, TItemList& L)
{
    ItemsSplit(Value, L);
    for (std::string_view item : L.Items) {
        int32_t v, back;
        const bool ok = TextToInteger(item, v);
        if (ok && (!TextToInteger(IntegerToText(v), back) || back != v)) return false;
        bool inRange;
        int64_t ref;
        if (DecimalReference(item, inRange, ref) && (ok != inRange || (ok && ref != v))) return false;
    }
    return true;
}

// The reader's index stays inside the text, and its conversions agree with
// the references.
FUZZ_HARNESS inline bool ReaderKeepsItsRules(const TSettingsFile& F, TItemList& L)
{
    for (const TSettingsSection& s : F.Sections) {
        if (s.NameOffset + s.NameLength > F.Text.size() || s.FirstKey + s.KeyCount > F.Keys.size()) return false;
        for (size_t k = s.FirstKey; k < s.FirstKey + s.KeyCount; ++k) {
            const TSettingsKey& e = F.Keys[k];
            if (e.KeyOffset + e.KeyLength > F.Text.size() || e.ValueOffset + e.ValueLength > F.Text.size())
                return false;
            const std::string_view value(F.Text.data() + e.ValueOffset, e.ValueLength);
            if (!ItemsRoundTrip(value, L)) return false;
            // Accepted reals with digits agree with the C library's reading
            // (this process never changes its locale from "C").
            double d = 0;
            const std::string_view mantissa = value.substr(0, value.find_first_of("eE"));
            if (TextToReal(value, ".", d) && mantissa.find_first_of("0123456789") != std::string_view::npos) {
                const std::string copy(value);
                if (!SameBits(std::strtod(copy.c_str(), nullptr), d)) return false;
            }
            TextToReal(value, ",", d);
        }
    }
    return Utf8Valid(F.Text.data(), F.Text.size()) || F.Sections.empty();
}

// A record of exactly its least size between two guards, filled from a
// pristine copy before every set-up.
struct TGuardedRecord {
    static constexpr size_t kGuard = 64;
    size_t Size;
    std::vector<uint8_t> Pristine, Block;

    TGuardedRecord(size_t N, uint8_t Seed) : Size(N), Pristine(N + 2 * kGuard), Block(N + 2 * kGuard)
    {
        for (size_t k = 0; k < Pristine.size(); ++k) Pristine[k] = uint8_t(Seed + k % 251);
    }
    template <typename T>
    T* As(bool Before = false)
    {
        return reinterpret_cast<T*>((Before ? Pristine : Block).data() + kGuard);
    }
    void Reset() { std::memcpy(Block.data(), Pristine.data(), Block.size()); }
    // The bytes [From, To) of the record, or of the guards around it, are
    // as they were.
    bool Unchanged(size_t From, size_t To) const
    {
        return std::memcmp(Block.data() + kGuard + From, Pristine.data() + kGuard + From, To - From) == 0;
    }
    bool GuardsIntact() const
    {
        return std::memcmp(Block.data(), Pristine.data(), kGuard) == 0 &&
               std::memcmp(Block.data() + kGuard + Size, Pristine.data() + kGuard + Size, kGuard) == 0;
    }
};

// No height sample is 7.25: a row still at 7.25 was not written.
constexpr double kHostHeight = 7.25;

struct TRecords {
    TGuardedRecord Param{sizeof(TParamRec), 0x3C}, Surface{sizeof(TCSRec), 0x5A};
    std::vector<uint8_t> DefaultSettings;  // the pristine settings after ParamDefault

    TRecords()
    {
        TParamRec* P = Param.As<TParamRec>(true);
        P->ParamText = nullptr;
        for (auto& row : P->SheetHeight)
            for (double& h : row) h = kHostHeight;
        const uint64_t z = 0x7FF4000000C0FFEEull;  // a signalling NaN with a payload
        std::memcpy(&P->SheetZ, &z, 8);
        Surface.As<TCSRec>(true)->Kind = 0xEE;
        DefaultSettings.assign(reinterpret_cast<uint8_t*>(P), reinterpret_cast<uint8_t*>(P->SheetHeight));
        ParamDefault(*reinterpret_cast<TParamRec*>(DefaultSettings.data()));
    }
};

FUZZ_HARNESS inline bool SettingsSupported(const TParamRec& P, const TSupport& S, std::string_view Sep)
{
    const double reals[] = {P.ClothK0, P.ClothK1, P.ClothC, 0, 0, 0, P.SheetScaleW, P.SheetScaleH, P.SheetOffsetX,
                            P.SheetOffsetY};
    const double realDefaults[] = {0.15, 0.25, 5.0, 0, 0, 0, 1.0, 1.0, 0.0, 0.0};
    for (int k : {0, 1, 2, 6, 7, 8, 9})
        if (!RealSupported(reals[k], realDefaults[k], S.Values[k], Sep)) return false;
    return IntegerSupported(P.ClothT0, 2000, S.Values[3]) && IntegerSupported(P.ClothMethod, 0, S.Values[4]) &&
           IntegerSupported(P.SheetType, 0, S.Values[5]) && BoolSupported(P.SheetTouchLock, S.Values[10]);
}

// The same settings as the reader gives from the same bytes.
FUZZ_HARNESS inline bool SettingsAgreeWithReader(const TParamRec& P, const TSettingsFile& F)
{
    const char* S = "Setup";
    return SameBits(P.ClothK0, SettingsReadReal(F, S, "ClothK0", 0.15)) &&
           SameBits(P.ClothK1, SettingsReadReal(F, S, "ClothK1", 0.25)) &&
           SameBits(P.ClothC, SettingsReadReal(F, S, "ClothC", 5.0)) &&
           P.ClothT0 == SettingsReadInteger(F, S, "ClothT0", 2000) &&
           P.ClothMethod == SettingsReadInteger(F, S, "ClothMethod", 0) &&
           P.SheetType == SettingsReadInteger(F, S, "SheetType", 0) &&
           SameBits(P.SheetScaleW, SettingsReadReal(F, S, "SheetScaleW", 1.0)) &&
           SameBits(P.SheetScaleH, SettingsReadReal(F, S, "SheetScaleH", 1.0)) &&
           SameBits(P.SheetOffsetX, SettingsReadReal(F, S, "SheetOffsetX", 0.0)) &&
           SameBits(P.SheetOffsetY, SettingsReadReal(F, S, "SheetOffsetY", 0.0)) &&
           P.SheetTouchLock == (SettingsReadBool(F, S, "SheetTouchLock", true) ? 1 : 0);
}

// Each row is the host's or wholly written; a written row has a line in the
// text, and holds, item by item, the samples of the reader's line of 256
// items (by one double division, not the library's formula).
FUZZ_HARNESS inline bool HeightsAllOrNothing(const TParamRec& P, const TSupport& S, const TSettingsFile& F,
                                             TItemList& L)
{
    for (int y = 0; y < 256; ++y) {
        int changed = 0;
        for (int x = 0; x < 256; ++x) changed += !SameBits(P.SheetHeight[x][y], kHostHeight);
        ItemsSplit(SettingsReadText(F, "Setup", "Height" + IntegerToText(y)), L);
        if (changed != (L.Items.size() == 256 ? 256 : 0)) return false;
        if (changed == 0) continue;
        if (!S.HeightLine[y]) return false;
        for (int x = 0; x < 256; ++x) {
            const double h = P.SheetHeight[x][y];
            const int64_t v = TextToIntegerDef(L.Items[x], 0);
            if (!IsSample(h) || !SameBits(h, double(2 * v - 255) / 255.0)) return false;
        }
    }
    return true;
}

// The quaternions are cleared and every cell normal has unit length.
FUZZ_HARNESS inline bool TablesDerived(const TParamRec& P)
{
    for (const auto& row : P.SheetQuat)
        for (const TQuat& q : row)
            if (q.x != 0 || q.y != 0 || q.z != 0 || q.w != 0) return false;
    for (const auto& row : P.SheetNormal)
        for (const TDbl3D& n : row) {
            const double l = n.x * n.x + n.y * n.y + n.z * n.z;
            if (!(std::fabs(l - 1) < 1e-9)) return false;
        }
    return true;
}

// The grid that SheetType asks for, the flags cleared and every z the bits
// of SheetZ; every other byte of the surface object as it was.
FUZZ_HARNESS inline bool SurfaceLaidOut(TRecords& R)
{
    const TParamRec& P = *R.Param.As<TParamRec>();
    const TCSRec& CS = *R.Surface.As<TCSRec>();
    const int32_t ci = P.SheetType == 1 ? 65 : P.SheetType == 2 ? 17 : 33;
    const int32_t cj = P.SheetType == 1 ? 17 : P.SheetType == 2 ? 65 : 33;
    if (CS.CountI != ci || CS.CountJ != cj) return false;
    const TGuardedRecord& S = R.Surface;
    if (!S.Unchanged(1, 4) || !S.Unchanged(12, offsetof(TCSRec, Vertex)) ||
        !S.Unchanged(offsetof(TCSRec, Reserved1831C8), offsetof(TCSRec, FlagA)))
        return false;
    for (int32_t i = 0; i < 257; ++i) {
        const int32_t used = i < ci ? cj : 0;
        const size_t v = offsetof(TCSRec, Vertex) + size_t(i) * sizeof CS.Vertex[0];
        const size_t a = offsetof(TCSRec, FlagA) + size_t(i) * 257, b = offsetof(TCSRec, FlagB) + size_t(i) * 257;
        if (!S.Unchanged(v + used * sizeof(TDbl3D), v + sizeof CS.Vertex[0]) || !S.Unchanged(a + used, a + 257) ||
            !S.Unchanged(b + used, b + 257))
            return false;
        for (int32_t j = 0; j < used; ++j)
            if (CS.FlagA[i][j] != 0 || CS.FlagB[i][j] != 0 || std::memcmp(&CS.Vertex[i][j].z, &P.SheetZ, 8) != 0)
                return false;
    }
    return true;
}

// One set-up through the entry under the current separator.
FUZZ_HARNESS inline bool SetUpKeepsItsRules(const TSettingsFile& F, const TSupport& S, TItemList& L)
{
    static TRecords* R = new TRecords;  // kept for the whole run
    R->Param.Reset();
    R->Surface.Reset();
    std::u16string path;
    for (char c : ScratchPath()) path += char16_t(static_cast<unsigned char>(c));
    const char16_t* slot = path.c_str();
    PluginExecQV71(&slot, R->Surface.As<TCSRec>(), 0xDEADBEEFu, R->Param.As<TParamRec>());

    if (!R->Param.GuardsIntact() || !R->Surface.GuardsIntact()) return false;
    const TParamRec& P = *R->Param.As<TParamRec>();
    const size_t heights = offsetof(TParamRec, SheetHeight);
    if (R->Surface.As<TCSRec>()->Kind != CS_PLANE) {
        // Stopped: the settings at their defaults (or the host's, when
        // set-up could not even copy the path), nothing else written.
        return R->Surface.Unchanged(0, sizeof(TCSRec)) && R->Param.Unchanged(heights, sizeof(TParamRec)) &&
               (std::memcmp(&P, R->DefaultSettings.data(), heights) == 0 || R->Param.Unchanged(0, heights));
    }
    return P.ParamText == nullptr && R->Param.Unchanged(offsetof(TParamRec, Pad45), offsetof(TParamRec, ParamText)) &&
           R->Param.Unchanged(offsetof(TParamRec, SheetZ), sizeof(TParamRec)) &&
           SettingsSupported(P, S, RegionDecimalSeparator()) && SettingsAgreeWithReader(P, F) &&
           HeightsAllOrNothing(P, S, F, L) && TablesDerived(P) && SurfaceLaidOut(*R);
}

}  // namespace fuzz_settings

FUZZ_HARNESS inline bool FuzzSettingsOne(const uint8_t* Data, size_t Size)
{
    using namespace fuzz_settings;
    TSettingsFile F;
    SettingsParse(std::string(reinterpret_cast<const char*>(Data), Size), F);
    TItemList L;
    if (!ReaderKeepsItsRules(F, L)) return false;
    if (ScratchPath().empty() || !WriteScratch(Data, Size)) return true;

    const std::string ascii = AsciiView(Data, Size);
    TSupport support;  // views into ascii
    FindSupport(ascii, support);
    const std::string region(RegionDecimalSeparator());
    bool ok = true;
    for (const char* separator : {".", ","}) {
        RegionDecimalSeparatorOverride(separator);
        ok = ok && SetUpKeepsItsRules(F, support, L);
    }
    RegionDecimalSeparatorOverride(region);
    return ok;
}
