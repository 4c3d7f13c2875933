#include "RegLoad.h"

void ParamDefault(TParamRec&) {}
bool RegLoad(const std::u16string&, TParamRec&) { return true; }
