// Surface kinds, grid-to-particle index maps, the commit of a step and the
// write-back of particle positions into the host's surface grid.
#pragma once

#include "uCSType.h"

constexpr uint8_t CS_SPHERE = 0;
constexpr uint8_t CS_TORUS = 1;
constexpr uint8_t CS_PLANE = 2;
constexpr uint8_t CS_CYLINDER = 3;

inline int32_t IJ_SPHERE(int32_t i, int32_t j, int32_t n) { return j == 0 ? 0 : i + (j - 1) * (n - 1) + 1; }
inline int32_t IJ_PLANE(int32_t i, int32_t j, int32_t n) { return i + j * n; }
inline int32_t IJ_CYLINDER(int32_t i, int32_t j, int32_t n) { return i + j * (n - 1); }

// Makes NewPos/NewVel current and clears them.
void PDArUpdate(TPDAr& Ar);

// Copies particle positions into CS.Vertex according to CS.Kind.
void CSUpdate(TCSRec& CS, TPDAr& Ar);
