#include "PDStep.h"

#include "uPluginDef.h"

TPDStage PDStageP;
TPDStage PDStageV;

void PDSheet(TPDAr&, const TParamRec&) {}
void PDCalcNewton(TPDAr&, TPDRec&, const TParamRec&) {}
void PDCalcEuler(TPDAr&, TPDRec&, const TParamRec&) {}
void PDCalcRungeKutta(TPDAr&, TPDRec&, const TParamRec&) {}
void PDStep(TPDAr&, const TParamRec&) {}
