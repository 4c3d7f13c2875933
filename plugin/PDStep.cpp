#include "PDStep.h"

#include <cstring>
#include <type_traits>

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

// Springs are taken in chunks of at most this many, which covers every
// particle of a grid sheet in one.
constexpr int32_t PDChunk = 16;

// The force model at the point X: the springs of PD measured from X to the
// neighbours' Pos, gravity, damping by PD.Vel, the limit.  This is the hot
// loop of a step; it is inlined into every method and the methods into the
// step loop, since a call per particle and stage costs about as much as a
// spring.
//
// Only the rounded running sums tie one spring to the next; everything
// before them is independent across springs.  A chunk is therefore taken in
// three passes over small arrays: the differences, the roots, then the
// stiffness, the normalisation and the sums in spring order.  Each pass is a
// short chain per spring, so the processor overlaps many springs and keeps
// the divider busy, where one long chain per spring left it idle.  Every
// operation and rounding is the same as spring by spring.
__attribute__((always_inline)) static inline void PDAccel(const TPDRec* Rec, const TPDRec& PD, const TParamRec& P,
                                                          const TDbl3D& X, TDbl3D& A)
{
    // Indexed by the stretch test: a select, not a branch that the springs'
    // stretches would mispredict.
    const double K[2] = {P.ClothK1, P.ClothK0};
    double Sx = 0.0, Sy = 0.0, Sz = 0.0;
    const TPDLink* L = PD.Links;
    for (int32_t Left = PD.LinkCount; Left > 0; Left -= PDChunk) {
        const int32_t N = Left < PDChunk ? Left : PDChunk;
        double Dx[PDChunk], Dy[PDChunk], Dz[PDChunk], E[PDChunk], Len[PDChunk];
        for (int32_t k = 0; k < N; ++k) {
            const TDbl3D& Q = Rec[L[k].Index].Pos;
            Dx[k] = double(ext(Q.x) - X.x);
            Dy[k] = double(ext(Q.y) - X.y);
            Dz[k] = double(ext(Q.z) - X.z);
        }
        for (int32_t k = 0; k < N; ++k) {
            const double dx = Dx[k], dy = Dy[k], dz = Dz[k];
            // The stretch and the normalisation of D take the same root.
            const ext r = __builtin_sqrtl((ext(dx) * dx + ext(dy) * dy) + ext(dz) * dz);
            E[k] = double(r - L[k].RestLen);
            Len[k] = double(r);
        }
        for (int32_t k = 0; k < N; ++k) {
            const double e = E[k], len = Len[k];
            const double s = double(ext(e) * K[e > 0.0]);
            double nx = 0.0, ny = 0.0, nz = 0.0;
            if (len > 0.0) {
                nx = double(ext(Dx[k]) / len);
                ny = double(ext(Dy[k]) / len);
                nz = double(ext(Dz[k]) / len);
            }
            // Added even for a zero D, so a non-finite s still shows.
            Sx = double(ext(Sx) + double(ext(nx) * s));
            Sy = double(ext(Sy) + double(ext(ny) * s));
            Sz = double(ext(Sz) + double(ext(nz) * s));
        }
        L += N;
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
    // F is pure and the stage record does not change while the springs are
    // summed, so one evaluation serves every spring.
    TDbl3D X;
    F(PDStageP, X);
    PDAccel(Ar, PD, P, X, A);
}

template void PDACalc<FKPV0>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPVE>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPV1>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPV2>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);
template void PDACalc<FKPV3>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);

// The acceleration of PD at the stage point F(S).
template <TFKPV F>
__attribute__((always_inline)) static inline void PDStageAccel(const TPDRec* Rec, const TPDRec& PD, const TParamRec& P,
                                                               const TPDStage& S, TDbl3D& A)
{
    TDbl3D X;
    F(S, X);
    PDAccel(Rec, PD, P, X, A);
}

__attribute__((always_inline)) static inline void PDCalcNewtonInline(const TPDRec* Rec, TPDRec& PD, const TParamRec& P)
{
    PDStageP.S[0] = PD.Pos;
    TDbl3D a;
    PDStageAccel<FKPV0>(Rec, PD, P, PDStageP, a);
    // The position moves with the new velocity as stored.
    PD.NewVel.x = double(PDTimeStep * a.x + PD.Vel.x);
    PD.NewVel.y = double(PDTimeStep * a.y + PD.Vel.y);
    PD.NewVel.z = double(PDTimeStep * a.z + PD.Vel.z);
    PD.NewPos.x = double(PDTimeStep * PD.NewVel.x + PD.Pos.x);
    PD.NewPos.y = double(PDTimeStep * PD.NewVel.y + PD.Pos.y);
    PD.NewPos.z = double(PDTimeStep * PD.NewVel.z + PD.Pos.z);
}

void PDCalcNewton(TPDAr& Ar, TPDRec& PD, const TParamRec& P) { PDCalcNewtonInline(Ar, PD, P); }

// The multi-stage methods integrate G particles side by side, lane g with
// its own stage records SP[g] and SV[g], stage by stage.  A stage of one
// particle waits for its previous stage to the last rounding; the lanes
// share nothing, so the processor runs one lane's springs while another
// finishes its stage.  Within a lane every operation is the one of a
// particle integrated alone.

// Two stages: an Euler predictor and a trapezoidal corrector.
template <int G>
__attribute__((always_inline)) static inline void PDEulerLanes(const TPDRec* Rec, TPDRec* const* PD,
                                                               const TParamRec& P, TPDStage* SP, TPDStage* SV)
{
    for (int g = 0; g < G; ++g) {
        SP[g].S[0] = PD[g]->Pos;
        SV[g].S[0] = PD[g]->Vel;
        PDStageAccel<FKPV0>(Rec, *PD[g], P, SP[g], SV[g].S[1]);
        SP[g].S[1] = PD[g]->Vel;
    }
    for (int g = 0; g < G; ++g) PDStageAccel<FKPVE>(Rec, *PD[g], P, SP[g], SV[g].S[2]);
    for (int g = 0; g < G; ++g) {
        TPDRec& R = *PD[g];
        const TDbl3D Pos = R.Pos, Vel = R.Vel;
        TDbl3D* const Sp = SP[g].S;
        const TDbl3D* const Sv = SV[g].S;
        Sp[2].x = double(PDTimeStep * Sv[1].x + Vel.x);
        Sp[2].y = double(PDTimeStep * Sv[1].y + Vel.y);
        Sp[2].z = double(PDTimeStep * Sv[1].z + Vel.z);
        R.NewVel.x = double(((ext(Sv[1].x) + Sv[2].x) * PDTimeStep) / 2 + Vel.x);
        R.NewVel.y = double(((ext(Sv[1].y) + Sv[2].y) * PDTimeStep) / 2 + Vel.y);
        R.NewVel.z = double(((ext(Sv[1].z) + Sv[2].z) * PDTimeStep) / 2 + Vel.z);
        R.NewPos.x = double(((ext(Sp[1].x) + Sp[2].x) * PDTimeStep) / 2 + Pos.x);
        R.NewPos.y = double(((ext(Sp[1].y) + Sp[2].y) * PDTimeStep) / 2 + Pos.y);
        R.NewPos.z = double(((ext(Sp[1].z) + Sp[2].z) * PDTimeStep) / 2 + Pos.z);
    }
}

// Classical four stages on position and velocity together; slot k of SP
// holds the position increment of stage k, of SV the velocity increment.
template <int G>
__attribute__((always_inline)) static inline void PDRungeKuttaLanes(const TPDRec* Rec, TPDRec* const* PD,
                                                                    const TParamRec& P, TPDStage* SP, TPDStage* SV)
{
    TDbl3D a;
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        Sp[0] = PD[g]->Pos;
        Sv[0] = Vel;
        PDStageAccel<FKPV0>(Rec, *PD[g], P, SP[g], a);
        Sv[1] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
        Sp[1] = {double(PDTimeStep * Vel.x), double(PDTimeStep * Vel.y), double(PDTimeStep * Vel.z)};
    }
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        PDStageAccel<FKPV1>(Rec, *PD[g], P, SP[g], a);
        Sv[2] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
        Sp[2] = {double((ext(Sv[1].x) / 2 + Vel.x) * PDTimeStep), double((ext(Sv[1].y) / 2 + Vel.y) * PDTimeStep),
                 double((ext(Sv[1].z) / 2 + Vel.z) * PDTimeStep)};
    }
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        PDStageAccel<FKPV2>(Rec, *PD[g], P, SP[g], a);
        Sv[3] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
        Sp[3] = {double((ext(Sv[2].x) / 2 + Vel.x) * PDTimeStep), double((ext(Sv[2].y) / 2 + Vel.y) * PDTimeStep),
                 double((ext(Sv[2].z) / 2 + Vel.z) * PDTimeStep)};
    }
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        PDStageAccel<FKPV3>(Rec, *PD[g], P, SP[g], a);
        Sv[4] = {double(PDTimeStep * a.x), double(PDTimeStep * a.y), double(PDTimeStep * a.z)};
        Sp[4] = {double((ext(Vel.x) + Sv[3].x) * PDTimeStep), double((ext(Vel.y) + Sv[3].y) * PDTimeStep),
                 double((ext(Vel.z) + Sv[3].z) * PDTimeStep)};
    }
    for (int g = 0; g < G; ++g) {
        TPDRec& R = *PD[g];
        const TDbl3D Pos = R.Pos, Vel = R.Vel;
        const TDbl3D* const Sp = SP[g].S;
        const TDbl3D* const Sv = SV[g].S;
        R.NewVel.x = double((((ext(Sv[2].x) + Sv[3].x) * 2 + Sv[1].x) + Sv[4].x) / 6 + Vel.x);
        R.NewVel.y = double((((ext(Sv[2].y) + Sv[3].y) * 2 + Sv[1].y) + Sv[4].y) / 6 + Vel.y);
        R.NewVel.z = double((((ext(Sv[2].z) + Sv[3].z) * 2 + Sv[1].z) + Sv[4].z) / 6 + Vel.z);
        R.NewPos.x = double((((ext(Sp[2].x) + Sp[3].x) * 2 + Sp[1].x) + Sp[4].x) / 6 + Pos.x);
        R.NewPos.y = double((((ext(Sp[2].y) + Sp[3].y) * 2 + Sp[1].y) + Sp[4].y) / 6 + Pos.y);
        R.NewPos.z = double((((ext(Sp[2].z) + Sp[3].z) * 2 + Sp[1].z) + Sp[4].z) / 6 + Pos.z);
    }
}

void PDCalcEuler(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TPDRec* const One[1] = {&PD};
    PDEulerLanes<1>(Ar, One, P, &PDStageP, &PDStageV);
}

void PDCalcRungeKutta(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TPDRec* const One[1] = {&PD};
    PDRungeKuttaLanes<1>(Ar, One, P, &PDStageP, &PDStageV);
}

// Particles a multi-stage method integrates side by side in a step.
constexpr int PDLanes = 2;

// The integration of a multi-stage method over the particle array, free
// particles in groups of PDLanes, the rest one by one.  Stages is the number
// of stage slots the method writes.
template <int Stages>
static void PDIntegrateLanes(TPDRec* Rec, int32_t N, const TParamRec& P)
{
    auto Run = [&](auto Lanes, TPDRec* const* PD, TPDStage* SP, TPDStage* SV) {
        if (Stages == 2)
            PDEulerLanes<decltype(Lanes)::value>(Rec, PD, P, SP, SV);
        else
            PDRungeKuttaLanes<decltype(Lanes)::value>(Rec, PD, P, SP, SV);
    };
    TPDStage SP[PDLanes], SV[PDLanes];
    TPDRec* Group[PDLanes];
    int n = 0, Last = -1;
    for (int32_t i = 0; i < N; ++i) {
        TPDRec& R = Rec[i];
        if (R.Lock) {
            R.NewPos = R.Pos;
            continue;
        }
        Group[n++] = &R;
        if (n == PDLanes) {
            Run(std::integral_constant<int, PDLanes>(), Group, SP, SV);
            Last = PDLanes - 1;
            n = 0;
        }
    }
    for (int g = 0; g < n; ++g) {
        Run(std::integral_constant<int, 1>(), &Group[g], &SP[g], &SV[g]);
        Last = g;
    }
    // The process-wide records end the step as a particle-by-particle
    // integration leaves them: with the last free particle's stages.
    if (Last >= 0)
        for (int k = 0; k <= Stages; ++k) {
            PDStageP.S[k] = SP[Last].S[k];
            PDStageV.S[k] = SV[Last].S[k];
        }
}

void PDStep(TPDAr& Ar, const TParamRec& P)
{
    PDSheet(Ar, P);
    // The lock is read after the contact pass: a particle it locks stays put
    // in this very step, one it unlocks is integrated.
    TPDRec* const Rec = Ar;
    const int32_t N = PDArLength(Ar);
    const int32_t Method = P.ClothMethod;
    if (Method == 1)
        PDIntegrateLanes<2>(Rec, N, P);
    else if (Method == 2)
        PDIntegrateLanes<4>(Rec, N, P);
    else
        for (int32_t i = 0; i < N; ++i) {
            TPDRec& R = Rec[i];
            if (R.Lock)
                R.NewPos = R.Pos;
            else
                PDCalcNewtonInline(Rec, R, P);
        }
    PDArUpdate(Ar);
}
