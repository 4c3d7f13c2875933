#include "SheetNCalc.h"

void SheetNCalc(TParamRec& P)
{
    // Horizontal coordinate of sample index k: k / 255 * 2, held as a double.
    // The tables place the samples 2/255 apart, independent of the contact
    // mapping.  Every cell reads its corners' coordinates from here instead
    // of dividing again.
    double C[256];
    for (int k = 0; k < 256; ++k) C[k] = double(ext(k) / 255 * 2);
    for (int y = 0; y < 255; ++y) {
        const double y0 = C[y], y1 = C[y + 1];
        for (int x = 0; x < 255; ++x) {
            const double x0 = C[x], x1 = C[x + 1];
            const TDbl3D P00 = {x0, y0, P.SheetHeight[x][y]};
            const TDbl3D P10 = {x1, y0, P.SheetHeight[x + 1][y]};
            const TDbl3D P11 = {x1, y1, P.SheetHeight[x + 1][y + 1]};
            const TDbl3D P01 = {x0, y1, P.SheetHeight[x][y + 1]};
            // The cell is split along its (x+1, y)-(x, y+1) diagonal; both
            // triangles are wound so that their normals point up.
            TDbl3D S = Dbl3DZero, N;
            Dbl3DNormal(P00, P10, P01, N);
            Dbl3DAdd2(S, N);
            Dbl3DNormal(P10, P11, P01, N);
            Dbl3DAdd2(S, N);
            Dbl3DNormalize(S, P.SheetNormal[x][y]);
        }
    }
    // All zero, not the identity rotation, and on purpose: the contact pass
    // rotates a touching particle's velocity through these, and the zero
    // quaternion is what stops it.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) P.SheetQuat[x][y] = QuatZero;
}
