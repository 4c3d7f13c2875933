#include "SheetNCalc.h"

void SheetNCalc(TParamRec&) {}
