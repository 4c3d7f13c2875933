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
        // The velocity goes through the rotations even though set-up leaves
        // every quaternion zero: that is not the same as zeroing it, since
        // an infinite or NaN component gives NaN through 0 * inf.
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

// The force model for G particles PD[g] at the points X[g], into *A[g]: the
// springs of each measured from its point to the neighbours' Pos, gravity,
// damping by its Vel, the limit.  This is the hot loop of a step.
//
// Only the rounded running sums tie one spring to the next; everything
// before them is independent across springs and particles.  The springs are
// therefore taken in passes over small arrays, each a short chain per
// spring, so that the processor overlaps many springs and keeps the divider
// busy: the differences, the roots, the stiffness with the normalisation,
// then the sums in spring order.  The sums of several particles run side by
// side; a particle alone sums as it normalises, since its one chain of sums
// would otherwise wait on its own.  Every operation and rounding is the same
// as spring by spring.  Kept out of line: one call serves a whole group and
// stage, and a copy in every stage of every method would crowd the
// instruction cache.
template <int G>
__attribute__((noinline)) static void PDAccelGroup(const TPDRec* Rec, const TPDRec* const* PD, const TParamRec& P,
                                                   const TDbl3D* X, TDbl3D* const* A)
{
    // Indexed by the stretch test: a select, not a branch that the springs'
    // stretches would mispredict.
    const double K[2] = {P.ClothK1, P.ClothK0};
    double Sx[G], Sy[G], Sz[G];
    int32_t Left[G];
    const TPDLink* L[G];
    for (int g = 0; g < G; ++g) {
        Sx[g] = Sy[g] = Sz[g] = 0.0;
        Left[g] = PD[g]->LinkCount;
        L[g] = PD[g]->Links;
    }
    for (;;) {
        int32_t N[G], Most = 0;
        for (int g = 0; g < G; ++g) {
            N[g] = Left[g] <= 0 ? 0 : Left[g] < PDChunk ? Left[g] : PDChunk;
            Most = N[g] > Most ? N[g] : Most;
        }
        if (Most == 0) break;
        double Dx[G][PDChunk], Dy[G][PDChunk], Dz[G][PDChunk], E[G][PDChunk], Len[G][PDChunk];
        for (int g = 0; g < G; ++g)
            for (int32_t k = 0; k < N[g]; ++k) {
                const TDbl3D& Q = Rec[L[g][k].Index].Pos;
                Dx[g][k] = double(ext(Q.x) - X[g].x);
                Dy[g][k] = double(ext(Q.y) - X[g].y);
                Dz[g][k] = double(ext(Q.z) - X[g].z);
            }
        for (int g = 0; g < G; ++g)
            for (int32_t k = 0; k < N[g]; ++k) {
                const double dx = Dx[g][k], dy = Dy[g][k], dz = Dz[g][k];
                // The stretch and the normalisation of D take the same root.
                const ext r = __builtin_sqrtl((ext(dx) * dx + ext(dy) * dy) + ext(dz) * dz);
                E[g][k] = double(r - L[g][k].RestLen);
                Len[g][k] = double(r);
            }
        // The term of spring k of particle g: its unit vector times its
        // force, kept even for a zero D, so a non-finite force still shows.
        double Tx[G][PDChunk], Ty[G][PDChunk], Tz[G][PDChunk];
        for (int g = 0; g < G; ++g)
            for (int32_t k = 0; k < N[g]; ++k) {
                const double e = E[g][k], len = Len[g][k];
                const double s = double(ext(e) * K[e > 0.0]);
                double nx = 0.0, ny = 0.0, nz = 0.0;
                if (len > 0.0) {
                    nx = double(ext(Dx[g][k]) / len);
                    ny = double(ext(Dy[g][k]) / len);
                    nz = double(ext(Dz[g][k]) / len);
                }
                const double tx = double(ext(nx) * s), ty = double(ext(ny) * s), tz = double(ext(nz) * s);
                if constexpr (G == 1) {
                    Sx[0] = double(ext(Sx[0]) + tx);
                    Sy[0] = double(ext(Sy[0]) + ty);
                    Sz[0] = double(ext(Sz[0]) + tz);
                } else {
                    Tx[g][k] = tx;
                    Ty[g][k] = ty;
                    Tz[g][k] = tz;
                }
            }
        if constexpr (G > 1)
            for (int32_t k = 0; k < Most; ++k)
                for (int g = 0; g < G; ++g)
                    if (k < N[g]) {
                        Sx[g] = double(ext(Sx[g]) + Tx[g][k]);
                        Sy[g] = double(ext(Sy[g]) + Ty[g][k]);
                        Sz[g] = double(ext(Sz[g]) + Tz[g][k]);
                    }
        for (int g = 0; g < G; ++g) {
            Left[g] -= N[g];
            L[g] += N[g];
        }
    }

    for (int g = 0; g < G; ++g) {
        TDbl3D Acc = {double(ext(Sx[g]) / PDMass), double(ext(Sy[g]) / PDMass),
                      double(ext(Sz[g]) / PDMass - PDGravity)};
        TDbl3D Damp;
        Dbl3DX(PD[g]->Vel, P.ClothC, Damp);
        Dbl3DSub(Acc, Damp, Acc);
        const double Len = double(__builtin_sqrtl((ext(Acc.x) * Acc.x + ext(Acc.y) * Acc.y) + ext(Acc.z) * Acc.z));
        if (Len > PDAccelMax) {
            // Dbl3DNormalize(Acc) would take the same root again; its zero
            // guard cannot apply above PDAccelMax.
            Acc.x = double(ext(Acc.x) / Len);
            Acc.y = double(ext(Acc.y) / Len);
            Acc.z = double(ext(Acc.z) / Len);
            Dbl3DX(Acc, PDAccelMax, Acc);
        }
        *A[g] = Acc;
    }
}

template <TFKPV F>
void PDACalc(TPDAr& Ar, const TPDRec& PD, const TParamRec& P, TDbl3D& A)
{
    // F is pure and the stage record does not change while the springs are
    // summed, so one evaluation serves every spring.
    TDbl3D X;
    F(PDStageP, X);
    const TPDRec* const One[1] = {&PD};
    TDbl3D* const Out[1] = {&A};
    PDAccelGroup<1>(Ar, One, P, &X, Out);
}

template void PDACalc<FKPV0>(TPDAr&, const TPDRec&, const TParamRec&, TDbl3D&);

// The methods integrate G particles side by side, particle g with its own
// stage records SP[g] and SV[g], stage by stage.  A stage of one particle
// waits for its previous stage to the last rounding, but the particles share
// nothing, so one call of the force model serves the stage of all G.  Each
// particle's operations are those of a particle integrated alone.

// The acceleration of each particle at its stage point F(SP[g]), into *A[g].
template <TFKPV F, int G>
__attribute__((always_inline)) static inline void PDStageGroup(const TPDRec* Rec, TPDRec* const* PD,
                                                               const TParamRec& P, const TPDStage* SP,
                                                               TDbl3D* const* A)
{
    TDbl3D X[G];
    for (int g = 0; g < G; ++g) F(SP[g], X[g]);
    PDAccelGroup<G>(Rec, PD, P, X, A);
}

// Semi-implicit Euler: the position moves with the new velocity as stored.
template <int G>
__attribute__((always_inline)) static inline void PDNewtonGroup(const TPDRec* Rec, TPDRec* const* PD,
                                                                const TParamRec& P, TPDStage* SP)
{
    TDbl3D a[G];
    TDbl3D* A[G];
    for (int g = 0; g < G; ++g) {
        SP[g].S[0] = PD[g]->Pos;
        A[g] = &a[g];
    }
    PDStageGroup<FKPV0, G>(Rec, PD, P, SP, A);
    for (int g = 0; g < G; ++g) {
        TPDRec& R = *PD[g];
        R.NewVel.x = double(PDTimeStep * a[g].x + R.Vel.x);
        R.NewVel.y = double(PDTimeStep * a[g].y + R.Vel.y);
        R.NewVel.z = double(PDTimeStep * a[g].z + R.Vel.z);
        R.NewPos.x = double(PDTimeStep * R.NewVel.x + R.Pos.x);
        R.NewPos.y = double(PDTimeStep * R.NewVel.y + R.Pos.y);
        R.NewPos.z = double(PDTimeStep * R.NewVel.z + R.Pos.z);
    }
}

// Two stages: an Euler predictor and a trapezoidal corrector.
template <int G>
__attribute__((always_inline)) static inline void PDEulerGroup(const TPDRec* Rec, TPDRec* const* PD,
                                                               const TParamRec& P, TPDStage* SP, TPDStage* SV)
{
    TDbl3D* A[G];
    for (int g = 0; g < G; ++g) {
        SP[g].S[0] = PD[g]->Pos;
        SV[g].S[0] = PD[g]->Vel;
        A[g] = &SV[g].S[1];
    }
    PDStageGroup<FKPV0, G>(Rec, PD, P, SP, A);
    for (int g = 0; g < G; ++g) {
        SP[g].S[1] = PD[g]->Vel;
        A[g] = &SV[g].S[2];
    }
    PDStageGroup<FKPVE, G>(Rec, PD, P, SP, A);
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
__attribute__((always_inline)) static inline void PDRungeKuttaGroup(const TPDRec* Rec, TPDRec* const* PD,
                                                                    const TParamRec& P, TPDStage* SP, TPDStage* SV)
{
    TDbl3D a[G];
    TDbl3D* A[G];
    for (int g = 0; g < G; ++g) {
        SP[g].S[0] = PD[g]->Pos;
        SV[g].S[0] = PD[g]->Vel;
        A[g] = &a[g];
    }
    PDStageGroup<FKPV0, G>(Rec, PD, P, SP, A);
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        Sv[1] = {double(PDTimeStep * a[g].x), double(PDTimeStep * a[g].y), double(PDTimeStep * a[g].z)};
        Sp[1] = {double(PDTimeStep * Vel.x), double(PDTimeStep * Vel.y), double(PDTimeStep * Vel.z)};
    }
    PDStageGroup<FKPV1, G>(Rec, PD, P, SP, A);
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        Sv[2] = {double(PDTimeStep * a[g].x), double(PDTimeStep * a[g].y), double(PDTimeStep * a[g].z)};
        Sp[2] = {double((ext(Sv[1].x) / 2 + Vel.x) * PDTimeStep), double((ext(Sv[1].y) / 2 + Vel.y) * PDTimeStep),
                 double((ext(Sv[1].z) / 2 + Vel.z) * PDTimeStep)};
    }
    PDStageGroup<FKPV2, G>(Rec, PD, P, SP, A);
    for (int g = 0; g < G; ++g) {
        const TDbl3D Vel = PD[g]->Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        Sv[3] = {double(PDTimeStep * a[g].x), double(PDTimeStep * a[g].y), double(PDTimeStep * a[g].z)};
        Sp[3] = {double((ext(Sv[2].x) / 2 + Vel.x) * PDTimeStep), double((ext(Sv[2].y) / 2 + Vel.y) * PDTimeStep),
                 double((ext(Sv[2].z) / 2 + Vel.z) * PDTimeStep)};
    }
    PDStageGroup<FKPV3, G>(Rec, PD, P, SP, A);
    for (int g = 0; g < G; ++g) {
        TPDRec& R = *PD[g];
        const TDbl3D Pos = R.Pos, Vel = R.Vel;
        TDbl3D* const Sp = SP[g].S;
        TDbl3D* const Sv = SV[g].S;
        Sv[4] = {double(PDTimeStep * a[g].x), double(PDTimeStep * a[g].y), double(PDTimeStep * a[g].z)};
        Sp[4] = {double((ext(Vel.x) + Sv[3].x) * PDTimeStep), double((ext(Vel.y) + Sv[3].y) * PDTimeStep),
                 double((ext(Vel.z) + Sv[3].z) * PDTimeStep)};
        R.NewVel.x = double((((ext(Sv[2].x) + Sv[3].x) * 2 + Sv[1].x) + Sv[4].x) / 6 + Vel.x);
        R.NewVel.y = double((((ext(Sv[2].y) + Sv[3].y) * 2 + Sv[1].y) + Sv[4].y) / 6 + Vel.y);
        R.NewVel.z = double((((ext(Sv[2].z) + Sv[3].z) * 2 + Sv[1].z) + Sv[4].z) / 6 + Vel.z);
        R.NewPos.x = double((((ext(Sp[2].x) + Sp[3].x) * 2 + Sp[1].x) + Sp[4].x) / 6 + Pos.x);
        R.NewPos.y = double((((ext(Sp[2].y) + Sp[3].y) * 2 + Sp[1].y) + Sp[4].y) / 6 + Pos.y);
        R.NewPos.z = double((((ext(Sp[2].z) + Sp[3].z) * 2 + Sp[1].z) + Sp[4].z) / 6 + Pos.z);
    }
}

void PDCalcNewton(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TPDRec* const One[1] = {&PD};
    PDNewtonGroup<1>(Ar, One, P, &PDStageP);
}

void PDCalcEuler(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TPDRec* const One[1] = {&PD};
    PDEulerGroup<1>(Ar, One, P, &PDStageP, &PDStageV);
}

void PDCalcRungeKutta(TPDAr& Ar, TPDRec& PD, const TParamRec& P)
{
    TPDRec* const One[1] = {&PD};
    PDRungeKuttaGroup<1>(Ar, One, P, &PDStageP, &PDStageV);
}

// Particles integrated side by side in a step: enough to keep the divider
// fed through the sums and the limit of the others.
constexpr int PDGroupSize = 8;

// G free particles by method M (1 two-stage, 2 four-stage, else
// semi-implicit Euler).
template <int M, int G>
__attribute__((always_inline)) static inline void PDIntegrate(const TPDRec* Rec, TPDRec* const* PD,
                                                              const TParamRec& P, TPDStage* SP, TPDStage* SV)
{
    if constexpr (M == 1)
        PDEulerGroup<G>(Rec, PD, P, SP, SV);
    else if constexpr (M == 2)
        PDRungeKuttaGroup<G>(Rec, PD, P, SP, SV);
    else
        PDNewtonGroup<G>(Rec, PD, P, SP);
}

// Integration of every particle by method M: the free ones in groups of
// PDGroupSize, what is left of them one by one.
template <int M>
static void PDIntegrateAll(TPDRec* Rec, int32_t N, const TParamRec& P)
{
    TPDStage SP[PDGroupSize], SV[PDGroupSize];
    TPDRec* Group[PDGroupSize];
    int n = 0, Last = -1;
    for (int32_t i = 0; i < N; ++i) {
        TPDRec& R = Rec[i];
        if (R.Lock) {
            R.NewPos = R.Pos;
            continue;
        }
        Group[n++] = &R;
        if (n == PDGroupSize) {
            PDIntegrate<M, PDGroupSize>(Rec, Group, P, SP, SV);
            Last = PDGroupSize - 1;
            n = 0;
        }
    }
    for (int g = 0; g < n; ++g) {
        PDIntegrate<M, 1>(Rec, &Group[g], P, &SP[g], &SV[g]);
        Last = g;
    }
    // The process-wide records end the step as a particle-by-particle
    // integration leaves them: with the slots the method writes, of the last
    // free particle.
    if (Last >= 0) {
        const int Slots = M == 1 ? 3 : M == 2 ? 5 : 1;
        for (int k = 0; k < Slots; ++k) PDStageP.S[k] = SP[Last].S[k];
        if constexpr (M == 1 || M == 2)
            for (int k = 0; k < Slots; ++k) PDStageV.S[k] = SV[Last].S[k];
    }
}

void PDStep(TPDAr& Ar, const TParamRec& P)
{
    PDSheet(Ar, P);
    // The lock is read after the contact pass: a particle it locks stays put
    // in this very step, one it unlocks is integrated.
    TPDRec* const Rec = Ar;
    const int32_t N = PDArLength(Ar);
    if (P.ClothMethod == 1)
        PDIntegrateAll<1>(Rec, N, P);
    else if (P.ClothMethod == 2)
        PDIntegrateAll<2>(Rec, N, P);
    else
        PDIntegrateAll<0>(Rec, N, P);
    PDArUpdate(Ar);
}
