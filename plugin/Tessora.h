// The five exported entry points, as a host declares them.
//
// All are stdcall: 4-byte stack arguments, the first at the lowest address,
// removed by the callee.  Exported under their plain names.
#pragma once

#include "include/tessora.h"

