// The commit of a step and the write-back of particle positions into the
// host's surface grid (its kinds and index maps are in the public header).
#pragma once

#include "uCSType.h"

// Makes NewPos/NewVel current and clears them.
void PDArUpdate(TPDAr& Ar);

// Copies particle positions into CS.Vertex according to CS.Kind.
void CSUpdate(TCSRec& CS, TPDAr& Ar);
