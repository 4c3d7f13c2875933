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
    const size_t FrontWords = FrontBytes / 4;
    const size_t N = Count > 0 ? size_t(Count) : 0;
    H.Block.assign(FrontWords + 1 + (N * sizeof(TPDRec)) / 4, 0);
    H.Block[FrontWords] = uint32_t(Count);
    H.Count = Count;
    H.Ar = N ? reinterpret_cast<TPDRec*>(&H.Block[FrontWords + 1]) : nullptr;
    H.Links.clear();
}

void HostBuildSheet(const TCSRec& CS, HostParticles& H, size_t FrontBytes)
{
    const int32_t NI = CS.CountI, NJ = CS.CountJ;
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
                const TDbl3D& Q = CS.Vertex[ni][nj];
                const double dx = Q.x - P.x, dy = Q.y - P.y, dz = Q.z - P.z;
                H.Links.push_back(TPDLink{ni + nj * NI, std::sqrt(dx * dx + dy * dy + dz * dz)});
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
    for (size_t i = 0; i < S.size();) {
        const unsigned char c = S[i];
        uint32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (int k = 1; k < n && i + k < S.size(); ++k) cp = (cp << 6) | (S[i + k] & 0x3F);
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
