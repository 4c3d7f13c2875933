/*
 * Checks the vector and quaternion routines against small worked inputs. SameBits demands the
 * exact bits, so even the sign of a zero counts, while Near leaves room for rounding. The
 * quaternion tests build their turns with QuatRotate and pass them to QuatTransfer and
 * QuatTransferI, so an error in QuatRotate shows up there too. One table runs the routines with
 * the result placed over an operand, a use that the round-trip test relies on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/Assertions.h"
#include "support/Bits.h"
#include "vecmath/uDbl3D.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Dbl3DNormalize, Cases)
{
    struct Case {
        const char* Name;
        TDbl3D In, Want;
    };
    // A zero or NaN length yields the zero vector instead of spreading NaN. For {3, 0, 4} the
    // length is 5, giving 3/5 and 4/5; for 1e-200 the square is 1e-400, below the smallest double.
    const Case Cases[] = {
        {"zero", {0, 0, 0}, {0, 0, 0}},
        {"negative zeros give positive zeros", {-0.0, -0.0, -0.0}, {0, 0, 0}},
        {"NaN component", {1, NaN, 2}, {0, 0, 0}},
        {"3-4-5", {3, 0, 4}, {0.6, 0, 0.8}},
        // The squares stay extended: in double they would underflow to a
        // zero length, or overflow to an infinite one.
        {"tiny", {1e-200, 0, 0}, {1, 0, 0}},
        {"huge", {1e200, 0, 0}, {1, 0, 0}},
        {"huge negative", {0, -1e300, 0}, {0, -1, 0}},
    };
    for (const Case& c : Cases) {
        TDbl3D R;
        Dbl3DNormalize(c.In, R);
        EXPECT_TRUE(SameBits(R, c.Want)) << c.Name;
    }
}

// Order matters as well: 1e309 and -1e309 must meet before the final 1 is added, since 1 is lost
// when added to 1e309 even in extended precision.
TEST(Dbl3DDot, SumStaysExtended)
{
    // Each product overflows a double; their extended sum cancels exactly.
    EXPECT_EQ(Dbl3DDot({1e308, -1e308, 1}, {10, 10, 1}), 1.0);
}

TEST(Dbl3DCross, RightHanded)
{
    TDbl3D R;
    Dbl3DCross({1, 0, 0}, {0, 1, 0}, R);
    EXPECT_TRUE(SameBits(R, {0, 0, 1}));
    Dbl3DCross({0, 1, 0}, {1, 0, 0}, R);
    EXPECT_TRUE(SameBits(R, {0, 0, -1}));
}

TEST(Dbl3DAdd2, SameVectorTwiceDoublesIt)
{
    // Doubling is exact in binary, so even 0.1 must give precisely the bits of 0.2.
    TDbl3D A = {1.25, -3, 0.1};
    Dbl3DAdd2(A, A);
    EXPECT_TRUE(SameBits(A, {2.5, -6, 0.2}));
}

// Every routine that yields a record reads all its operands first, so the
// result may be written over any one of them.
TEST(Vecmath, ResultMayBeAnOperand)
{
    // Not a unit quaternion: its squares sum to 0.95. That is harmless here, as results are only
    // compared with each other.
    const TQuat Q = {0.1, 0.7, -0.3, 0.6};
    typedef std::function<void(TDbl3D (&)[3], TDbl3D&)> Fn;
    struct Case {
        const char* Name;
        int Operands;
        Fn F;
    };
    const Case Cases[] = {
        {"Dbl3DAdd", 2, [](TDbl3D(&o)[3], TDbl3D& r) { Dbl3DAdd(o[0], o[1], r); }},
        {"Dbl3DSub", 2, [](TDbl3D(&o)[3], TDbl3D& r) { Dbl3DSub(o[0], o[1], r); }},
        {"Dbl3DX", 1, [](TDbl3D(&o)[3], TDbl3D& r) { Dbl3DX(o[0], -2.75, r); }},
        {"Dbl3DCross", 2, [](TDbl3D(&o)[3], TDbl3D& r) { Dbl3DCross(o[0], o[1], r); }},
        {"Dbl3DNormalize", 1, [](TDbl3D(&o)[3], TDbl3D& r) { Dbl3DNormalize(o[0], r); }},
        {"Dbl3DNormal", 3, [](TDbl3D(&o)[3], TDbl3D& r) { Dbl3DNormal(o[0], o[1], o[2], r); }},
        {"QuatTransfer", 1, [&Q](TDbl3D(&o)[3], TDbl3D& r) { QuatTransfer(o[0], Q, r); }},
        {"QuatTransferI", 1, [&Q](TDbl3D(&o)[3], TDbl3D& r) { QuatTransferI(o[0], Q, r); }},
    };
    const TDbl3D Ops[3] = {{0.3, -1.7, 2.9}, {-4.1, 0.6, 1.3}, {2.2, 3.3, -0.7}};
    for (const Case& c : Cases) {
        TDbl3D o[3] = {Ops[0], Ops[1], Ops[2]};
        TDbl3D Separate;
        c.F(o, Separate);
        // Only slots the routine reads are tried. The operands are rebuilt for each one because
        // the previous call overwrote a slot.
        for (int k = 0; k < c.Operands; ++k) {
            TDbl3D a[3] = {Ops[0], Ops[1], Ops[2]};
            c.F(a, a[k]);
            EXPECT_TRUE(SameBits(a[k], Separate)) << c.Name << " writing over operand " << k;
        }
    }
}

TEST(Dbl3DNormal, Examples)
{
    struct Case {
        const char* Name;
        TDbl3D P0, P1, P2, Want;
        double Tol;
    };
    // In the 45 degree case the edges become {1, 0, 0} and {0.707, 0.707, 0}, whose cross product
    // has length 0.707. Off the origin, z is 0 * -1 - 0 * 0, hence the negative zero. Equal points
    // give a zero edge, and the tolerance there lets zeros of either sign pass.
    const Case Cases[] = {
        {"counter-clockwise from +z", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0},
        // Unit edges, but the cross product is not normalised again.
        {"45 degrees", {0, 0, 0}, {2, 0, 0}, {3, 3, 0}, {0, 0, std::sqrt(0.5)}, 1e-16},
        {"off the origin", {5, 5, 5}, {5, 5, 7}, {5, 4, 5}, {1, 0, -0.0}, 0},
        {"two equal points", {1, 2, 3}, {1, 2, 3}, {0, 4, -1}, {0, 0, 0}, 1e-300},
    };
    for (const Case& c : Cases) {
        TDbl3D R;
        Dbl3DNormal(c.P0, c.P1, c.P2, R);
        if (c.Tol == 0)
            EXPECT_TRUE(SameBits(R, c.Want)) << c.Name;
        else
            EXPECT_TRUE(Near(R, c.Want, c.Tol)) << c.Name;
    }
}

TEST(QuatRotate, HalfAngleAndUnnormalisedAxis)
{
    TQuat R;
    // Half of the angle is pi/4, so z and w are both sqrt(0.5).
    QuatRotate({0, 0, 1}, M_PI / 2, R);
    EXPECT_EQ(Bits(R.x), Bits(0.0));
    EXPECT_EQ(Bits(R.y), Bits(0.0));
    EXPECT_NEAR(R.z, std::sqrt(0.5), 2.5e-16);
    EXPECT_NEAR(R.w, std::sqrt(0.5), 2.5e-16);

    // The axis is used as given: twice the axis, twice the vector part.
    TQuat R2;
    QuatRotate({0, 0, 2}, M_PI / 2, R2);
    EXPECT_EQ(R2.z, 2 * R.z);
    EXPECT_EQ(R2.w, R.w);

    // Angle 0: identity, the zeros taking the signs of the axis.
    QuatRotate({-2, 3, -0.0}, 0, R);
    EXPECT_EQ(Bits(R.x), Bits(-0.0));
    EXPECT_EQ(Bits(R.y), Bits(0.0));
    EXPECT_EQ(Bits(R.z), Bits(-0.0));
    EXPECT_EQ(R.w, 1.0);
}

TEST(QuatTransfer, Examples)
{
    TQuat Z90;
    QuatRotate({0, 0, 1}, M_PI / 2, Z90);
    TQuat Z90Long;
    // Here z is 1.414 and w 0.707, so |Q|^2 is 2.5. Turning {1, 0, 0} gives x = w^2 - z^2 = -1.5
    // and y = 2wz = 2, a vector of length 2.5.
    QuatRotate({0, 0, 2}, M_PI / 2, Z90Long);
    const TQuat Two = {0, 0, 0, 2};
    struct Case {
        const char* Name;
        TDbl3D V;
        TQuat Q;
        bool Inverse;
        TDbl3D Want;
        double Tol;
    };
    const Case Cases[] = {
        {"quarter turn about z", {1, 0, 0}, Z90, false, {0, 1, 0}, 1e-15},
        {"its inverse", {1, 0, 0}, Z90, true, {0, -1, 0}, 1e-15},
        // Rotated by the conjugate, not the inverse: scaled by |Q|^2.
        {"scalar 2 scales by 4", {1.5, -2, 0.25}, Two, false, {6, -8, 1}, 0},
        {"scalar 2, inverse", {1.5, -2, 0.25}, Two, true, {6, -8, 1}, 0},
        {"long axis", {1, 0, 0}, Z90Long, false, {-1.5, 2, 0}, 1e-15},
        {"zero quaternion", {3, -4, 5e10}, QuatZero, false, {0, 0, 0}, 0},
        {"zero quaternion, inverse", {3, -4, 5e10}, QuatZero, true, {0, 0, 0}, 0},
    };
    for (const Case& c : Cases) {
        TDbl3D R;
        if (c.Inverse)
            QuatTransferI(c.V, c.Q, R);
        else
            QuatTransfer(c.V, c.Q, R);
        EXPECT_TRUE(Near(R, c.Want, c.Tol)) << c.Name;
    }
}

TEST(QuatTransfer, InverseUndoesUnitRotation)
{
    TQuat Q;
    TDbl3D Axis = {1, -2, 0.5};
    // The axis must have unit length: each transfer scales by |Q|^2, so the round trip would
    // otherwise return V scaled by |Q|^4.
    Dbl3DNormalize(Axis, Axis);
    QuatRotate(Axis, 1.234, Q);
    const TDbl3D V = {0.7, 0.2, -1.9};
    TDbl3D R;
    QuatTransfer(V, Q, R);
    // Shows that the first transfer really moved V; two routines that merely copied their input
    // would pass the last check.
    EXPECT_FALSE(Near(R, V, 0.1));
    QuatTransferI(R, Q, R);
    EXPECT_TRUE(Near(R, V, 1e-15));
}

TEST(Vecmath, ZeroConstantsAreAllZeroBits)
{
    EXPECT_TRUE(SameBits(Dbl3DZero, {0, 0, 0}));
    // The zero quaternion, not the identity rotation.
    EXPECT_EQ(Bits(QuatZero.x) | Bits(QuatZero.y) | Bits(QuatZero.z) | Bits(QuatZero.w), 0u);
}

}  // namespace
