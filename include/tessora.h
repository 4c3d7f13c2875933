/*
 * Tessora: what a host needs to load and drive libtessora.so.
 *
 * The records the host allocates and shares with the library, byte for byte;
 * the surface kinds and their grid-to-particle index maps; the types of the
 * five exported entry points.  C11 and C++, for 32-bit x86 (-m32) only.
 *
 * Every record is little-endian and aligned to at most 4 bytes: a double may
 * follow a 32-bit field directly.  Two-dimensional tables are indexed
 * [first][second] with the first index varying slowest; in TParamRec the
 * first index runs along x, in TCSRec it is the grid index i.
 */
#ifndef TESSORA_H
#define TESSORA_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifndef __i386__
#error "the records hold 4-byte pointers: build the host for 32-bit x86 (-m32)"
#endif

#ifdef __cplusplus
#define TESSORA_STATIC_ASSERT(Cond, Text) static_assert(Cond, Text)
extern "C" {
#else
#define TESSORA_STATIC_ASSERT(Cond, Text) _Static_assert(Cond, Text)
#endif

#pragma pack(push, 4)

typedef struct TDbl3D {
    double x, y, z;
} TDbl3D;

/* A quaternion, the scalar part last. */
typedef struct TQuat {
    double x, y, z, w;
} TQuat;

/* The parameter block: the settings, the height field and the tables that
 * set-up derives from it.  The host sets SheetZ and the height rows that the
 * settings file does not supply, and leaves ParamText null. */
typedef struct TParamRec {
    double ClothK0;         /* stiffness of a stretched spring */
    double ClothK1;         /* stiffness of a compressed spring, or one at rest */
    double ClothC;          /* velocity damping */
    int32_t ClothT0;        /* kept, used in no calculation */
    int32_t ClothMethod;    /* 1 two-stage, 2 four-stage, else semi-implicit Euler */
    int32_t SheetType;      /* 1: 65 x 17 points, 2: 17 x 65, else 33 x 33 */
    double SheetScaleW;     /* half-size of the sheet along x, before 127/128 */
    double SheetScaleH;     /* half-size of the sheet along y, before 127/128 */
    double SheetOffsetX;    /* centre of the sheet, before 127/128 */
    double SheetOffsetY;
    uint8_t SheetTouchLock; /* what Lock becomes when a particle touches the relief */
    uint8_t Pad45[3];
    /* Null, or a reference-counted UTF-16 text: 12 bytes of header in front
     * of the first unit (code page 1200, element size 2, a signed 32-bit
     * reference count, a 32-bit length), the whole block from malloc.  Every
     * set-up releases it and leaves the slot null. */
    char16_t* ParamText;
    double SheetHeight[256][256]; /* [x][y] */
    TDbl3D SheetNormal[255][255]; /* [x][y], unit normal of each relief cell */
    TQuat SheetQuat[256][256];    /* [x][y], all zero after set-up */
    double SheetZ;                /* height at which set-up lays the sheet */
} TParamRec;

/* One spring of a particle: the particle at its other end and its rest
 * length.  A spring pulls only on the particle whose list holds it. */
typedef struct TPDLink {
    int32_t Index;
    double RestLen;
} TPDLink;

/* One particle.  Before the first step the host fills Pos, Vel, Lock,
 * LinkCount and Links, and NewVel: a particle locked during the first step
 * takes NewVel as its velocity (zero it unless that is wanted).  NewPos needs
 * no value.  After every step NewPos and NewVel hold zero. */
typedef struct TPDRec {
    TDbl3D Pos;
    TDbl3D NewPos;
    TDbl3D Vel;
    TDbl3D NewVel;
    uint8_t Lock; /* non-zero: held in place */
    uint8_t Pad61[3];
    int32_t LinkCount;
    TPDLink* Links; /* LinkCount records; read only when LinkCount > 0 */
} TPDRec;

#pragma pack(pop)

/* The surface object.  Packed to 2 so that the type is exactly its 3,302,882
 * bytes (the compiler would otherwise round it up to a multiple of 4). */
#pragma pack(push, 2)
typedef struct TCSRec {
    uint8_t Kind; /* one of the CS_ kinds */
    uint8_t Pad1[3];
    int32_t CountI; /* vertices along the first index, 1 .. 257 */
    int32_t CountJ; /* vertices along the second index, 1 .. 257 */
    uint8_t Reserved0C[420];
    TDbl3D Vertex[257][257]; /* [i][j] */
    uint8_t Reserved1831C8[1585176];
    uint8_t FlagA[257][257];
    uint8_t FlagB[257][257];
} TCSRec;
#pragma pack(pop)

/* A particle array: a pointer to the first of a run of TPDRec records, or
 * null when empty.  The signed 32-bit word just in front of the first record
 * holds the number of records.  The entries receive a pointer to the host's
 * variable that holds the array. */
typedef TPDRec* TPDAr;

/* Surface kinds: the values of TCSRec's Kind.  Set-up lays out only the
 * plane; the write-back serves all four and writes nothing for any other. */
enum {
    CS_SPHERE = 0,   /* rows 0 and CountJ-1 are poles, the rows between closed rings */
    CS_TORUS = 1,    /* closed in both directions */
    CS_PLANE = 2,    /* open: one particle per vertex */
    CS_CYLINDER = 3  /* closed along the first index */
};

/* Index maps: the particle of grid vertex (i, j) for n = CountI.  The sphere
 * and the plane use their own; the torus and the cylinder use IJ_CYLINDER.
 * A repeated vertex (a ring's last column, a torus's last row, a pole) takes
 * no particle of its own. */
static inline int32_t IJ_SPHERE(int32_t i, int32_t j, int32_t n) { return j == 0 ? 0 : i + (j - 1) * (n - 1) + 1; }
static inline int32_t IJ_PLANE(int32_t i, int32_t j, int32_t n) { return i + j * n; }
static inline int32_t IJ_CYLINDER(int32_t i, int32_t j, int32_t n) { return i + j * (n - 1); }

/* The five entry points, exported under these names.  stdcall: every
 * argument is one 4-byte value on the stack and the entry removes them. */
#define TESSORA_STDCALL __attribute__((stdcall))

/* The display text: a static UTF-16 text. */
typedef const char16_t*(TESSORA_STDCALL* TPluginNameQV7)(void);
/* Fills six slots (4, 4, 4, 4, 4 and 8 bytes wide): the addresses of three
 * static texts and a 32-character token, the value 0 and the library's date
 * as days since 1899-12-30.  The texts stay the library's.  Returns 0. */
typedef uint32_t(TESSORA_STDCALL* TPluginRgstQV7)(const char16_t** RgstKind, const char16_t** RgstIdent,
                                                 const char16_t** RgstToken, const char16_t** RgstName,
                                                 int32_t* RgstZero, double* RgstDate);
/* Set-up: SettingsPath points to a slot that holds a NUL-terminated UTF-16
 * path, or null. */
typedef void(TESSORA_STDCALL* TPluginExecQV71)(const char16_t* const* SettingsPath, TCSRec* CS, uint32_t Unused,
                                               TParamRec* P);
/* One step. */
typedef void(TESSORA_STDCALL* TPluginExecQV72)(uint32_t Unused, TPDAr* Ar, TParamRec* P);
/* Write-back of the particle positions into the surface grid. */
typedef void(TESSORA_STDCALL* TPluginExecQV73)(TCSRec* CS, TPDAr* Ar);

TESSORA_STATIC_ASSERT(sizeof(TDbl3D) == 24, "layout");
TESSORA_STATIC_ASSERT(sizeof(TQuat) == 32, "layout");

TESSORA_STATIC_ASSERT(offsetof(TParamRec, ClothK0) == 0x0, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, ClothK1) == 0x8, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, ClothC) == 0x10, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, ClothT0) == 0x18, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, ClothMethod) == 0x1C, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetType) == 0x20, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetScaleW) == 0x24, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetScaleH) == 0x2C, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetOffsetX) == 0x34, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetOffsetY) == 0x3C, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetTouchLock) == 0x44, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, ParamText) == 0x48, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetHeight) == 0x4C, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetNormal) == 0x8004C, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetQuat) == 0x1FD064, "layout");
TESSORA_STATIC_ASSERT(offsetof(TParamRec, SheetZ) == 0x3FD064, "layout");
TESSORA_STATIC_ASSERT(sizeof(TParamRec) == 4182124, "layout");

TESSORA_STATIC_ASSERT(offsetof(TCSRec, Kind) == 0x0, "layout");
TESSORA_STATIC_ASSERT(offsetof(TCSRec, CountI) == 0x4, "layout");
TESSORA_STATIC_ASSERT(offsetof(TCSRec, CountJ) == 0x8, "layout");
TESSORA_STATIC_ASSERT(offsetof(TCSRec, Vertex) == 0x1B0, "layout");
TESSORA_STATIC_ASSERT(offsetof(TCSRec, Reserved1831C8) == 0x1831C8, "layout");
TESSORA_STATIC_ASSERT(offsetof(TCSRec, FlagA) == 0x3061E0, "layout");
TESSORA_STATIC_ASSERT(offsetof(TCSRec, FlagB) == 0x3163E1, "layout");
TESSORA_STATIC_ASSERT(sizeof(TCSRec) == 3302882, "layout");

TESSORA_STATIC_ASSERT(offsetof(TPDRec, Pos) == 0, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDRec, NewPos) == 24, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDRec, Vel) == 48, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDRec, NewVel) == 72, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDRec, Lock) == 96, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDRec, LinkCount) == 100, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDRec, Links) == 104, "layout");
TESSORA_STATIC_ASSERT(sizeof(TPDRec) == 108, "layout");

TESSORA_STATIC_ASSERT(offsetof(TPDLink, Index) == 0, "layout");
TESSORA_STATIC_ASSERT(offsetof(TPDLink, RestLen) == 4, "layout");
TESSORA_STATIC_ASSERT(sizeof(TPDLink) == 12, "layout");

#ifdef __cplusplus
}
#endif

#endif /* TESSORA_H */
