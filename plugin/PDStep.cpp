#include "PDStep.h"

#include <cstring>

#include "uPluginDef.h"

TPDStage PDStageP;
TPDStage PDStageV;

// Integer part, toward zero, of t as a 64-bit integer, then its low 32 bits,
// read from the bits of the extended value; NaN and magnitudes of 2^63 or
// more give 0, as the x87 store of an unrepresentable value does.  -1 stands
// for every result outside 0 .. 255.
static int32_t PDCellWide(ext t)
{
    uint64_t Mant;  // t = Mant * 2^(Exp - 63)
    uint16_t SignExp;
    std::memcpy(&Mant, &t, sizeof Mant);
    std::memcpy(&SignExp, reinterpret_cast<const unsigned char*>(&t) + 8, sizeof SignExp);
    const int32_t Exp = int32_t(SignExp & 0x7FFF) - 16383;
    if (Exp < 0 || Exp >= 63) return 0;  // below 1 in magnitude; 2^63 and up, infinities, NaN
    const uint32_t Low = uint32_t(Mant >> (63 - Exp));
    const int32_t Cell = int32_t(SignExp & 0x8000 ? 0u - Low : Low);
    return Cell >= 0 && Cell <= 255 ? Cell : -1;
}

// Relief cell of a coordinate: v * 128 + 127, formed in extended precision,
// truncated as PDCellWide gives it; -1 off the relief.  A C++ conversion to
// an integer would switch the x87 rounding mode twice per coordinate, which
// costs more than the rest of the contact pass, and is undefined out of
// range; the usual values take a rounding store in the current mode instead,
// stepped back by one when it rounded up.
static inline int32_t PDCell(double v)
{
    const ext t = ext(v) * 128 + 127;
    if (t > -1 && t < 256) {
        if (!(t >= 0)) return 0;
        const int32_t n = int32_t(__builtin_lrintl(t));  // floor or ceiling of t
        return ext(n) > t ? n - 1 : n;
    }
    if (t > -0x1p31L && t < 0x1p31L) return -1;  // the integer part fits 32 bits
    return PDCellWide(t);
}

void PDSheet(TPDAr& Ar, const TParamRec& P)
{
    TPDRec* const Rec = Ar;
    const int32_t N = PDArLength(Ar);
    for (int32_t i = 0; i < N; ++i) {
        TPDRec& R = Rec[i];
        const int32_t ix = PDCell(R.Pos.x), iy = PDCell(R.Pos.y);
        if (ix < 0 || iy < 0) continue;
        const double h = P.SheetHeight[ix][iy];
        // Only a particle at or above the height is clear of the relief; a
        // NaN on either side is an unordered compare and counts as contact.
        if (R.Pos.z >= h) continue;
        R.Pos.z = h;
        const TQuat& Q = P.SheetQuat[ix][iy];
        TDbl3D T;
        QuatTransfer(R.Vel, Q, T);
        T.z = 0.0;
        QuatTransferI(T, Q, R.Vel);
        R.Lock = P.SheetTouchLock;
    }
}

// The spring loop is the hot loop of a step.  It is inlined into every
// method and the methods' common case into the step loop: a call per
// particle and stage costs about as much as a spring.
template <TFKPV F>
__attribute__((always_inline)) static inline void PDACalcInline(TPDAr& Ar, const TPDRec& PD, const TParamRec& P, TDbl3D& A)
{
    // F is pure and the stage record does not change while the springs are
    // summed, so one evaluation serves every spring.
    TDbl3D X;
    F(PDStageP, X);

    const TPDRec* const Rec = Ar;
    const double K0 = P.ClothK0, K1 = P.ClothK1;
    double Sx = 0.0, Sy = 0.0, Sz = 0.0;
    const int32_t N = PD.LinkCount;
    if (N > 0) {
        const TPDLink* L = PD.Links;
        for (const TPDLink* const End = L + N; L != End; ++L) {
            const TDbl3D& Q = Rec[L->Index].Pos;
            const double dx = double(ext(Q.x) - X.x);
            const double dy = double(ext(Q.y) - X.y);
            const double dz = double(ext(Q.z) - X.z);
            // The stretch and the normalisation of D take the same root.
            const ext r = __builtin_sqrtl((ext(dx) * dx + ext(dy) * dy) + ext(dz) * dz);
            const double e = double(r - L->RestLen);
            const double s = e > 0.0 ? double(ext(e) * K0) : double(ext(e) * K1);
            const double len = double(r);
            double nx = 0.0, ny = 0.0, nz = 0.0;
            if (len > 0.0) {
                nx = double(ext(dx) / len);
                ny = double(ext(dy) / len);
                nz = double(ext(dz) / len);
            }
            // Added even for a zero D, so a non-finite s still shows.
            Sx = double(ext(Sx) + double(ext(nx) * s));
            Sy = double(ext(Sy) + double(ext(ny) * s));
            Sz = double(ext(Sz) + double(ext(nz) * s));
        }
    }

    TDbl3D Acc = {double(ext(Sx) / PDMass), double(ext(Sy) / PDMass), double(ext(Sz) / PDMass - PDGravity)};
    TDbl3D Damp;
    Dbl3DX(PD.Vel, P.ClothC, Damp);
    Dbl3DSub(Acc, Damp, Acc);
    const double Len = double(__builtin_sqrtl((ext(Acc.x) * Acc.x + ext(Acc.y) * Acc.y) + ext(Acc.z) * Acc.z));
    if (Len > PDAccelMax) {
        // Dbl3DNormalize(Acc) would take the same root again; its zero guard
        // cannot apply above PDAccelMax.
        Acc.x = double(ext(Acc.x) / Len);
        Acc.y = double(ext(Acc.y) / Len);
        Acc.z = double(ext(Acc.z) / Len);
        Dbl3DX(Acc, PDAccelMax, Acc);
    }
    A = Acc;
}

template <TFKPV F>
void PDACalc(TPDAr& Ar, const TPDRec& PD, const TParamRec& P, TDbl3D& A)
{
    PDACalcInline<F>(Ar, PD, P, A);
}

template void PDACalc<FKPV0>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPVE>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPV1>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPV2>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPV3>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);

__attribute__((always_inline)) static inline void PDCalcNewtonInline(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    PDStageP.S[0] = PD.Pos;
    TDbl3D a;
    PDACalcInline<FKPV0>(Ar, PD, P, a);
    // The position moves with the new velocity as stored.
    PD.NewVel.x = double(PDTimeStep * a.x + PD.Vel.x);
    PD.NewVel.y = double(PDTimeStep * a.y + PD.Vel.y);
    PD.NewVel.z = double(PDTimeStep * a.z + PD.Vel.z);
    PD.NewPos.x = double(PDTimeStep * PD.NewVel.x + PD.Pos.x);
    PD.NewPos.y = double(PDTimeStep * PD.NewVel.y + PD.Pos.y);
    PD.NewPos.z = double(PDTimeStep * PD.NewVel.z + PD.Pos.z);
}

void PDCalcNewton(TPDAr& Ar, TPDRec& PD, const TParamRec& P) { PDCalcNewtonInline(Ar, PD, P); }

// Two stages: an Euler predictor and a trapezoidal corrector.
void PDCalcEuler(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TDbl3D* const SP = PDStageP.S;
    TDbl3D* const SV = PDStageV.S;
    const TDbl3D Pos = PD.Pos, Vel = PD.Vel;
    SP[0] = Pos;
    SV[0] = Vel;
    PDACalcInline<FKPV0>(Ar, PD, P, SV[1]);
    SP[1] = Vel;
    PDACalcInline<FKPVE>(Ar, PD, P, SV[2]);
    SP[2].x = double(PDTimeStep * SV[1].x + Vel.x);
    SP[2].y = double(PDTimeStep * SV[1].y + Vel.y);
    SP[2].z = double(PDTimeStep * SV[1].z + Vel.z);
    PD.NewVel.x = double(((ext(SV[1].x) + SV[2].x) * PDTimeStep) / 2 + Vel.x);
    PD.NewVel.y = double(((ext(SV[1].y) + SV[2].y) * PDTimeStep) / 2 + Vel.y);
    PD.NewVel.z = double(((ext(SV[1].z) + SV[2].z) * PDTimeStep) / 2 + Vel.z);
    PD.NewPos.x = double(((ext(SP[1].x) + SP[2].x) * PDTimeStep) / 2 + Pos.x);
    PD.NewPos.y = double(((ext(SP[1].y) + SP[2].y) * PDTimeStep) / 2 + Pos.y);
    PD.NewPos.z = double(((ext(SP[1].z) + SP[2].z) * PDTimeStep) / 2 + Pos.z);
}

// Classical four stages on position and velocity together; slot k of
// PDStageP holds the position increment of stage k, of PDStageV the velocity
// increment.
void PDCalcRungeKutta(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TDbl3D* const SP = PDStageP.S;
    TDbl3D* const SV = PDStageV.S;
    const TDbl3D Pos = PD.Pos, Vel = PD.Vel;
    TDbl3D a;
    SP[0] = Pos;
    SV[0] = Vel;

    PDACalcInline<FKPV0>(Ar, PD, P, a);
    SV[1] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
    SP[1] = {double(PDTimeStep * Vel.x), double(PDTimeStep * Vel.y), double(PDTimeStep * Vel.z)};

    PDACalcInline<FKPV1>(Ar, PD, P, a);
    SV[2] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
    SP[2] = {double((ext(SV[1].x) / 2 + Vel.x) * PDTimeStep), double((ext(SV[1].y) / 2 + Vel.y) * PDTimeStep),
             double((ext(SV[1].z) / 2 + Vel.z) * PDTimeStep)};

    PDACalcInline<FKPV2>(Ar, PD, P, a);
    SV[3] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
    SP[3] = {double((ext(SV[2].x) / 2 + Vel.x) * PDTimeStep), double((ext(SV[2].y) / 2 + Vel.y) * PDTimeStep),
             double((ext(SV[2].z) / 2 + Vel.z) * PDTimeStep)};

    PDACalcInline<FKPV3>(Ar, PD, P, a);
    SV[4] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
    SP[4] = {double((ext(Vel.x) + SV[3].x) * PDTimeStep), double((ext(Vel.y) + SV[3].y) * PDTimeStep),
             double((ext(Vel.z) + SV[3].z) * PDTimeStep)};

    PD.NewVel.x = double((((ext(SV[2].x) + SV[3].x) * 2 + SV[1].x) + SV[4].x) / 6 + Vel.x);
    PD.NewVel.y = double((((ext(SV[2].y) + SV[3].y) * 2 + SV[1].y) + SV[4].y) / 6 + Vel.y);
    PD.NewVel.z = double((((ext(SV[2].z) + SV[3].z) * 2 + SV[1].z) + SV[4].z) / 6 + Vel.z);
    PD.NewPos.x = double((((ext(SP[2].x) + SP[3].x) * 2 + SP[1].x) + SP[4].x) / 6 + Pos.x);
    PD.NewPos.y = double((((ext(SP[2].y) + SP[3].y) * 2 + SP[1].y) + SP[4].y) / 6 + Pos.y);
    PD.NewPos.z = double((((ext(SP[2].z) + SP[3].z) * 2 + SP[1].z) + SP[4].z) / 6 + Pos.z);
}

void PDStep(TPDAr& Ar, const TParamRec& P)
{
    PDSheet(Ar, P);
    // The lock is read after the contact pass: a particle it locks stays put
    // in this very step, one it unlocks is integrated.
    TPDRec* const Rec = Ar;
    const int32_t N = PDArLength(Ar);
    const int32_t Method = P.ClothMethod;
    for (int32_t i = 0; i < N; ++i) {
        TPDRec& R = Rec[i];
        if (R.Lock)
            R.NewPos = R.Pos;
        else if (Method == 1)
            PDCalcEuler(Ar, R, P);
        else if (Method == 2)
            PDCalcRungeKutta(Ar, R, P);
        else
            PDCalcNewtonInline(Ar, R, P);
    }
    PDArUpdate(Ar);
}
