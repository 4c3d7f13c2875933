// Particle dynamics: the contact pass, the force model, the stage points and
// the three integration methods of one step.
#pragma once

#include "uCSType.h"

// Five TDbl3D slots: slot 0 is the base value, 1..4 the stages of a method.
struct TPDStage {
    TDbl3D S[5];
};

// Process-wide scratch records of a step; steps must never overlap.
extern TPDStage PDStageP;
extern TPDStage PDStageV;

// The methods' time step, the mass and gravity enter formulas as extended
// values; the acceleration limit as a double.
constexpr ext PDTimeStep = 0.005L;
constexpr ext PDMass = 0.001L;
constexpr ext PDGravity = 0.4L;
constexpr double PDAccelMax = 0.48;

void PDSheet(TPDAr& Ar, const TParamRec& P);
void PDCalcNewton(TPDAr& Ar, TPDRec& PD, const TParamRec& P);
void PDCalcEuler(TPDAr& Ar, TPDRec& PD, const TParamRec& P);
void PDCalcRungeKutta(TPDAr& Ar, TPDRec& PD, const TParamRec& P);

// One whole step: contact pass, integration of every particle, commit.
void PDStep(TPDAr& Ar, const TParamRec& P);
