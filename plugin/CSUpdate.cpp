#include <cstring>

#include "uPluginDef.h"

// Vertices are copied as raw bytes: no coordinate passes through arithmetic.
// memmove, since a one-column ring copies a vertex onto itself.
static inline void VertexCopy(TDbl3D& Dst, const TDbl3D& Src) { std::memmove(&Dst, &Src, sizeof(TDbl3D)); }

// Whether the kind takes at least one vertex from a particle at these counts.
// A torus of one column and a cylinder of one column only copy vertices of
// the grid itself.
static bool ReadsParticles(uint8_t Kind, int32_t nI, int32_t nJ)
{
    switch (Kind) {
    case CS_SPHERE:
    case CS_PLANE: return true;
    case CS_TORUS: return nI > 1 && nJ > 1;
    case CS_CYLINDER: return nI > 1;
    default: return false;
    }
}

void CSUpdate(TCSRec& CS, TPDAr& Ar)
{
    const int32_t nI = CS.CountI, nJ = CS.CountJ;
    // Counts beyond the grid's 257 x 257 (or below 1) would reach outside the
    // surface object; such a grid is left as it is.
    if (nI < 1 || nI > 257 || nJ < 1 || nJ > 257) return;
    // A null array is an empty one: it has no particle to give, so a grid
    // that needs one is left whole rather than half written.
    if (!Ar && ReadsParticles(CS.Kind, nI, nJ)) return;

    switch (CS.Kind) {
    case CS_SPHERE: {
        for (int32_t i = 0; i < nI; ++i) VertexCopy(CS.Vertex[i][0], Ar[0].Pos);
        for (int32_t j = 1; j <= nJ - 2; ++j) {
            for (int32_t i = 0; i <= nI - 2; ++i) VertexCopy(CS.Vertex[i][j], Ar[IJ_SPHERE(i, j, nI)].Pos);
            VertexCopy(CS.Vertex[nI - 1][j], CS.Vertex[0][j]);
        }
        const int32_t k = IJ_SPHERE(0, nJ - 1, nI);
        for (int32_t i = 0; i < nI; ++i) VertexCopy(CS.Vertex[i][nJ - 1], Ar[k].Pos);
        break;
    }
    case CS_TORUS:
        for (int32_t j = 0; j <= nJ - 2; ++j) {
            for (int32_t i = 0; i <= nI - 2; ++i) VertexCopy(CS.Vertex[i][j], Ar[IJ_CYLINDER(i, j, nI)].Pos);
            VertexCopy(CS.Vertex[nI - 1][j], CS.Vertex[0][j]);
        }
        for (int32_t i = 0; i < nI; ++i) VertexCopy(CS.Vertex[i][nJ - 1], CS.Vertex[i][0]);
        break;
    case CS_PLANE:
        for (int32_t j = 0; j < nJ; ++j)
            for (int32_t i = 0; i < nI; ++i) VertexCopy(CS.Vertex[i][j], Ar[IJ_PLANE(i, j, nI)].Pos);
        break;
    case CS_CYLINDER:
        for (int32_t j = 0; j < nJ; ++j) {
            for (int32_t i = 0; i <= nI - 2; ++i) VertexCopy(CS.Vertex[i][j], Ar[IJ_CYLINDER(i, j, nI)].Pos);
            VertexCopy(CS.Vertex[nI - 1][j], CS.Vertex[0][j]);
        }
        break;
    default:
        break;
    }
}
