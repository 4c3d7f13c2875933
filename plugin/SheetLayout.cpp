#include "SheetLayout.h"

#include <cstring>

#include "uPluginDef.h"

void SheetLayout(TCSRec& CS, const TParamRec& P)
{
    CS.Kind = CS_PLANE;
    if (P.SheetType == 1) {
        CS.CountI = 65;
        CS.CountJ = 17;
    } else if (P.SheetType == 2) {
        CS.CountI = 17;
        CS.CountJ = 65;
    } else {
        CS.CountI = 33;
        CS.CountJ = 33;
    }
    const int32_t nI = CS.CountI - 1, nJ = CS.CountJ - 1;

    // Each named value is rounded to double as it is formed; the sheet spans
    // 127/128 of the scales so that its edge stays inside the relief.
    const double cx = double(ext(P.SheetOffsetX) * 127 / 128);
    const double cy = double(ext(P.SheetOffsetY) * 127 / 128);
    const double xLo = double(ext(-P.SheetScaleW) * 127 / 128 + cx);
    const double xHi = double(ext(P.SheetScaleW) * 127 / 128 + cx);
    const double yLo = double(ext(-P.SheetScaleH) * 127 / 128 + cy);
    const double yHi = double(ext(P.SheetScaleH) * 127 / 128 + cy);

    for (int32_t j = 0; j <= nJ; ++j) {
        const double y = double((ext(j) * yLo + ext(nJ - j) * yHi) / nJ);
        for (int32_t i = 0; i <= nI; ++i) {
            const double x = double((ext(i) * xLo + ext(nI - i) * xHi) / nI);
            CS.FlagA[i][j] = 0;
            CS.FlagB[i][j] = 0;
            TDbl3D& V = CS.Vertex[i][j];
            V.x = x;
            V.y = y;
            // Bit for bit: a load and store through a floating-point register
            // could quiet a signalling NaN.
            std::memcpy(&V.z, &P.SheetZ, sizeof V.z);
        }
    }
}
