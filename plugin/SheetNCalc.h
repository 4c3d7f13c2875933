// Relief tables: cell normals from the height field, and the per-sample
// quaternions of the contact pass.
#pragma once

#include "uCSType.h"

void SheetNCalc(TParamRec& P);
