/*
 * Commits pending particle state in one pass; a null or empty array does nothing.
 */
#include "uPluginDef.h"

void PDArUpdate(TPDAr& Ar)
{
    TPDRec* const Rec = Ar;
    const int32_t N = PDArLength(Ar);
    for (int32_t i = 0; i < N; ++i) {
        TPDRec& R = Rec[i];
        R.Pos = R.NewPos;
        R.Vel = R.NewVel;
        R.NewVel = Dbl3DZero;
        R.NewPos = Dbl3DZero;
    }
}
