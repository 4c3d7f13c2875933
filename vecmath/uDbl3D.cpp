/*
 * Defines shared zeros, externally linked through the header's extern declarations.
 */
#include "uDbl3D.h"

const TDbl3D Dbl3DZero = {0.0, 0.0, 0.0};
// Not the identity rotation, which needs w = 1.
const TQuat QuatZero = {0.0, 0.0, 0.0, 0.0};
