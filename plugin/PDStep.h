// Particle dynamics: the contact pass, the force model, the stage points and
// the three integration methods of one step.
#pragma once

#include "uCSType.h"

// Five TDbl3D slots: slot 0 is the base value, 1..4 the stages of a method.
struct TPDStage {
    TDbl3D S[5];
};

// Process-wide stage records of PDACalc and the PDCalc routines.  A step
// integrates in stage records of its own and leaves these as the routines,
// particle by particle, would have.  Steps must never overlap.
extern TPDStage PDStageP;
extern TPDStage PDStageV;

// The methods' time step, the mass and gravity enter formulas as extended
// values; the acceleration limit as a double.
constexpr ext PDTimeStep = 0.005L;
constexpr ext PDMass = 0.001L;
constexpr ext PDGravity = 0.4L;
constexpr double PDAccelMax = 0.48;

// A stage-point function: the point, built from slots of S alone, at which
// PDACalc measures the springs.  It only reads S.
typedef void (*TFKPV)(const TPDStage& S, TDbl3D& R);

// S[0]
inline void FKPV0(const TPDStage& S, TDbl3D& R) { R = S.S[0]; }

// S[0] + S[1] * 0.005; here the time step is handed over as a double.
inline void FKPVE(const TPDStage& S, TDbl3D& R)
{
    TDbl3D T;
    Dbl3DX(S.S[1], double(PDTimeStep), T);
    Dbl3DAdd(S.S[0], T, R);
}

// S[0] + S[1] * 0.5
inline void FKPV1(const TPDStage& S, TDbl3D& R)
{
    TDbl3D T;
    Dbl3DX(S.S[1], 0.5, T);
    Dbl3DAdd(S.S[0], T, R);
}

// S[0] + S[2] * 0.5
inline void FKPV2(const TPDStage& S, TDbl3D& R)
{
    TDbl3D T;
    Dbl3DX(S.S[2], 0.5, T);
    Dbl3DAdd(S.S[0], T, R);
}

// S[0] + S[3]
inline void FKPV3(const TPDStage& S, TDbl3D& R) { Dbl3DAdd(S.S[0], S.S[3], R); }

// Acceleration of particle PD (an element of Ar) with its springs measured
// from the point F(PDStageP): springs, gravity, damping by PD.Vel, limited to
// PDAccelMax.  The step itself works through a grouped form of the same
// code; only PDACalc<FKPV0> is instantiated, for the tests.
template <TFKPV F>
void PDACalc(TPDAr& Ar, const TPDRec& PD, const TParamRec& P, TDbl3D& A);

void PDSheet(TPDAr& Ar, const TParamRec& P);
void PDCalcNewton(TPDAr& Ar, TPDRec& PD, const TParamRec& P);
void PDCalcEuler(TPDAr& Ar, TPDRec& PD, const TParamRec& P);
void PDCalcRungeKutta(TPDAr& Ar, TPDRec& PD, const TParamRec& P);

// One whole step: contact pass, integration of every particle, commit.
void PDStep(TPDAr& Ar, const TParamRec& P);
