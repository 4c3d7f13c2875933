// Vector and quaternion routines on plain records.
//
// Every formula is written in long double (the x87 extended format) and
// rounded to double exactly where a value is stored, so results are the same
// to the bit whatever the compiler would otherwise keep in registers.
// Each routine reads all of its operands before it writes its result, so the
// result slot may alias an operand.
#pragma once

#include <cmath>

#include "include/tessora.h"  // TDbl3D and TQuat

typedef long double ext;

extern const TDbl3D Dbl3DZero;
extern const TQuat QuatZero;

inline void Dbl3DAdd(const TDbl3D& A, const TDbl3D& B, TDbl3D& R)
{
    const TDbl3D a = A, b = B;
    R.x = double(ext(a.x) + b.x);
    R.y = double(ext(a.y) + b.y);
    R.z = double(ext(a.z) + b.z);
}

// In place; B is read one component at a time, so B may be A.
inline void Dbl3DAdd2(TDbl3D& A, const TDbl3D& B)
{
    A.x = double(ext(A.x) + B.x);
    A.y = double(ext(A.y) + B.y);
    A.z = double(ext(A.z) + B.z);
}

inline void Dbl3DSub(const TDbl3D& A, const TDbl3D& B, TDbl3D& R)
{
    const TDbl3D a = A, b = B;
    R.x = double(ext(a.x) - b.x);
    R.y = double(ext(a.y) - b.y);
    R.z = double(ext(a.z) - b.z);
}

inline void Dbl3DX(const TDbl3D& A, double k, TDbl3D& R)
{
    const TDbl3D a = A;
    R.x = double(ext(a.x) * k);
    R.y = double(ext(a.y) * k);
    R.z = double(ext(a.z) * k);
}

inline void Dbl3DCross(const TDbl3D& A, const TDbl3D& B, TDbl3D& R)
{
    const TDbl3D a = A, b = B;
    R.x = double(ext(a.y) * b.z - ext(a.z) * b.y);
    R.y = double(ext(a.z) * b.x - ext(a.x) * b.z);
    R.z = double(ext(a.x) * b.y - ext(a.y) * b.x);
}

inline double Dbl3DDot(const TDbl3D& A, const TDbl3D& B)
{
    return double((ext(A.x) * B.x + ext(A.y) * B.y) + ext(A.z) * B.z);
}

// The squares stay extended, so no double vector under- or overflows here.
inline void Dbl3DNormalize(const TDbl3D& A, TDbl3D& R)
{
    const TDbl3D a = A;
    const ext s = (ext(a.x) * a.x + ext(a.y) * a.y) + ext(a.z) * a.z;
    const double L = double(__builtin_sqrtl(s));
    if (L > 0.0) {
        R.x = double(ext(a.x) / L);
        R.y = double(ext(a.y) / L);
        R.z = double(ext(a.z) / L);
    } else {
        R.x = 0.0;
        R.y = 0.0;
        R.z = 0.0;
    }
}

// Cross product of the unit edges P0->P1 and P0->P2; not normalised again.
inline void Dbl3DNormal(const TDbl3D& P0, const TDbl3D& P1, const TDbl3D& P2, TDbl3D& R)
{
    TDbl3D U, E;
    Dbl3DSub(P1, P0, U);
    Dbl3DSub(P2, P0, E);
    Dbl3DNormalize(U, U);
    Dbl3DNormalize(E, E);
    Dbl3DCross(U, E, R);
}

// The axis is used as given, not normalised.
inline void QuatRotate(const TDbl3D& Axis, double Angle, TQuat& R)
{
    const TDbl3D a = Axis;
    const ext h = ext(Angle) / 2;
    const double s = double(sinl(h));
    const double c = double(cosl(h));
    R.x = double(ext(a.x) * s);
    R.y = double(ext(a.y) * s);
    R.z = double(ext(a.z) * s);
    R.w = c;
}

// Vector part of Q * (V, 0) * conj(Q): a rotation for unit Q, scaled by |Q|^2
// otherwise.
inline void QuatTransfer(const TDbl3D& V, const TQuat& Q, TDbl3D& R)
{
    const TDbl3D v = V;
    const TQuat q = Q;
    const double tw = double((ext(-q.x) * v.x - ext(q.y) * v.y) - ext(q.z) * v.z);
    const double tx = double((ext(q.y) * v.z - ext(q.z) * v.y) + ext(q.w) * v.x);
    const double ty = double((ext(q.z) * v.x - ext(q.x) * v.z) + ext(q.w) * v.y);
    const double tz = double((ext(q.x) * v.y - ext(q.y) * v.x) + ext(q.w) * v.z);
    R.x = double(((ext(-q.z) * ty + ext(tz) * q.y) - ext(tw) * q.x) + ext(tx) * q.w);
    R.y = double(((ext(-q.x) * tz + ext(tx) * q.z) - ext(tw) * q.y) + ext(ty) * q.w);
    R.z = double(((ext(-q.y) * tx + ext(ty) * q.x) - ext(tw) * q.z) + ext(tz) * q.w);
}

// Rotation by conj(Q): the inverse rotation for unit Q.
inline void QuatTransferI(const TDbl3D& V, const TQuat& Q, TDbl3D& R)
{
    const TQuat c = {-Q.x, -Q.y, -Q.z, Q.w};
    QuatTransfer(V, c, R);
}
