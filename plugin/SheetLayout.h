// Lays the flat sheet grid into the host's surface object as a plane.
#pragma once

#include "uCSType.h"

void SheetLayout(TCSRec& CS, const TParamRec& P);
