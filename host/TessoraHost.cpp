/*
 * Connects the host to the library: it resolves the entry points, makes the records that they work
 * on, and checks text. TessoraOpen comes first; HostSetUp then has the library fill the surface
 * and the parameter block, and HostBuildSheet turns the surface's grid into particles and springs.
 * The particles point into storage that HostParticles owns, so the springs must stay put while the
 * records are in use. One UTF-8 decoder serves both the path conversions and the settings check.
 */
#include "TessoraHost.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

template <typename F>
static bool Resolve(void* Handle, const char* Name, F& Fn, std::string& Error)
{
    // Clears an older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* Sym = dlsym(Handle, Name);
    if (!Sym) {
        const char* Why = dlerror();
        Error = std::string("entry point ") + Name + " not found: " + (Why ? Why : "null symbol");
        return false;
    }
    Fn = reinterpret_cast<F>(Sym);
    return true;
}

bool TessoraOpen(const std::string& Path, TessoraLib& Lib, std::string& Error)
{
    Lib = TessoraLib();
    void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Why = dlerror();
        Error = "cannot load " + Path + ": " + (Why ? Why : "unknown reason");
        return false;
    }
    Lib.Handle = Handle;
    // The chain stops at the first name that is missing, so Error names that one; the library is
    // then closed again and Lib reset.
    if (Resolve(Handle, "PluginNameQV7", Lib.PluginNameQV7, Error) &&
        Resolve(Handle, "PluginRgstQV7", Lib.PluginRgstQV7, Error) &&
        Resolve(Handle, "PluginExecQV71", Lib.PluginExecQV71, Error) &&
        Resolve(Handle, "PluginExecQV72", Lib.PluginExecQV72, Error) &&
        Resolve(Handle, "PluginExecQV73", Lib.PluginExecQV73, Error))
        return true;
    Error = Path + ": " + Error;
    TessoraClose(Lib);
    return false;
}

void TessoraClose(TessoraLib& Lib)
{
    // The function pointers dangle once the library is unloaded, so the whole record is reset with
    // the handle.
    if (Lib.Handle) dlclose(Lib.Handle);
    Lib = TessoraLib();
}

HostRecord<TParamRec> HostNewParam()
{
    return HostRecord<TParamRec>(static_cast<TParamRec*>(std::calloc(1, sizeof(TParamRec))));
}

HostRecord<TCSRec> HostNewSurface()
{
    return HostRecord<TCSRec>(static_cast<TCSRec*>(std::calloc(1, sizeof(TCSRec))));
}

void HostSetUp(const TessoraLib& Lib, const std::u16string& Path, TCSRec& CS, TParamRec& P, const HostFill* Fill,
               uint32_t Unused)
{
    // The fill must precede the set-up call, which overwrites the rows that the settings supply.
    // Without a Fill, P goes to the library as the caller left it.
    if (Fill) {
        P.ParamText = nullptr;
        P.SheetZ = Fill->SheetZ;
        for (auto& Row : P.SheetHeight)
            for (double& H : Row) H = Fill->Height;
    }
    const char16_t* Slot = Path.c_str();
    Lib.PluginExecQV71(&Slot, &CS, Unused, &P);
}

void HostAllocParticles(HostParticles& H, int32_t Count, size_t FrontBytes)
{
    static_assert(sizeof(TPDRec) % 4 == 0, "records are whole words");
    constexpr size_t RecordWords = sizeof(TPDRec) / 4;
    // Rounds up to whole words without adding to FrontBytes first, which could wrap: 5 bytes give
    // 1 + 1 = 2 words.
    const size_t FrontWords = FrontBytes / 4 + (FrontBytes % 4 != 0);
    const size_t N = Count > 0 ? size_t(Count) : 0;
    // FrontWords + 1 + N * RecordWords must not wrap round: on a 32-bit
    // host a few hundred million particles already would.
    const size_t Most = H.Block.max_size();
    // The first test keeps Most - 1 - FrontWords from wrapping below zero in the second.
    if (FrontWords >= Most || N > (Most - 1 - FrontWords) / RecordWords)
        throw std::length_error("particle block too large");
    H.Block.assign(FrontWords + 1 + N * RecordWords, 0);
    // The count sits in the word just before the first record: with 2 front words it is word 2 and
    // the records start at word 3. A negative Count is stored as it is, but gets no records and a
    // null Ar.
    H.Block[FrontWords] = uint32_t(Count);
    H.Count = Count;
    H.Ar = N ? reinterpret_cast<TPDRec*>(&H.Block[FrontWords + 1]) : nullptr;
    H.Links.clear();
}

void HostBuildSheet(const TCSRec& CS, HostParticles& H, size_t FrontBytes)
{
    const int32_t NI = CS.CountI, NJ = CS.CountJ;
    if (NI < 1 || NI > 257 || NJ < 1 || NJ > 257) {
        HostAllocParticles(H, 0, FrontBytes);
        return;
    }
    // At most 257 * 257 = 66049 particles, so the product fits an int32_t.
    HostAllocParticles(H, NI * NJ, FrontBytes);
    // Each spring is stored once from either end. An inner particle at least two points from every
    // edge has 12; a corner of a 3 x 3 or larger grid has 5. The order here is the order of a
    // particle's springs.
    static const int Offsets[12][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},   // structural
                                       {1, 1}, {-1, -1}, {1, -1}, {-1, 1}, // shear
                                       {2, 0}, {-2, 0}, {0, 2}, {0, -2}};  // bend
    // Springs of particle k: First[k] .. First[k + 1] - 1, in particle order.
    std::vector<int32_t> First(size_t(NI) * NJ + 1, 0);
    for (int32_t j = 0; j < NJ; ++j)
        for (int32_t i = 0; i < NI; ++i) {
            const int32_t k = IJ_PLANE(i, j, NI);
            First[k] = int32_t(H.Links.size());
            const TDbl3D& P = CS.Vertex[i][j];
            H.Ar[k].Pos = P;
            for (const auto& O : Offsets) {
                const int32_t ni = i + O[0], nj = j + O[1];
                if (ni < 0 || ni >= NI || nj < 0 || nj >= NJ) continue;
                const TDbl3D& Q = CS.Vertex[ni][nj];
                const double dx = double((long double)Q.x - P.x), dy = double((long double)Q.y - P.y),
                             dz = double((long double)Q.z - P.z);
                const long double S = ((long double)dx * dx + (long double)dy * dy) + (long double)dz * dz;
                H.Links.push_back(TPDLink{IJ_PLANE(ni, nj, NI), double(std::sqrt(S))});
            }
        }
    // The closing entry lets the last particle take its count from First[k + 1] like the others.
    First[size_t(NI) * NJ] = int32_t(H.Links.size());
    // The list is complete, so its records stay where they are.
    for (int32_t k = 0; k < NI * NJ; ++k) {
        TPDRec& R = H.Ar[k];
        // Pointers are set only now because push_back may move the list. A 1 x 1 sheet has no
        // springs, and its null pointer avoids indexing an empty list.
        R.LinkCount = First[k + 1] - First[k];
        R.Links = R.LinkCount > 0 ? &H.Links[First[k]] : nullptr;
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of S[0 .. N), N > 0,
// with its code point in Cp; 0 when the bytes there are ill-formed.  The
// ranges of the second byte rule out overlong forms, surrogates and code
// points above U+10FFFF.
size_t Utf8Sequence(const unsigned char* S, size_t N, uint32_t& Cp)
{
    const unsigned c = S[0];
    if (c < 0x80) {
        Cp = c;
        return 1;
    }
    size_t n;
    unsigned Lo = 0x80, Hi = 0xBF;
    // Continuation bytes and the leads C0, C1 and F5 to FF match no branch and are refused.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        Cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        Cp = c & 0x0F;
        if (c == 0xE0) Lo = 0xA0;
        if (c == 0xED) Hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        Cp = c & 0x07;
        if (c == 0xF0) Lo = 0x90;
        if (c == 0xF4) Hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end is refused without reading past
    // it.
    if (N < n || S[1] < Lo || S[1] > Hi) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((S[k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        Cp = (Cp << 6) | (S[k] & 0x3F);
    }
    return n;
}

void PutUtf16(uint32_t Cp, std::u16string& Out)
{
    if (Cp >= 0x10000) {
        // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
        Cp -= 0x10000;
        Out.push_back(char16_t(0xD800 + (Cp >> 10)));
        Out.push_back(char16_t(0xDC00 + (Cp & 0x3FF)));
    } else {
        Out.push_back(char16_t(Cp));
    }
}

// Offset of the first ill-formed UTF-8 sequence in S[Begin .. N), or N.
size_t FirstBadUtf8(const unsigned char* S, size_t Begin, size_t N)
{
    uint32_t Cp;
    for (size_t i = Begin; i < N;) {
        const size_t n = Utf8Sequence(S + i, N - i, Cp);
        if (n == 0) return i;
        i += n;
    }
    return N;
}

}  // namespace

std::u16string HostUtf16(const std::string& S)
{
    std::u16string Out;
    const unsigned char* B = reinterpret_cast<const unsigned char*>(S.data());
    for (size_t i = 0; i < S.size();) {
        uint32_t Cp;
        const size_t n = Utf8Sequence(B + i, S.size() - i, Cp);
        // An ill-formed sequence costs one byte and yields one U+FFFD, then decoding resumes at
        // the next byte: E2 82 41 becomes two U+FFFD and an A.
        PutUtf16(n ? Cp : 0xFFFD, Out);
        i += n ? n : 1;
    }
    return Out;
}

bool HostUtf16Strict(const std::string& S, std::u16string& Out)
{
    Out.clear();
    const unsigned char* B = reinterpret_cast<const unsigned char*>(S.data());
    for (size_t i = 0; i < S.size();) {
        uint32_t Cp;
        const size_t n = Utf8Sequence(B + i, S.size() - i, Cp);
        // Out then still holds the part converted before the bad sequence.
        if (n == 0) return false;
        PutUtf16(Cp, Out);
        i += n;
    }
    return true;
}

HostTextCheck HostCheckSettingsText(const std::string& Bytes)
{
    HostTextCheck C;
    const unsigned char* B = reinterpret_cast<const unsigned char*>(Bytes.data());
    const size_t N = Bytes.size();
    if (N >= 2 && ((B[0] == 0xFF && B[1] == 0xFE) || (B[0] == 0xFE && B[1] == 0xFF))) {
        const bool Big = B[0] == 0xFE;
        C.Encoding = Big ? "UTF-16BE" : "UTF-16LE";
        // An odd last byte belongs to no unit; it is reported after the loop, and only if no
        // surrogate fault came earlier. With N = 5 there is one unit and the bad offset is 4.
        const size_t Units = (N - 2) / 2;
        auto Unit = [&](size_t k) {
            const unsigned char* U = B + 2 + 2 * k;
            return Big ? unsigned(U[0] << 8 | U[1]) : unsigned(U[1] << 8 | U[0]);
        };
        for (size_t k = 0; k < Units; ++k) {
            const unsigned u = Unit(k);
            if (u < 0xD800 || u > 0xDFFF) continue;
            // A high surrogate followed by a low one is a pair, and both are skipped. A lone
            // surrogate of either kind falls through as the first fault: unit 3 is at offset 2 + 2
            // * 3 = 8.
            if (u <= 0xDBFF && k + 1 < Units && Unit(k + 1) >= 0xDC00 && Unit(k + 1) <= 0xDFFF) {
                ++k;
                continue;
            }
            C.WellFormed = false;
            C.BadOffset = 2 + 2 * k;
            return C;
        }
        if ((N - 2) % 2 != 0) {
            C.WellFormed = false;
            C.BadOffset = N - 1;
        }
        return C;
    }
    const size_t Begin = N >= 3 && B[0] == 0xEF && B[1] == 0xBB && B[2] == 0xBF ? 3 : 0;
    const size_t Bad = FirstBadUtf8(B, Begin, N);
    if (Bad < N) {
        C.WellFormed = false;
        C.BadOffset = Bad;
    }
    return C;
}

int32_t HostReliefCell(double v)
{
    // A v of 0 gives cell 127 and 1 gives 255; 1.0078125 gives 256, which is outside and returns
    // -1.
    const long double t = (long double)v * 128 + 127;
    // NaN, infinities and values beyond the 64-bit range fail the test below and keep cell 0, not
    // -1. Truncation also puts t = -0.5 in cell 0, and wrapping puts t = 2^32 + 5 in cell 5.
    int32_t Cell = 0;
    // Inside (-2^63, 2^63) the conversion truncates toward zero; the low
    // 32 bits of the 64-bit result are the cell, wrapped like the library's.
    if (t > -0x1p63L && t < 0x1p63L) Cell = int32_t(uint32_t(uint64_t(int64_t(t))));
    return Cell >= 0 && Cell <= 255 ? Cell : -1;
}
