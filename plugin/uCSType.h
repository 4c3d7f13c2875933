// Records shared with the host, declared byte for byte.
//
// Host and library are built separately, so every offset and size here is
// part of the interface and is checked at compile time.  Fields are aligned
// to at most 4 bytes: a double may follow a 32-bit field directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../vecmath/uDbl3D.h"

#pragma pack(push, 4)

struct TParamRec {
    double ClothK0;
    double ClothK1;
    double ClothC;
    int32_t ClothT0;
    int32_t ClothMethod;
    int32_t SheetType;
    double SheetScaleW;
    double SheetScaleH;
    double SheetOffsetX;
    double SheetOffsetY;
    uint8_t SheetTouchLock;
    uint8_t Pad45[3];
    char16_t* ParamText;  // reference-counted text, see ParamTextRelease
    double SheetHeight[256][256];
    TDbl3D SheetNormal[255][255];
    TQuat SheetQuat[256][256];
    double SheetZ;
};

#pragma pack(push, 2)
// Packed to 2 so that the type is exactly its 3,302,882 bytes: with 4 the
// compiler would pad it to 3,302,884, and a whole-record copy or clear would
// then write past the block the host allocated.
struct TCSRec {
    uint8_t Kind;
    uint8_t Pad1[3];
    int32_t CountI;
    int32_t CountJ;
    uint8_t Reserved0C[420];
    TDbl3D Vertex[257][257];
    uint8_t Reserved1831C8[1585176];
    uint8_t FlagA[257][257];
    uint8_t FlagB[257][257];
};
#pragma pack(pop)

struct TPDLink {
    int32_t Index;
    double RestLen;
};

struct TPDRec {
    TDbl3D Pos;
    TDbl3D NewPos;
    TDbl3D Vel;
    TDbl3D NewVel;
    uint8_t Lock;
    uint8_t Pad61[3];
    int32_t LinkCount;
    TPDLink* Links;
};

#pragma pack(pop)

// A particle array is a pointer to its first record, or null when empty; the
// signed record count sits in the 32-bit word just in front of that record.
// Entry points receive a pointer to the host's variable holding it.
typedef TPDRec* TPDAr;

inline int32_t PDArLength(const TPDAr& ar)
{
    if (!ar) return 0;
    const int32_t n = reinterpret_cast<const int32_t*>(ar)[-1];
    return n > 0 ? n : 0;
}

static_assert(sizeof(void*) == 4, "the records hold 4-byte pointers: build with -m32");

static_assert(offsetof(TParamRec, ClothK0) == 0x0, "layout");
static_assert(offsetof(TParamRec, ClothK1) == 0x8, "layout");
static_assert(offsetof(TParamRec, ClothC) == 0x10, "layout");
static_assert(offsetof(TParamRec, ClothT0) == 0x18, "layout");
static_assert(offsetof(TParamRec, ClothMethod) == 0x1C, "layout");
static_assert(offsetof(TParamRec, SheetType) == 0x20, "layout");
static_assert(offsetof(TParamRec, SheetScaleW) == 0x24, "layout");
static_assert(offsetof(TParamRec, SheetScaleH) == 0x2C, "layout");
static_assert(offsetof(TParamRec, SheetOffsetX) == 0x34, "layout");
static_assert(offsetof(TParamRec, SheetOffsetY) == 0x3C, "layout");
static_assert(offsetof(TParamRec, SheetTouchLock) == 0x44, "layout");
static_assert(offsetof(TParamRec, ParamText) == 0x48, "layout");
static_assert(offsetof(TParamRec, SheetHeight) == 0x4C, "layout");
static_assert(offsetof(TParamRec, SheetNormal) == 0x8004C, "layout");
static_assert(offsetof(TParamRec, SheetQuat) == 0x1FD064, "layout");
static_assert(offsetof(TParamRec, SheetZ) == 0x3FD064, "layout");
static_assert(sizeof(TParamRec) == 4182124, "layout");
static_assert(alignof(TParamRec) == 4, "layout");

static_assert(offsetof(TCSRec, Kind) == 0x0, "layout");
static_assert(offsetof(TCSRec, CountI) == 0x4, "layout");
static_assert(offsetof(TCSRec, CountJ) == 0x8, "layout");
static_assert(offsetof(TCSRec, Vertex) == 0x1B0, "layout");
static_assert(offsetof(TCSRec, Reserved1831C8) == 0x1831C8, "layout");
static_assert(offsetof(TCSRec, FlagA) == 0x3061E0, "layout");
static_assert(offsetof(TCSRec, FlagB) == 0x3163E1, "layout");
static_assert(sizeof(TCSRec) == 3302882, "layout");

static_assert(offsetof(TPDRec, Pos) == 0, "layout");
static_assert(offsetof(TPDRec, NewPos) == 24, "layout");
static_assert(offsetof(TPDRec, Vel) == 48, "layout");
static_assert(offsetof(TPDRec, NewVel) == 72, "layout");
static_assert(offsetof(TPDRec, Lock) == 96, "layout");
static_assert(offsetof(TPDRec, LinkCount) == 100, "layout");
static_assert(offsetof(TPDRec, Links) == 104, "layout");
static_assert(sizeof(TPDRec) == 108, "layout");

static_assert(offsetof(TPDLink, Index) == 0, "layout");
static_assert(offsetof(TPDLink, RestLen) == 4, "layout");
static_assert(sizeof(TPDLink) == 12, "layout");

// Least sizes the host allocates; the library touches no byte beyond them.
constexpr size_t kParamRecSize = 4182124;
constexpr size_t kCSRecSize = 3302882;
