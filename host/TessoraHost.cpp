#include "TessoraHost.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

template <typename F>
static bool Resolve(void* Handle, const char* Name, F& Fn, std::string& Error)
{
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
    if (Lib.Handle) dlclose(Lib.Handle);
    Lib = TessoraLib();
}

TParamRec* HostNewParamRec() { return static_cast<TParamRec*>(std::calloc(1, kParamRecSize)); }
TCSRec* HostNewCSRec() { return static_cast<TCSRec*>(std::calloc(1, kCSRecSize)); }
void HostFree(void* P) { std::free(P); }

void HostAllocParticles(HostParticles& H, int32_t Count, size_t FrontBytes)
{
    const size_t FrontWords = (FrontBytes + 3) / 4;
    const size_t N = Count > 0 ? size_t(Count) : 0;
    static_assert(sizeof(TPDRec) % 4 == 0, "records are whole words");
    H.Block.assign(FrontWords + 1 + N * (sizeof(TPDRec) / 4), 0);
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
    HostAllocParticles(H, NI * NJ, FrontBytes);
    static const int Offsets[12][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},   // structural
                                       {1, 1}, {-1, -1}, {1, -1}, {-1, 1}, // shear
                                       {2, 0}, {-2, 0}, {0, 2}, {0, -2}};  // bend
    std::vector<int32_t> First(size_t(NI) * NJ + 1, 0);
    for (int32_t j = 0; j < NJ; ++j)
        for (int32_t i = 0; i < NI; ++i) {
            const int32_t k = i + j * NI;
            First[k] = int32_t(H.Links.size());
            const TDbl3D& P = CS.Vertex[i][j];
            for (const auto& O : Offsets) {
                const int32_t ni = i + O[0], nj = j + O[1];
                if (ni < 0 || ni >= NI || nj < 0 || nj >= NJ) continue;
                TDbl3D D;
                Dbl3DSub(CS.Vertex[ni][nj], P, D);
                const ext S = (ext(D.x) * D.x + ext(D.y) * D.y) + ext(D.z) * D.z;
                H.Links.push_back(TPDLink{ni + nj * NI, double(std::sqrt(S))});
            }
        }
    First[size_t(NI) * NJ] = int32_t(H.Links.size());
    for (int32_t k = 0; k < NI * NJ; ++k) {
        TPDRec& R = H.Ar[k];
        R.Pos = CS.Vertex[k % NI][k / NI];
        R.LinkCount = First[k + 1] - First[k];
        R.Links = R.LinkCount > 0 ? &H.Links[First[k]] : nullptr;
    }
}

std::u16string HostUtf16(const std::string& S)
{
    std::u16string Out;
    const size_t N = S.size();
    for (size_t i = 0; i < N;) {
        const unsigned char c = S[i];
        if (c < 0x80) {
            Out.push_back(char16_t(c));
            ++i;
            continue;
        }
        // Lead bytes C0, C1 and F5..FF only ever start overlong or
        // out-of-range sequences; 80..BF are continuation bytes.
        uint32_t cp, Least;
        size_t n;
        if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; n = 2; Least = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; n = 3; Least = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; n = 4; Least = 0x10000; }
        else { n = 0; cp = 0; Least = 0; }
        size_t k = 1;
        for (; n && k < n && i + k < N && (static_cast<unsigned char>(S[i + k]) & 0xC0) == 0x80; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(S[i + k]) & 0x3F);
        if (n == 0 || k < n || cp < Least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            Out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            Out.push_back(char16_t(0xD800 + (cp >> 10)));
            Out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            Out.push_back(char16_t(cp));
        }
    }
    return Out;
}
